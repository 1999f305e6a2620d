import { hash } from "../pictures";

/** The local-storage key of the user's saved servers; they never leave the page. */
export const SERVERS_STORAGE_KEY = "vorn.servers";

export interface SavedServer {
  id: string;
  name: string;
  address: string;
}

/** A new server's id: the address's hash and the time of saving, so two saves never collide. */
export function serverId(address: string, nowMs: number = Date.now()): string {
  return `${hash(address)}-${nowMs.toString(36)}`;
}

function storage(): Storage | null {
  try {
    return typeof localStorage === "undefined" ? null : localStorage;
  } catch {
    return null;
  }
}

/** The stored list; anything unreadable counts as no servers, and broken entries are dropped. */
export function readServers(): SavedServer[] {
  let parsed: unknown;
  try {
    parsed = JSON.parse(storage()?.getItem(SERVERS_STORAGE_KEY) ?? "[]");
  } catch {
    return [];
  }
  if (!Array.isArray(parsed)) return [];
  return parsed
    .filter(
      (entry): entry is Record<string, unknown> =>
        typeof entry === "object" && entry !== null && !Array.isArray(entry) && typeof entry.address === "string",
    )
    .map((entry) => ({
      id: typeof entry.id === "string" ? entry.id : serverId(entry.address as string),
      name: typeof entry.name === "string" ? entry.name : (entry.address as string),
      address: entry.address as string,
    }));
}

class ServersStore {
  list = $state.raw<SavedServer[]>(readServers());

  add(name: string, address: string): SavedServer | null {
    const trimmed = address.trim();
    if (trimmed === "") return null;
    const lower = trimmed.toLowerCase();
    if (this.list.some((server) => server.address.toLowerCase() === lower)) return null;
    const server: SavedServer = { id: serverId(trimmed), name: name.trim() || trimmed, address: trimmed };
    this.list = [...this.list, server];
    this.#store();
    return server;
  }

  remove(id: string): void {
    this.list = this.list.filter((server) => server.id !== id);
    this.#store();
  }

  #store(): void {
    try {
      storage()?.setItem(SERVERS_STORAGE_KEY, JSON.stringify(this.list));
    } catch {
      // A full or blocked storage keeps the list for this page load only.
    }
  }
}

export const serversStore = new ServersStore();

import { updaterStore } from "./updater.svelte";

export type NotificationItem =
  | { kind: "update"; key: string; version: string }
  | { kind: "invite"; key: string; inviteId: number }
  | { kind: "friend_request"; key: string; requestId: string }
  | { kind: "mod_updates"; key: string; count: number };

/** What the social and mod stores contribute to the bell; read inside the derivation. */
export interface NotificationSources {
  invites: () => readonly { id: number }[];
  incomingRequests: () => readonly { id: string }[];
  modUpdateCount: () => number;
}

const NO_SOURCES: NotificationSources = {
  invites: () => [],
  incomingRequests: () => [],
  modUpdateCount: () => 0,
};

class NotificationsStore {
  /** Keys the user has seen, for this page's life only. */
  seen = $state.raw<ReadonlySet<string>>(new Set());
  sources = $state.raw<NotificationSources>(NO_SOURCES);

  items: NotificationItem[] = $derived.by(() => {
    const items: NotificationItem[] = [];
    const update = updaterStore.available;
    if (update) items.push({ kind: "update", key: `update:${update.version}`, version: update.version });
    for (const invite of this.sources.invites()) {
      items.push({ kind: "invite", key: `invite:${invite.id}`, inviteId: invite.id });
    }
    for (const request of this.sources.incomingRequests()) {
      items.push({ kind: "friend_request", key: `fr:${request.id}`, requestId: request.id });
    }
    // The count is part of the key, so a changed number of updates rings the bell again.
    const count = this.sources.modUpdateCount();
    if (count > 0) items.push({ kind: "mod_updates", key: `mods:${count}`, count });
    return items;
  });

  unseen = $derived(this.items.filter((item) => !this.seen.has(item.key)).length);

  connect(sources: NotificationSources): void {
    this.sources = sources;
  }

  markAllSeen(): void {
    this.seen = new Set([...this.seen, ...this.items.map((item) => item.key)]);
  }
}

export const notificationsStore = new NotificationsStore();

// Which servers the user's friends are on right now, read from their presence, and which of a
// friend's server texts the page may start the game with.
import type { Friend } from "../stores";

const MAX_SERVER_ADDRESS_CHARACTERS = 255;
// White space and control characters (C0, DEL and C1).
const SPACE_OR_CONTROL = /[\s\p{Cc}]/u;

/**
 * A friend's server text as the address to join, or null when it is none. The text comes from
 * another user and goes to the game as an argument, so only one plain word may pass: a leading "-"
 * would be read by the game as an option of the friend's choosing.
 */
export function joinableServer(text: string | null | undefined): string | null {
  const address = text?.trim() ?? "";
  if (address === "" || address.startsWith("-") || SPACE_OR_CONTROL.test(address)) return null;
  return [...address].length <= MAX_SERVER_ADDRESS_CHARACTERS ? address : null;
}

export interface FriendServer {
  /** The address as the first friend seen on it wrote it. */
  address: string;
  friends: Friend[];
}

/**
 * Friends in a game that names a server, one group per address regardless of letter case, the
 * busiest server first. Equal groups keep the order in which their first friend came. A server the
 * game could not be started with is still listed: where friends are is worth knowing, and only the
 * join follows `joinableServer`.
 */
export function friendServers(friends: readonly Friend[]): FriendServer[] {
  const groups = new Map<string, FriendServer>();
  for (const friend of friends) {
    const server = friend.presence?.server?.trim() ?? "";
    if (friend.presence?.status !== "in_game" || server === "") continue;
    const key = server.toLowerCase();
    const group = groups.get(key);
    if (group) group.friends.push(friend);
    else groups.set(key, { address: server, friends: [friend] });
  }
  return [...groups.values()].sort((a, b) => b.friends.length - a.friends.length);
}

// Which servers the user's friends are on right now, read from their presence.
import type { Friend } from "../stores";

export interface FriendServer {
  /** The address as the first friend seen on it wrote it. */
  address: string;
  friends: Friend[];
}

/**
 * Friends in a game that names a server, one group per address regardless of letter case, the
 * busiest server first. Equal groups keep the order in which their first friend came.
 */
export function friendServers(friends: readonly Friend[]): FriendServer[] {
  const groups = new Map<string, FriendServer>();
  for (const friend of friends) {
    const server = friend.presence?.server;
    if (friend.presence?.status !== "in_game" || typeof server !== "string" || server.trim() === "") continue;
    const key = server.toLowerCase();
    const group = groups.get(key);
    if (group) group.friends.push(friend);
    else groups.set(key, { address: server, friends: [friend] });
  }
  return [...groups.values()].sort((a, b) => b.friends.length - a.friends.length);
}

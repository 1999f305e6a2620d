// Friend and cosmetic records as the native half answers them, for the social screens' tests.
import type { Cosmetic, Friend, FriendRequest, UserSummary } from "../lib/stores";

export function user(id: string, display_name = id): UserSummary {
  return { id, display_name, minecraft_uuid: null, minecraft_name: null, avatar_url: null };
}

export function friend(id: string, status: string, changes: Partial<Friend> = {}): Friend {
  return { ...user(id, changes.display_name ?? id), presence: { status, server: null, since: null }, since: null, ...changes };
}

export function request(id: string, direction: "incoming" | "outgoing", who: UserSummary): FriendRequest {
  return { id, direction, user: who, created_at: "2026-12-01T10:00:00Z" };
}

export function cosmetic(id: string, kind: string, changes: Partial<Cosmetic> = {}): Cosmetic {
  return { id, name: `Item ${id}`, kind, slot: "", rarity: "common", render: null, ...changes };
}

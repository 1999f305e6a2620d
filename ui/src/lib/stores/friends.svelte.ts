import { api, listenEvent } from "../bridge";
import { localeStore, translate } from "../i18n";
import { toastStore } from "./toast.svelte";

/** A user as the launcher shows one. */
export interface UserSummary {
  id: string;
  display_name: string;
  minecraft_uuid?: string | null;
  minecraft_name?: string | null;
  avatar_url?: string | null;
}

export interface PresenceInfo {
  status: string;
  server?: string | null;
  since?: string | null;
}

export interface Friend extends UserSummary {
  presence: PresenceInfo;
  since?: string | null;
}

export type RequestDirection = "incoming" | "outgoing";

export interface FriendRequest {
  id: string;
  direction: RequestDirection;
  user: UserSummary;
  created_at?: string | null;
}

export interface FriendsOverview {
  friends: Friend[];
  requests: FriendRequest[];
  blocked: UserSummary[];
}

/** An invite received while the page runs. */
export interface PendingInvite {
  id: number;
  from: UserSummary;
  server: string | null;
  /** Arrival on the page's clock, in milliseconds. */
  at: number;
}

export interface FriendsConnection {
  state: string;
  retry_in_secs: number | null;
}

/** The answer of `friend_request`: "friends" when the other user had already asked. */
export interface FriendRequestOutcome {
  status: string;
  display_name: string;
}

type FriendEvent =
  | { type: "presence"; user_id: string; presence: PresenceInfo }
  | { type: "friend_request"; request: FriendRequest }
  | { type: "friend_accepted"; friend: Friend }
  | { type: "friend_removed"; user_id: string }
  | { type: "invite"; from: UserSummary; server?: string | null };

const PRESENCE_RANK: Readonly<Record<string, number>> = { in_game: 0, online: 1, away: 2, offline: 3 };

/** Orders friends by presence (in game first), then by name; an unknown status orders by name alone. */
export function compareFriends(a: Friend, b: Friend, collator: Intl.Collator): number {
  const rankA = PRESENCE_RANK[a.presence?.status];
  const rankB = PRESENCE_RANK[b.presence?.status];
  if (rankA !== undefined && rankB !== undefined && rankA !== rankB) return rankA - rankB;
  return collator.compare(a.display_name, b.display_name);
}

const OFFLINE_CONNECTION: FriendsConnection = { state: "offline", retry_in_secs: null };

class FriendsStore {
  friends = $state.raw<Friend[]>([]);
  requests = $state.raw<FriendRequest[]>([]);
  blocked = $state.raw<UserSummary[]>([]);
  invites = $state.raw<PendingInvite[]>([]);
  loading = $state(true);
  connection = $state.raw<FriendsConnection>(OFFLINE_CONNECTION);

  sorted = $derived.by(() => {
    const collator = new Intl.Collator(localeStore.current);
    return [...this.friends].sort((a, b) => compareFriends(a, b, collator));
  });
  onlineCount = $derived(this.friends.filter((friend) => friend.presence?.status !== "offline").length);
  incoming = $derived(this.requests.filter((request) => request.direction === "incoming"));
  outgoing = $derived(this.requests.filter((request) => request.direction === "outgoing"));

  // Never reset during the run, so an invite id is never reused by a later invite.
  #nextInvite = 1;
  #listening = false;

  async init(): Promise<void> {
    if (this.#listening) return;
    this.#listening = true;
    await Promise.all([
      listenEvent<FriendsConnection>("friends://connection", (connection) => (this.connection = connection)),
      listenEvent<FriendEvent>("friends://event", (event) => this.handle(event)),
    ]);
  }

  async load(): Promise<void> {
    try {
      const overview = (await api.friendsGet()) as FriendsOverview;
      this.friends = overview.friends;
      this.requests = overview.requests;
      this.blocked = overview.blocked;
    } catch {
      // The lists stay as they were; live events keep arriving regardless.
    } finally {
      this.loading = false;
    }
  }

  reset(): void {
    this.friends = [];
    this.requests = [];
    this.blocked = [];
    this.invites = [];
    this.loading = true;
  }

  /** Sends a request to a display name; a failure reaches the caller, which shows it by its form. */
  async add(name: string): Promise<void> {
    const outcome = (await api.friendRequest(name)) as FriendRequestOutcome;
    await this.load();
    const key = outcome.status === "friends" ? "friends.now_friends" : "friends.request_sent";
    toastStore.success(translate(key, { name: outcome.display_name }));
  }

  /** An outgoing request can only be withdrawn, whatever `accept` says. */
  async answer(request: FriendRequest, accept: boolean): Promise<void> {
    try {
      if (request.direction === "outgoing") await api.friendCancel(request.id);
      else await api.friendAnswer(request.id, accept);
      await this.load();
    } catch (failure) {
      toastStore.error(failure);
    }
  }

  async remove(friend: Friend): Promise<void> {
    try {
      await api.friendRemove(friend.id);
      this.friends = this.friends.filter((candidate) => candidate.id !== friend.id);
    } catch (failure) {
      toastStore.error(failure);
    }
  }

  async block(user: UserSummary, block: boolean): Promise<void> {
    try {
      await api.friendBlock(user.id, block);
      await this.load();
    } catch (failure) {
      toastStore.error(failure);
    }
  }

  dismissInvite(id: number): void {
    this.invites = this.invites.filter((invite) => invite.id !== id);
  }

  handle(event: FriendEvent): void {
    switch (event.type) {
      case "presence":
        this.friends = this.friends.map((friend) =>
          friend.id === event.user_id ? { ...friend, presence: event.presence } : friend,
        );
        return;
      case "friend_request": {
        const request = event.request;
        // The presence connection may deliver a request again after a reconnect.
        if (this.requests.some((known) => known.id === request.id)) return;
        this.requests = [...this.requests, request];
        if (request.direction === "incoming") {
          toastStore.info(translate("friends.request_from", { name: request.user.display_name }));
        }
        return;
      }
      case "friend_accepted": {
        const friend = event.friend;
        this.requests = this.requests.filter((request) => request.user.id !== friend.id);
        this.friends = [...this.friends.filter((known) => known.id !== friend.id), friend];
        return;
      }
      case "friend_removed":
        this.friends = this.friends.filter((friend) => friend.id !== event.user_id);
        return;
      case "invite": {
        const server = event.server ?? null;
        this.invites = [...this.invites, { id: this.#nextInvite++, from: event.from, server, at: Date.now() }];
        toastStore.info(translate("friends.invite_from", { name: event.from.display_name }), server);
        return;
      }
      default:
        return;
    }
  }
}

export const friendsStore = new FriendsStore();

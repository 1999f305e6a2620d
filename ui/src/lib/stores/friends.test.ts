import { afterEach, describe, expect, it } from "vitest";
import type { CommandHandler } from "../../test/fakeBridge";
import { me } from "../../test/fixtures";
import { freshPage, leavePage, toastTitles, type FreshPage } from "../../test/freshPage";
import { friend, request, user } from "../../test/social";

afterEach(leavePage);

const overview = () => ({
  friends: [friend("u1", "offline", { display_name: "zoe" }), friend("u2", "online", { display_name: "Anna" })],
  requests: [request("r1", "incoming", user("u3", "Carl")), request("r2", "outgoing", user("u4", "Dora"))],
  blocked: [user("u9", "Mallory")],
});

async function started(commands: Record<string, CommandHandler> = {}): Promise<FreshPage> {
  const page = await freshPage({ friends_get: overview, ...commands });
  await page.stores.friendsStore.init();
  return page;
}

const ids = (list: readonly { id: string | number }[]) => list.map((entry) => entry.id);

describe("friendsStore", () => {
  it("orders friends in game, online, away, offline, then by name; unknown statuses by name alone", async () => {
    const { stores } = await started({
      friends_get: () => ({
        friends: [
          friend("off", "offline", { display_name: "Abe" }),
          friend("away", "away", { display_name: "Bea" }),
          friend("on2", "online", { display_name: "zed" }),
          friend("on1", "online", { display_name: "Ida" }),
          friend("game", "in_game", { display_name: "Yul" }),
        ],
        requests: [],
        blocked: [],
      }),
    });
    await stores.friendsStore.load();
    expect(ids(stores.friendsStore.sorted)).toEqual(["game", "on1", "on2", "away", "off"]);
    // Away and in game count as online.
    expect(stores.friendsStore.onlineCount).toBe(4);

    const collator = new Intl.Collator("en");
    const weird = friend("w", "busy", { display_name: "Max" });
    expect(stores.compareFriends(weird, friend("a", "offline", { display_name: "Zack" }), collator)).toBeLessThan(0);
    expect(stores.compareFriends(weird, friend("a", "in_game", { display_name: "Abe" }), collator)).toBeGreaterThan(0);
  });

  it("loads the three lists, keeps them when a load fails, and ends loading either way", async () => {
    const { stores, fake } = await started();
    const store = stores.friendsStore;
    expect(store.loading).toBe(true);
    await store.load();
    expect([ids(store.friends), ids(store.incoming), ids(store.outgoing), ids(store.blocked)]).toEqual([
      ["u1", "u2"],
      ["r1"],
      ["r2"],
      ["u9"],
    ]);

    store.reset();
    fake.commands.friends_get = () => {
      throw { kind: "network", message: "Can't reach the Vorn servers" };
    };
    await store.load();
    expect([store.friends, store.loading, stores.toastStore.items]).toEqual([[], false, []]);
  });

  it("applies live events: presence, new requests once, acceptance, removal, invites", async () => {
    const page = await started();
    const { stores, fake } = page;
    const store = stores.friendsStore;
    await store.load();

    fake.emit("friends://connection", { state: "online", retry_in_secs: null });
    fake.emit("friends://event", {
      type: "presence",
      user_id: "u1",
      presence: { server: "play.example.net", since: "2026-12-13T20:00:00Z", status: "in_game" },
    });
    fake.emit("friends://event", { type: "presence", user_id: "stranger", presence: { status: "online" } });
    expect(store.connection.state).toBe("online");
    expect(store.friends.map((entry) => entry.presence.status)).toEqual(["in_game", "online"]);

    const incoming = request("r5", "incoming", user("u5", "Eve"));
    fake.emit("friends://event", { type: "friend_request", request: incoming });
    fake.emit("friends://event", { type: "friend_request", request: incoming });
    fake.emit("friends://event", { type: "friend_request", request: request("r6", "outgoing", user("u6")) });
    expect(ids(store.requests)).toEqual(["r1", "r2", "r5", "r6"]);
    expect(toastTitles(page, "info")).toEqual(["Eve sent you a friend request"]);

    // Dora had an outgoing request: it goes, and she joins at the end of the list.
    fake.emit("friends://event", { type: "friend_accepted", friend: friend("u4", "offline", { display_name: "Dora" }) });
    fake.emit("friends://event", { type: "friend_removed", user_id: "u2" });
    fake.emit("friends://event", { type: "unknown_kind", user_id: "u1" });
    expect([ids(store.friends), ids(store.requests), ids(store.blocked)]).toEqual([
      ["u1", "u4"],
      ["r1", "r5", "r6"],
      ["u9"],
    ]);

    fake.emit("friends://event", { type: "invite", from: user("u1", "zoe"), server: "play.example.net" });
    fake.emit("friends://event", { type: "invite", from: user("u4", "Dora"), server: null });
    expect(store.invites.map(({ id, server }) => [id, server])).toEqual([
      [1, "play.example.net"],
      [2, null],
    ]);
    const invites = stores.toastStore.items.filter((toast) => toast.title.includes("invited you"));
    expect(invites.map(({ title, body }) => [title, body])).toEqual([
      ["zoe invited you to play", "play.example.net"],
      ["Dora invited you to play", null],
    ]);

    // Invite ids keep counting after a reset, so a dismissed id never comes back.
    store.reset();
    expect([store.friends, store.requests, store.blocked, store.invites, store.loading]).toEqual([[], [], [], [], true]);
    fake.emit("friends://event", { type: "invite", from: user("u1", "zoe"), server: null });
    expect(ids(store.invites)).toEqual([3]);
    store.dismissInvite(3);
    expect(store.invites).toEqual([]);
  });

  it.each([
    ["the other user had asked already", "friends", "You and Ada are now friends"],
    ["a request now waits for an answer", "pending", "Friend request sent to Ada"],
  ])("adds a friend when %s", async (_label, status, notice) => {
    const page = await started({ friend_request: () => ({ status, display_name: "Ada" }) });
    await page.stores.friendsStore.add("Ada");
    expect(page.fake.calls.map((call) => call.cmd)).toEqual(["friend_request", "friends_get"]);
    expect(page.fake.calls[0]!.args).toEqual({ name: "Ada" });
    expect(toastTitles(page, "success")).toEqual([notice]);
  });

  it("passes a refused request to the caller without a notice", async () => {
    const page = await started({
      friend_request: () => {
        throw { kind: "not_found", message: "No Vorn user with that name" };
      },
    });
    await expect(page.stores.friendsStore.add("nobody")).rejects.toMatchObject({ message: "No Vorn user with that name" });
    expect(page.stores.toastStore.items).toEqual([]);
  });

  it("answers, cancels, removes and blocks with the right command, and shows failures", async () => {
    const ok = () => null;
    const page = await started({ friend_answer: ok, friend_cancel: ok, friend_remove: ok, friend_block: ok });
    const { stores, fake } = page;
    const store = stores.friendsStore;
    await store.load();
    fake.calls.length = 0;

    await store.answer(store.incoming[0]!, false);
    await store.answer(store.outgoing[0]!, true);
    await store.block(user("u9"), false);
    await store.remove(store.friends[0]!);
    expect(fake.calls.map(({ cmd, args }) => [cmd, args])).toEqual([
      ["friend_answer", { id: "r1", accept: false }],
      ["friends_get", undefined],
      ["friend_cancel", { id: "r2" }],
      ["friends_get", undefined],
      ["friend_block", { user_id: "u9", block: false }],
      ["friends_get", undefined],
      // Removal edits the list in place, without a reload.
      ["friend_remove", { user_id: "u1" }],
    ]);
    expect(ids(store.friends)).toEqual(["u2"]);

    fake.commands.friend_remove = () => {
      throw { kind: "api", message: "That user is not your friend" };
    };
    fake.commands.friend_answer = () => {
      throw { kind: "cancelled", message: "Cancelled" };
    };
    await store.remove(store.friends[0]!);
    await store.answer(store.incoming[0]!, true);
    expect(ids(store.friends)).toEqual(["u2"]);
    expect(toastTitles(page, "error")).toEqual(["That user is not your friend"]);
  });

  it("empties the friends, the locker and the shop's entitlements when the user signs out or deletes the account", async () => {
    const page = await started({
      auth_restore: () => ({ user: me(), offline: false }),
      auth_logout: () => null,
      cosmetics_catalog: () => [{ id: "c1", name: "Cape", kind: "cape" }],
      cosmetics_mine: () => ({ owned: ["c1"], equipped: { cape: "c1" } }),
    });
    const { stores, fake } = page;
    await stores.authStore.init();
    await stores.friendsStore.load();
    await stores.cosmeticsStore.load();
    stores.shopStore.entitlements = {
      vorn_plus: { active: true, since: "2026-01-01", until: null, source: "stripe" },
      owned_cosmetics: ["c1"],
    };
    fake.emit("friends://event", { type: "invite", from: user("u1"), server: null });

    await stores.authStore.logout();
    expect([stores.friendsStore.friends, stores.friendsStore.invites, stores.friendsStore.loading]).toEqual([[], [], true]);
    expect(stores.shopStore.entitlements.vorn_plus.active).toBe(false);
    // The next user's locker is read afresh when the cosmetics view shows.
    expect([stores.cosmeticsStore.mine, stores.cosmeticsStore.loading]).toEqual([{ owned: [], equipped: {} }, true]);

    await stores.friendsStore.load();
    stores.authStore.signedOutLocally();
    expect(stores.friendsStore.friends).toEqual([]);

    await stores.friendsStore.load();
    fake.emit("auth://signed-out");
    expect(stores.friendsStore.friends).toEqual([]);
  });
});

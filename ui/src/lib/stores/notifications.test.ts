import { afterEach, describe, expect, it, vi } from "vitest";
import { installFakeBridge, removeFakeBridge } from "../../test/fakeBridge";

afterEach(() => {
  removeFakeBridge();
  vi.resetModules();
});

async function setup() {
  const fake = installFakeBridge({ update_check: () => ({ version: "0.2.0" }) });
  const stores = await import("./index");
  // Stand-ins for the social and mod stores: reactive lists the bell reads.
  const social = await import("../../test/notificationSources.svelte");
  stores.notificationsStore.connect(social.sources);
  return { fake, ...stores, social };
}

describe("notificationsStore", () => {
  it("lists the update, invites, incoming requests and mod updates with their keys", async () => {
    const { notificationsStore, updaterStore, social } = await setup();
    await updaterStore.check();
    social.state.invites = [{ id: 1 }, { id: 2 }];
    social.state.incoming = [{ id: "r7" }];
    social.state.modUpdates = 3;

    expect(notificationsStore.items).toEqual([
      { kind: "update", key: "update:0.2.0", version: "0.2.0" },
      { kind: "invite", key: "invite:1", inviteId: 1 },
      { kind: "invite", key: "invite:2", inviteId: 2 },
      { kind: "friend_request", key: "fr:r7", requestId: "r7" },
      { kind: "mod_updates", key: "mods:3", count: 3 },
    ]);
    expect(notificationsStore.unseen).toBe(5);
  });

  it("counts what arrives after markAllSeen, and a changed number of mod updates again", async () => {
    const { notificationsStore, social } = await setup();
    social.state.modUpdates = 2;
    social.state.invites = [{ id: 1 }];
    notificationsStore.markAllSeen();
    expect(notificationsStore.unseen).toBe(0);

    social.state.modUpdates = 3;
    social.state.incoming = [{ id: "r1" }];
    expect(notificationsStore.unseen).toBe(2);

    social.state.modUpdates = 0;
    expect(notificationsStore.items.map((item) => item.key)).toEqual(["invite:1", "fr:r1"]);
  });
});

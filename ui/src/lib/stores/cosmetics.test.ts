import { afterEach, describe, expect, it } from "vitest";
import type { CommandHandler } from "../../test/fakeBridge";
import { freshPage, leavePage, toastTitles } from "../../test/freshPage";
import { cosmetic } from "../../test/social";

afterEach(leavePage);

const catalog = () => [
  cosmetic("cape-red", "cape"),
  cosmetic("cape-anim", "animated_cape"),
  cosmetic("halo-gold", "halo"),
  cosmetic("hat-top", "hat", { slot: "hat" }),
  cosmetic("not-mine", "wings"),
];

async function loaded(commands: Record<string, CommandHandler> = {}) {
  const page = await freshPage({
    cosmetics_catalog: catalog,
    cosmetics_mine: () => ({ owned: ["cape-red", "cape-anim", "halo-gold", "hat-top"], equipped: { cape: "cape-red", pet: "gone" } }),
    cosmetics_equip: (args) => ({ owned: ["cape-red", "cape-anim", "halo-gold", "hat-top"], equipped: args?.equipped }),
    ...commands,
  });
  await page.stores.cosmeticsStore.load();
  return page;
}

/** A promise the test settles by hand, to look at the store while a command is on its way. */
function pending<T>() {
  let resolve!: (value: T) => void;
  let reject!: (reason: unknown) => void;
  const promise = new Promise<T>((yes, no) => {
    resolve = yes;
    reject = no;
  });
  return { promise, resolve, reject };
}

describe("cosmeticsStore", () => {
  it.each([
    ["its own slot", { slot: "back", kind: "wings" }, "back"],
    ["its kind when the slot is empty", { slot: "", kind: "halo" }, "halo"],
    ["capes for an animated cape without a slot", { slot: "", kind: "animated_cape" }, "cape"],
    ["its kind when the slot is null", { slot: null, kind: "pet" }, "pet"],
  ])("puts an item into %s", async (_label, item, slot) => {
    const { stores } = await freshPage();
    expect(stores.cosmeticSlotOf(item)).toBe(slot);
  });

  it("answers what is owned and worn; an equipped id missing from the catalogue is no item", async () => {
    const { stores } = await loaded();
    const store = stores.cosmeticsStore;
    expect([store.loading, store.owns("cape-red"), store.owns("not-mine")]).toEqual([false, true, false]);
    expect([store.equipped("cape")?.id, store.equipped("pet"), store.equipped("hat")]).toEqual(["cape-red", null, null]);
    expect([store.isEquipped(store.catalog[0]!), store.isEquipped(store.catalog[1]!)]).toEqual([true, false]);
  });

  it("changes nothing and shows one error when either read fails", async () => {
    const page = await loaded({
      cosmetics_mine: () => {
        throw { kind: "unauthorized", message: "Please sign in again" };
      },
    });
    const store = page.stores.cosmeticsStore;
    expect([store.catalog, store.mine, store.loading]).toEqual([[], { owned: [], equipped: {} }, false]);
    expect(toastTitles(page, "error")).toEqual(["Please sign in again"]);
  });

  it("equips at once, sends the whole map and keeps slots it does not know", async () => {
    const page = await loaded();
    const store = page.stores.cosmeticsStore;
    const answer = pending<unknown>();
    page.fake.commands.cosmetics_equip = () => answer.promise;

    const toggling = store.toggle(store.catalog[1]!);
    // The preview follows before the service has answered; a second click meanwhile is dropped.
    expect([store.mine.equipped, store.saving]).toEqual([{ cape: "cape-anim", pet: "gone" }, true]);
    await store.toggle(store.catalog[2]!);
    answer.resolve({ owned: store.mine.owned, equipped: { cape: "cape-anim", pet: "gone" } });
    await toggling;
    page.fake.commands.cosmetics_equip = (args) => ({ owned: store.mine.owned, equipped: args?.equipped });

    await store.toggle(store.catalog[1]!);
    await store.toggle(store.catalog[4]!);
    const sent = page.fake.calls.filter((call) => call.cmd === "cosmetics_equip").map((call) => call.args);
    expect(sent).toEqual([{ equipped: { cape: "cape-anim", pet: "gone" } }, { equipped: { pet: "gone" } }]);
    expect([store.mine.equipped, store.saving]).toEqual([{ pet: "gone" }, false]);
  });

  it("puts back what was worn when the service refuses the change", async () => {
    const page = await loaded({
      cosmetics_equip: () => {
        throw { kind: "api", message: "You don't own that cosmetic" };
      },
    });
    const store = page.stores.cosmeticsStore;
    await store.toggle(store.catalog[3]!);
    expect([store.mine.equipped, store.saving]).toEqual([{ cape: "cape-red", pet: "gone" }, false]);
    expect(toastTitles(page, "error")).toEqual(["You don't own that cosmetic"]);
  });
});

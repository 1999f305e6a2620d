import { afterEach, describe, expect, it, vi } from "vitest";
import { freshPage, leavePage } from "../../test/freshPage";
import { cosmetic } from "../../test/social";

afterEach(leavePage);

describe("the ad frame's address", () => {
  it.each([
    ["a plain address gains the slot and npa=1", "https://ads.example/frame", "network_npa", "https://ads.example/frame?slot=launcher_sidebar&npa=1"],
    ["personalised ads ask with npa=0", "https://ads.example/frame", "network_personalised", "https://ads.example/frame?slot=launcher_sidebar&npa=0"],
    [
      "an old slot is replaced, other parameters stay",
      "https://ads.example/f?slot=old&pub=7&npa=0",
      "network_npa",
      "https://ads.example/f?slot=launcher_sidebar&pub=7&npa=1",
    ],
    ["plain http is never loaded", "http://ads.example/frame", "network_npa", null],
    ["no address, no frame", null, "network_npa", null],
    ["an https text that is no URL loads nothing", "https://", "network_npa", null],
  ])("%s", async (_label, frameUrl, mode, expected) => {
    const { adFrameAddress } = await import("./adSlot");
    expect(adFrameAddress(frameUrl, mode as "network_npa")).toBe(expected);
  });

  it.each([
    ["network_personalised", true, "ads.reason_personalised"],
    ["network_npa", true, "ads.reason_npa"],
    ["network_npa", false, "ads.reason_minor"],
    ["network_npa", null, "ads.reason_minor"],
    ["house", true, "ads.reason_house"],
    ["none", false, "ads.reason_house"],
  ])("explains %s for over_16 %s with %s", async (mode, over16, key) => {
    const { adReasonKey } = await import("./adSlot");
    expect(adReasonKey(mode as "house", over16)).toBe(key);
  });
});

describe("a friend's presence line", () => {
  it.each([
    ["in game on a server", { status: "in_game", server: "mc.example.net" }, false, "Playing on mc.example.net"],
    ["in game without a server", { status: "in_game", server: null }, false, "In game"],
    ["online", { status: "online" }, false, "Online"],
    ["away", { status: "away" }, false, "Away"],
    ["offline without since", { status: "offline", since: null }, false, "Offline"],
    ["offline with since", { status: "offline", since: "2026-12-13T19:00:00Z" }, false, "Last seen "],
    ["an unknown status in a row", { status: "busy" }, false, "Offline"],
    ["an unknown status in the detail pane", { status: "busy" }, true, "presence.busy"],
  ])("%s", async (_label, presence, detail, text) => {
    vi.useFakeTimers({ now: new Date("2026-12-13T20:00:00Z"), toFake: ["Date"] });
    await freshPage();
    const { presenceLine } = await import("./friendPresence");
    const line = presenceLine(presence, detail);
    vi.useRealTimers();
    if (text.endsWith(" ")) expect(line).toMatch(/^Last seen .+/);
    else expect(line).toBe(text);
  });
});

describe("the locker's lists", () => {
  const wornFrom = (items: Record<string, ReturnType<typeof cosmetic>>) => (slot: string) => items[slot] ?? null;

  it("shows only slots with owned items, all eleven when none of the owned items has a known slot", async () => {
    const { visibleSlots, shownItems, slotCount } = await import("./cosmeticsLocker");
    const owned = [cosmetic("h", "halo"), cosmetic("c", "animated_cape"), cosmetic("x", "hoverboard")];
    expect(visibleSlots(owned)).toEqual(["cape", "halo"]);
    expect(visibleSlots([])).toHaveLength(11);
    expect(visibleSlots([cosmetic("x", "hoverboard")])).toHaveLength(11);
    expect([slotCount(owned, "cape"), slotCount(owned, "hoverboard")]).toEqual([1, 1]);

    const capes = [cosmetic("a", "cape", { name: "Ember Cape" }), cosmetic("b", "cape", { name: "Frost" })];
    expect(shownItems(capes, "cape", "   ").map((item) => item.id)).toEqual(["a", "b"]);
    expect(shownItems(capes, "cape", " eMBer ").map((item) => item.id)).toEqual(["a"]);
    expect(shownItems(capes, "hat", "")).toEqual([]);
  });

  it.each([
    ["wings without a model cover no cape", { wings: cosmetic("w", "wings") }, "cape", ["w", "elytra"]],
    ["a cape wins over plain wings", { wings: cosmetic("w", "wings"), cape: cosmetic("c", "cape") }, "cape", ["c", "cape"]],
    ["unless the wings tab is open", { wings: cosmetic("w", "wings"), cape: cosmetic("c", "cape") }, "wings", ["w", "elytra"]],
    [
      "wings with a model leave the back to the cape",
      { wings: cosmetic("w", "wings", { model_url: "https://cdn.example/w.glb" }), cape: cosmetic("c", "cape") },
      "wings",
      ["c", "cape"],
    ],
    ["nothing worn", {}, "cape", [null, "cape"]],
  ])("puts on the back: %s", async (_label, worn, tab, [id, as]) => {
    const { backItem } = await import("./cosmeticsLocker");
    const back = backItem(wornFrom(worn), tab);
    expect([back.item?.id ?? null, back.as]).toEqual([id, as]);
  });

  it("draws items with a model or effects, and lists the rest (pets, emotes, plain items) as badges", async () => {
    const { backItem, badgeItems, modelItems } = await import("./cosmeticsLocker");
    const worn = wornFrom({
      cape: cosmetic("cape", "cape"),
      hat: cosmetic("hat", "hat", { model_url: "https://cdn.example/hat.glb" }),
      aura: cosmetic("aura", "aura", { render: { effects: [{ kind: "sparkle" }] } }),
      halo: cosmetic("halo", "halo", { render: { effects: [] } }),
      pet: cosmetic("pet", "pet", { model_url: "https://cdn.example/pet.glb" }),
      emote: cosmetic("emote", "emote"),
      wings: cosmetic("wings", "wings"),
    });
    const models = modelItems(worn);
    const back = backItem(worn, "cape").item;
    expect(models.map((item) => item.id)).toEqual(["hat", "aura"]);
    // The plain wings are neither drawn (the cape holds the back) nor the back item: a badge.
    expect(badgeItems(worn, models, back).map((item) => item.id)).toEqual(["wings", "halo", "pet", "emote"]);
  });
});

describe("the player counter", () => {
  const answer = (status: number, body: string) => async () => new Response(body, { status });

  it.each([
    ["two numbers and a time", answer(200, '{"online":1234567,"peak":2345678,"peak_at":"2026-12-01T18:00:00Z"}'), { online: 1234567, peak: 2345678, peak_at: "2026-12-01T18:00:00Z" }],
    ["numbers without a time", answer(200, '{"online":5,"peak":9}'), { online: 5, peak: 9, peak_at: null }],
    ["online as a text", answer(200, '{"online":"5","peak":9}'), null],
    ["no JSON", answer(200, "<html>"), null],
    ["a refusal", answer(503, '{"online":5,"peak":9}'), null],
    ["JSON null", answer(200, "null"), null],
    ["a network failure", async () => Promise.reject(new TypeError("Failed to fetch")), null],
  ])("reads %s", async (_label, fetcher, expected) => {
    const { fetchPlayerCount } = await import("./playerCount");
    expect(await fetchPlayerCount("https://api.example/v1/stats/players", fetcher as typeof fetch)).toEqual(expected);
  });
});

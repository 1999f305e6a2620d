import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

const KEY = "vorn.servers";

beforeEach(() => {
  localStorage.clear();
  vi.resetModules();
});
afterEach(() => vi.useRealTimers());

async function fresh() {
  return import("./servers.svelte");
}

describe("serversStore", () => {
  it("trims, names by the address when the name is blank, and refuses an address saved in other letters", async () => {
    const { serversStore } = await fresh();
    serversStore.add("  ", "  Play.Example.net  ");
    serversStore.add("Again", "PLAY.EXAMPLE.NET");
    serversStore.add("Nothing", "   ");
    expect(serversStore.list.map(({ name, address }) => ({ name, address }))).toEqual([
      { name: "Play.Example.net", address: "Play.Example.net" },
    ]);
    expect(JSON.parse(localStorage.getItem(KEY)!)).toEqual(serversStore.list);
  });

  it("makes the id from the address's FNV-1a hash and the time in base 36", async () => {
    const { serverId } = await fresh();
    // 32-bit FNV-1a of "a" is 0xe40c292c.
    expect(serverId("a", 36 * 36 + 35)).toBe(`${0xe40c292c}-10z`);
  });

  it("removes by id and keeps the rest across a page load", async () => {
    const first = await fresh();
    first.serversStore.add("One", "one.example.net");
    const two = first.serversStore.add("Two", "two.example.net")!;
    first.serversStore.remove(first.serversStore.list[0]!.id);
    vi.resetModules();
    const again = await fresh();
    expect(again.serversStore.list).toEqual([two]);
  });

  it.each([
    { label: "no entry", stored: null, kept: [] },
    { label: "text that is no JSON", stored: "{oops", kept: [] },
    { label: "an object instead of a list", stored: '{"address":"x"}', kept: [] },
    {
      label: "a list with broken entries",
      stored: JSON.stringify([
        { id: "1", name: "Good", address: "good.example.net" },
        { id: "2", name: "No address" },
        "a.example.net",
        null,
        { id: "3", name: "Number", address: 25565 },
      ]),
      kept: [{ id: "1", name: "Good", address: "good.example.net" }],
    },
  ])("reads $label as the valid servers only", async ({ stored, kept }) => {
    if (stored !== null) localStorage.setItem(KEY, stored);
    const { serversStore } = await fresh();
    expect(serversStore.list).toEqual(kept);
  });
});

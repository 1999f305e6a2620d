import { describe, expect, it } from "vitest";
import { modVersion } from "../../test/mods";
import { modTileHue, requiredMods } from "./modDisplay";

describe("modTileHue", () => {
  // Expected values worked out apart from the page, over UTF-16 code units with 32-bit wrap-around.
  it.each([
    { name: "A", hue: 296 },
    { name: "Ab", hue: 146 },
    { name: "Minimap Plus", hue: 46 },
    { name: "Überschall 🚀 Render", hue: 200 },
  ])("gives $name the hue $hue", ({ name, hue }) => {
    expect(modTileHue(name)).toBe(hue);
  });
});

describe("requiredMods", () => {
  it("shows a missing requirement as the id alone and other values as nothing after it", () => {
    const version = modVersion("1", {
      metadata: { id: "x", version: "1", name: null, depends: { any: null, odd: 3, tavrik: ">=1" }, breaks: {}, provides: [] },
    });
    expect(requiredMods(version)).toEqual(["any", "odd"]);
    expect(requiredMods(undefined)).toEqual([]);
  });
});

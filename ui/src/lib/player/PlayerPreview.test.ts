import { cleanup, render } from "@testing-library/svelte";
import { afterEach, describe, expect, it, vi } from "vitest";
import { IdleAnimation, RunAnimation, WalkAnimation } from "./animations";
import type { Cosmetic } from "./cosmetic";
import PlayerPreview from "./PlayerPreview.svelte";
import { animationFor, cosmeticsToAttach, isMovingAnimation, planBack } from "./preview";

afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

describe("PlayerPreview", () => {
  it("says that it needs WebGL in place of the canvas when the browser has none", async () => {
    // jsdom reports the missing canvas support on the console.
    vi.spyOn(console, "error").mockImplementation(() => {});
    const { container, findByText } = render(PlayerPreview, { skinUrl: "https://skins.example/a.png" });
    expect(await findByText("3D preview needs WebGL.")).toBeTruthy();
    expect(container.querySelector("canvas")).toBeNull();
  });
});

describe("what the preview shows", () => {
  const cape = (fields: Partial<Cosmetic>): Cosmetic => ({ id: "c", kind: "cape", ...fields });

  it.each([
    { label: "nothing without a back item", back: null, plan: { show: "nothing" } },
    {
      label: "the cape image, upgraded to HTTPS",
      back: cape({ asset_url: "http://cdn.example/c.png", color: "#112233" }),
      plan: { show: "image", url: "https://cdn.example/c.png", fallbackColour: "#112233" },
    },
    {
      label: "the plain cape for an address that is not HTTPS",
      back: cape({ asset_url: "ftp://cdn.example/c.png", color: "#112233" }),
      plan: { show: "plain", colour: "#112233" },
    },
    {
      label: "the plain default-blue cape without an image",
      back: cape({}),
      plan: { show: "plain", colour: "#0B5BD3" },
    },
    {
      label: "an animated cape through the rig, whatever its address",
      back: cape({ kind: "animated_cape", asset_url: "ftp://x" }),
      plan: {
        show: "animated",
        cosmetic: cape({ kind: "animated_cape", asset_url: "ftp://x" }),
        fallbackColour: "#0B5BD3",
      },
    },
  ])("$label", ({ back, plan }) => {
    expect(planBack(back)).toEqual(plan);
  });

  it("hands the rig only cosmetics with a loadable model or particle effects", () => {
    const models: Cosmetic[] = [
      { id: "model", kind: "hat", model_url: "https://cdn.example/m.glb" },
      { id: "insecure-upgraded", kind: "hat", model_url: "http://cdn.example/m.glb" },
      { id: "wrong-scheme", kind: "hat", model_url: "blob:abc" },
      { id: "effects", kind: "aura", render: { effects: [{ rate: 5, lifetime: 10 }] } },
      { id: "broken-effects", kind: "aura", render: { effects: [{ rate: 5 }] } },
      { id: "nothing", kind: "emote" },
    ];
    expect(cosmeticsToAttach(models).map((c) => c.id)).toEqual(["model", "insecure-upgraded", "effects"]);
  });

  it.each([
    { name: "idle", type: IdleAnimation, moving: false },
    { name: "walk", type: WalkAnimation, moving: true },
    { name: "run", type: RunAnimation, moving: true },
    { name: "dance", type: null, moving: false },
  ])("animates $name", ({ name, type, moving }) => {
    const animation = animationFor(name);
    if (type) expect(animation).toBeInstanceOf(type);
    else expect(animation).toBeNull();
    expect(isMovingAnimation(name)).toBe(moving);
  });
});

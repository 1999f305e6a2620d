import { describe, expect, it } from "vitest";
import { readEffect, readRender, usableAddress } from "./cosmetic";

describe("usableAddress", () => {
  it.each([
    { url: "https://cdn.example/a.png", usable: "https://cdn.example/a.png" },
    { url: "http://cdn.example/a.png", usable: "https://cdn.example/a.png" },
    { url: "HTTP://cdn.example/a.png", usable: null },
    { url: "data:image/png;base64,AAAA", usable: null },
    { url: "//cdn.example/a.png", usable: null },
    { url: "file:///etc/passwd", usable: null },
    { url: "", usable: null },
    { url: null, usable: null },
  ])("loads $url from $usable", ({ url, usable }) => {
    expect(usableAddress(url)).toBe(usable);
  });
});

describe("readRender", () => {
  it.each([null, "glow", 7, [1, 2], {}])("gives the defaults for %j", (render) => {
    expect(readRender(render)).toEqual({
      scale: 1,
      glow: false,
      effects: [],
      frameCount: null,
      framesMs: null,
      frameMs: null,
    });
  });

  it("reads the hints it knows and ignores ill-typed ones", () => {
    expect(
      readRender({ scale: 1.5, glow: "yes", frame_count: 8, frames_ms: [10, "x"], frame_ms: 40, extra: true }),
    ).toEqual({ scale: 1.5, glow: false, effects: [], frameCount: 8, framesMs: null, frameMs: 40 });
  });

  it("fills an effect's defaults and drops effects without a rate or a lifetime", () => {
    const { effects } = readRender({
      effects: [{ rate: 5, lifetime: 30 }, { rate: 5 }, { lifetime: 5 }, "sparkle", { rate: "5", lifetime: 5 }],
    });
    expect(effects).toEqual([
      {
        type: null,
        colour: "#ffffff",
        anchor: "body",
        offset: [0, 0, 0],
        velocity: [0, 0, 0],
        spread: 0,
        gravity: 0,
        rate: 5,
        lifetime: 30,
        onlyWhenMoving: false,
      },
    ]);
  });

  it.each([
    { anchor: "right_arm", read: "right_arm" },
    { anchor: "back", read: "back" },
    { anchor: "tail", read: "body" },
    { anchor: 3, read: "body" },
  ])("reads anchor $anchor as $read", ({ anchor, read }) => {
    expect(readEffect({ rate: 1, lifetime: 1, anchor })!.anchor).toBe(read);
  });
});

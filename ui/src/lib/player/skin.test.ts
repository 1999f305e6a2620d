import { describe, expect, it } from "vitest";
import { builtinCape, builtinSkin } from "./builtin";
import { createPixels, fillRegion, type PixelImage, type Rect } from "./pixels";
import { boxFaceRects } from "./uv";
import { capeScale, detectModelType, normalizeCape, normalizeSkin } from "./skin";

type RGBA = [number, number, number, number];

function pixel(image: PixelImage, x: number, y: number): RGBA {
  const at = (y * image.width + x) * 4;
  return [...image.data.slice(at, at + 4)] as RGBA;
}

function setPixel(image: PixelImage, x: number, y: number, [r, g, b, a]: RGBA): void {
  image.data.set([r, g, b, a], (y * image.width + x) * 4);
}

/** An image filled with one opaque colour. */
function solid(width: number, height: number, rgb: [number, number, number] = [90, 60, 30]): PixelImage {
  const image = createPixels(width, height);
  fillRegion(image, [0, 0, width, height], rgb);
  return image;
}

function regionAlphas(image: PixelImage, [x, y, w, h]: Rect, s = 1): number[] {
  const alphas: number[] = [];
  for (let j = y * s; j < (y + h) * s; j++) {
    for (let i = x * s; i < (x + w) * s; i++) alphas.push(pixel(image, i, j)[3]);
  }
  return alphas;
}

describe("normalizeSkin", () => {
  it("gives an old-format skin a bottom half with its right limbs mirrored into the left ones", () => {
    const legacy = solid(64, 32);
    // A gradient across the right leg's front (4..8, 20..32) and the right arm's front (44..48).
    for (let i = 0; i < 4; i++) {
      setPixel(legacy, 4 + i, 25, [10 * i, 0, 0, 255]);
      setPixel(legacy, 44 + i, 25, [0, 10 * i, 0, 255]);
    }
    const skin = normalizeSkin(legacy);
    expect([skin.width, skin.height]).toEqual([64, 64]);
    // Front of the left leg (20..24, 52..64), front of the left arm (36..40): mirrored left to right.
    expect([0, 1, 2, 3].map((i) => pixel(skin, 20 + i, 57)[0])).toEqual([30, 20, 10, 0]);
    expect([0, 1, 2, 3].map((i) => pixel(skin, 36 + i, 57)[1])).toEqual([30, 20, 10, 0]);
    // The left limbs' overlays stay empty.
    expect(regionAlphas(skin, [0, 48, 16, 16]).every((a) => a === 0)).toBe(true);
    expect(regionAlphas(skin, [48, 48, 16, 16]).every((a) => a === 0)).toBe(true);
  });

  it("maps the whole top face of the right leg onto the left leg's, and the outer side onto the inner", () => {
    const legacy = solid(64, 32);
    setPixel(legacy, 4, 16, [200, 0, 0, 255]); // top of the right leg, left column
    setPixel(legacy, 0, 20, [0, 200, 0, 255]); // outer side (-X) of the right leg, left column
    const skin = normalizeSkin(legacy);
    expect(pixel(skin, 23, 48)).toEqual([200, 0, 0, 255]);
    expect(pixel(skin, 27, 52)).toEqual([0, 200, 0, 255]);
  });

  it.each([
    { label: "an opaque old-format skin loses its hat", make: () => solid(64, 32), hat: 0 },
    {
      label: "an old-format skin with one clear pixel keeps its hat",
      make: () => {
        const image = solid(64, 32);
        setPixel(image, 63, 31, [0, 0, 0, 0]);
        return image;
      },
      hat: 255,
    },
    { label: "an opaque square skin loses its hat", make: () => solid(64, 64), hat: 0 },
  ])("$label", ({ make, hat }) => {
    const skin = normalizeSkin(make());
    for (const region of [
      [40, 0, 8, 8],
      [56, 8, 8, 8],
    ] as Rect[]) {
      expect(new Set(regionAlphas(skin, region))).toEqual(new Set([hat]));
    }
  });

  it("clears every pixel an overlay box shows on an opaque square skin, and keeps the base layer", () => {
    const skin = normalizeSkin(solid(64, 64));
    // The outer layers' texture boxes: origin and size (w, h, d).
    const outerBoxes = [
      [32, 0, 8, 8, 8],
      [16, 32, 8, 12, 4],
      [40, 32, 4, 12, 4],
      [48, 48, 4, 12, 4],
      [0, 32, 4, 12, 4],
      [0, 48, 4, 12, 4],
    ] as const;
    for (const [u, v, w, h, d] of outerBoxes) {
      for (const [left, top, right, bottom] of boxFaceRects(u, v, w, h, d)) {
        const rect: Rect = [left, Math.min(top, bottom), right - left, Math.abs(bottom - top)];
        expect(regionAlphas(skin, rect).every((a) => a === 0), `face at ${rect}`).toBe(true);
      }
    }
    for (const base of [
      [0, 0, 32, 16],
      [16, 16, 24, 16],
      [16, 48, 32, 16],
    ] as Rect[]) {
      expect(regionAlphas(skin, base).every((a) => a === 255)).toBe(true);
    }
  });

  it("keeps the overlays of a square skin that has any transparency", () => {
    const image = solid(64, 64);
    setPixel(image, 0, 0, [0, 0, 0, 0]);
    const skin = normalizeSkin(image);
    expect(regionAlphas(skin, [20, 36, 8, 12]).every((a) => a === 255)).toBe(true);
  });

  it("scales every region of a 128 x 128 skin by two", () => {
    const skin = normalizeSkin(solid(128, 128));
    expect(regionAlphas(skin, [40, 0, 8, 8], 2).every((a) => a === 0)).toBe(true);
    expect(regionAlphas(skin, [0, 0, 32, 16], 2).every((a) => a === 255)).toBe(true);
    // Just outside the hat, on the scaled grid.
    expect(pixel(skin, 79, 0)[3]).toBe(255);
    expect(pixel(skin, 80, 0)[3]).toBe(0);
  });

  it("mirrors an old-format 128 x 64 skin on the scaled grid", () => {
    const legacy = solid(128, 64);
    setPixel(legacy, 8, 40, [123, 0, 0, 255]); // right leg front, left column (scale 2)
    const skin = normalizeSkin(legacy);
    expect(pixel(skin, 47, 104)).toEqual([123, 0, 0, 255]);
  });

  it.each([
    [64, 48],
    [32, 64],
    [0, 0],
  ])("refuses a %i x %i image and names its size", (width, height) => {
    expect(() => normalizeSkin(createPixels(width, height))).toThrow(`${width}x${height}`);
  });
});

describe("detectModelType", () => {
  function wideSkin(): PixelImage {
    // Transparent elsewhere so that nothing is cleared; the arm regions opaque and mixed in colour.
    const skin = createPixels(64, 64);
    fillRegion(skin, [32, 16, 32, 16], [120, 80, 40]);
    fillRegion(skin, [32, 48, 16, 16], [40, 80, 120]);
    return skin;
  }

  it.each([
    { label: "opaque arms in skin colours", edit: () => {}, model: "default" },
    {
      label: "a clear pixel in the right arm's top",
      edit: (s: PixelImage) => setPixel(s, 51, 19, [120, 80, 40, 0]),
      model: "slim",
    },
    {
      label: "a half-transparent pixel in the left arm's back",
      edit: (s: PixelImage) => setPixel(s, 47, 60, [40, 80, 120, 128]),
      model: "slim",
    },
    {
      label: "all four probe columns solid black",
      edit: (s: PixelImage) =>
        ([[50, 16, 2, 4], [54, 20, 2, 12], [42, 48, 2, 4], [46, 52, 2, 12]] as Rect[]).forEach((r) =>
          fillRegion(s, r, [0, 0, 0]),
        ),
      model: "slim",
    },
    {
      label: "all four probe columns solid white",
      edit: (s: PixelImage) =>
        ([[50, 16, 2, 4], [54, 20, 2, 12], [42, 48, 2, 4], [46, 52, 2, 12]] as Rect[]).forEach((r) =>
          fillRegion(s, r, [255, 255, 255]),
        ),
      model: "slim",
    },
    {
      label: "only three of four probe columns black",
      edit: (s: PixelImage) =>
        ([[50, 16, 2, 4], [54, 20, 2, 12], [42, 48, 2, 4]] as Rect[]).forEach((r) => fillRegion(s, r, [0, 0, 0])),
      model: "default",
    },
  ])("$label: $model", ({ edit, model }) => {
    const skin = wideSkin();
    edit(skin);
    expect(detectModelType(skin)).toBe(model);
  });

  it("reads an old-format skin with the usual wide arms as default", () => {
    expect(detectModelType(normalizeSkin(solid(64, 32)))).toBe("default");
  });

});

describe("normalizeCape", () => {
  it.each([
    { size: [64, 32], scale: 1, canvas: [64, 32] },
    { size: [128, 64], scale: 2, canvas: [128, 64] },
    { size: [22, 17], scale: 1, canvas: [64, 32] },
    { size: [44, 34], scale: 2, canvas: [128, 64] },
    { size: [46, 22], scale: 1, canvas: [64, 32] },
    { size: [92, 44], scale: 2, canvas: [128, 64] },
  ])("takes a $size.0 x $size.1 image at scale $scale", ({ size: [width, height], scale, canvas }) => {
    expect(capeScale(width!, height!)).toBe(scale);
    const image = solid(width!, height!, [1, 2, 3]);
    const cape = normalizeCape(image);
    expect([cape.width, cape.height]).toEqual(canvas);
    // Drawn unscaled at the top left, the rest clear.
    expect(pixel(cape, width! - 1, height! - 1)).toEqual([1, 2, 3, 255]);
    if (width! < cape.width) expect(pixel(cape, width!, 0)[3]).toBe(0);
  });

  it.each([
    [64, 64],
    [22, 18],
    [10, 10],
  ])("refuses a %i x %i image and names its size", (width, height) => {
    expect(capeScale(width, height)).toBeNull();
    expect(() => normalizeCape(createPixels(width, height))).toThrow(`${width}x${height}`);
  });
});

describe("built-in pictures", () => {
  it("paints the built-in skin's eyes over the face, pupils last", () => {
    const skin = builtinSkin();
    expect(pixel(skin, 9, 12)).toEqual([255, 255, 255, 255]);
    expect(pixel(skin, 10, 12)).toEqual([0x4b, 0x3c, 0x8f, 255]);
    expect(pixel(skin, 13, 12)).toEqual([0x4b, 0x3c, 0x8f, 255]);
    expect(pixel(skin, 14, 12)).toEqual([255, 255, 255, 255]);
    expect(pixel(skin, 40, 0)[3]).toBe(0);
  });

  it.each([
    { colour: "#ff0000", fill: [255, 0, 0] },
    { colour: null, fill: [0x0b, 0x5b, 0xd3] },
    { colour: "not a colour", fill: [0x0b, 0x5b, 0xd3] },
    { colour: "white", fill: [255, 255, 255] },
  ])("fills the plain cape with $colour and shades its outside", ({ colour, fill }) => {
    const cape = builtinCape(colour);
    expect(pixel(cape, 0, 0)).toEqual([...fill, 255]);
    expect(pixel(cape, 30, 21)).toEqual([...fill, 255]);
    expect(pixel(cape, 5, 5)).toEqual([...fill.map((c) => Math.round(c * 0.82)), 255]);
    expect(pixel(cape, 50, 0)[3]).toBe(0);
  });
});

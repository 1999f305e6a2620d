import { Color } from "three";

// Skins and capes are reshaped on plain RGBA pixel buffers rather than on a 2D canvas, so the
// rules can run (and be tested) without a browser, and a canvas is only touched to show them.

/** An RGBA image, four bytes per pixel, rows top to bottom (the layout of `ImageData`). */
export interface PixelImage {
  width: number;
  height: number;
  data: Uint8ClampedArray;
}

/** A rectangle in skin pixels: x, y, width, height. */
export type Rect = readonly [number, number, number, number];

export function createPixels(width: number, height: number): PixelImage {
  return { width, height, data: new Uint8ClampedArray(width * height * 4) };
}

export function isPixelImage(value: unknown): value is PixelImage {
  return (
    typeof value === "object" &&
    value !== null &&
    "data" in value &&
    (value as PixelImage).data instanceof Uint8ClampedArray &&
    typeof (value as PixelImage).width === "number" &&
    typeof (value as PixelImage).height === "number"
  );
}

/** The pixel bounds of a rectangle given in units of `scale` pixels, cut to the image. */
function bounds(image: PixelImage, rect: Rect, scale: number): [number, number, number, number] {
  const [x, y, w, h] = rect;
  const x0 = Math.max(0, Math.floor(x * scale));
  const y0 = Math.max(0, Math.floor(y * scale));
  const x1 = Math.min(image.width, Math.floor((x + w) * scale));
  const y1 = Math.min(image.height, Math.floor((y + h) * scale));
  return [x0, y0, x1, y1];
}

/** Copies a region of `source` to (dx, dy) of `target`, optionally mirrored left to right. */
export function copyRegion(
  source: PixelImage,
  rect: Rect,
  target: PixelImage,
  dx: number,
  dy: number,
  mirror = false,
): void {
  const [x, y, w, h] = rect;
  for (let row = 0; row < h; row++) {
    for (let col = 0; col < w; col++) {
      const sx = mirror ? x + w - 1 - col : x + col;
      const tx = dx + col;
      const ty = dy + row;
      const sy = y + row;
      if (sx < 0 || sy < 0 || sx >= source.width || sy >= source.height) continue;
      if (tx < 0 || ty < 0 || tx >= target.width || ty >= target.height) continue;
      const from = (sy * source.width + sx) * 4;
      const to = (ty * target.width + tx) * 4;
      target.data[to] = source.data[from]!;
      target.data[to + 1] = source.data[from + 1]!;
      target.data[to + 2] = source.data[from + 2]!;
      target.data[to + 3] = source.data[from + 3]!;
    }
  }
}

/** Makes a region (in units of `scale` pixels) fully transparent. */
export function clearRegion(image: PixelImage, rect: Rect, scale = 1): void {
  const [x0, y0, x1, y1] = bounds(image, rect, scale);
  for (let y = y0; y < y1; y++) image.data.fill(0, (y * image.width + x0) * 4, (y * image.width + x1) * 4);
}

/** Paints a region with an opaque colour. */
export function fillRegion(image: PixelImage, rect: Rect, [r, g, b]: readonly [number, number, number]): void {
  const [x0, y0, x1, y1] = bounds(image, rect, 1);
  for (let y = y0; y < y1; y++) {
    for (let x = x0; x < x1; x++) {
      const at = (y * image.width + x) * 4;
      image.data[at] = r;
      image.data[at + 1] = g;
      image.data[at + 2] = b;
      image.data[at + 3] = 255;
    }
  }
}

/** Lays black of the given opacity over a region, as a 2D canvas composites it. */
export function darkenRegion(image: PixelImage, rect: Rect, opacity: number): void {
  const [x0, y0, x1, y1] = bounds(image, rect, 1);
  for (let y = y0; y < y1; y++) {
    for (let x = x0; x < x1; x++) {
      const at = (y * image.width + x) * 4;
      const alpha = image.data[at + 3]! / 255;
      const outAlpha = opacity + alpha * (1 - opacity);
      for (let c = 0; c < 3; c++) {
        image.data[at + c] = outAlpha === 0 ? 0 : Math.round((image.data[at + c]! * alpha * (1 - opacity)) / outAlpha);
      }
      image.data[at + 3] = Math.round(outAlpha * 255);
    }
  }
}

/** Whether `test` holds for every pixel of a region (in units of `scale` pixels). */
export function everyPixel(
  image: PixelImage,
  rect: Rect,
  scale: number,
  test: (r: number, g: number, b: number, a: number) => boolean,
): boolean {
  const [x0, y0, x1, y1] = bounds(image, rect, scale);
  for (let y = y0; y < y1; y++) {
    for (let x = x0; x < x1; x++) {
      const at = (y * image.width + x) * 4;
      if (!test(image.data[at]!, image.data[at + 1]!, image.data[at + 2]!, image.data[at + 3]!)) return false;
    }
  }
  return true;
}

/** A CSS colour ("#rgb", "#rrggbb" or a colour name) as bytes, or null when it is none of those. */
export function colourBytes(text: string): [number, number, number] | null {
  const hex = parseHexColour(text);
  if (hex) return hex;
  const named = (Color.NAMES as Record<string, number>)[text.trim().toLowerCase()];
  return named === undefined ? null : [(named >> 16) & 255, (named >> 8) & 255, named & 255];
}

/** "#rgb" or "#rrggbb" as bytes, or null for anything else. */
export function parseHexColour(text: string): [number, number, number] | null {
  const match = /^#([0-9a-f]{3}|[0-9a-f]{6})$/i.exec(text.trim());
  if (!match) return null;
  let hex = match[1]!;
  if (hex.length === 3) hex = [...hex].map((c) => c + c).join("");
  const value = Number.parseInt(hex, 16);
  return [(value >> 16) & 255, (value >> 8) & 255, value & 255];
}

import { clearRegion, copyRegion, createPixels, everyPixel, type PixelImage, type Rect } from "./pixels";

export type ModelType = "default" | "slim";
export type SkinModelOption = ModelType | "auto-detect";

/** Where an old-format skin's right limbs are mirrored to become its left ones: region, then target. */
const LEGACY_MIRRORS: readonly (readonly [Rect, number, number])[] = [
  // right leg -> left leg
  [[4, 16, 4, 4], 20, 48],
  [[8, 16, 4, 4], 24, 48],
  [[0, 20, 4, 12], 24, 52],
  [[4, 20, 4, 12], 20, 52],
  [[8, 20, 4, 12], 16, 52],
  [[12, 20, 4, 12], 28, 52],
  // right arm -> left arm
  [[44, 16, 4, 4], 36, 48],
  [[48, 16, 4, 4], 40, 48],
  [[40, 20, 4, 12], 40, 52],
  [[44, 20, 4, 12], 36, 52],
  [[48, 20, 4, 12], 32, 52],
  [[52, 20, 4, 12], 44, 52],
];

const HAT_REGIONS: readonly Rect[] = [
  [40, 0, 8, 8],
  [48, 0, 8, 8],
  [32, 8, 8, 8],
  [40, 8, 8, 8],
  [48, 8, 8, 8],
  [56, 8, 8, 8],
];

/** The outer layers below the head, which only square skins have. */
const BODY_OVERLAY_REGIONS: readonly Rect[] = [
  // right leg
  [4, 32, 4, 4],
  [8, 32, 4, 4],
  [0, 36, 4, 12],
  [4, 36, 4, 12],
  [8, 36, 4, 12],
  [12, 36, 4, 12],
  // body
  [20, 32, 8, 4],
  [28, 32, 8, 4],
  [16, 36, 4, 12],
  [20, 36, 8, 12],
  [28, 36, 4, 12],
  [32, 36, 8, 12],
  // right arm
  [44, 32, 4, 4],
  [48, 32, 4, 4],
  [40, 36, 4, 12],
  [44, 36, 4, 12],
  [48, 36, 4, 12],
  [52, 36, 12, 12],
  // left leg
  [4, 48, 4, 4],
  [8, 48, 4, 4],
  [0, 52, 4, 12],
  [4, 52, 4, 12],
  [8, 52, 4, 12],
  [12, 52, 4, 12],
  // left arm
  [52, 48, 4, 4],
  [56, 48, 4, 4],
  [48, 52, 4, 12],
  [52, 52, 4, 12],
  [56, 52, 4, 12],
  [60, 52, 4, 12],
];

/** The columns that a wide arm has and a slim arm leaves empty. */
const SLIM_PROBE_REGIONS: readonly Rect[] = [
  [50, 16, 2, 4],
  [54, 20, 2, 12],
  [42, 48, 2, 4],
  [46, 52, 2, 12],
];

function scaled(rect: Rect, s: number): Rect {
  const x = Math.floor(rect[0] * s);
  const y = Math.floor(rect[1] * s);
  return [x, y, Math.floor((rect[0] + rect[2]) * s) - x, Math.floor((rect[1] + rect[3]) * s) - y];
}

function fullyOpaque(image: PixelImage): boolean {
  for (let at = 3; at < image.data.length; at += 4) if (image.data[at]! < 255) return false;
  return true;
}

/**
 * Brings a skin image to the square layout the model is mapped on. Old-format skins (twice as wide
 * as high) get a bottom half with their right limbs mirrored into the left ones; a skin without any
 * transparency has its overlay regions cleared, as such an image cannot mean to have overlays.
 */
export function normalizeSkin(image: PixelImage): PixelImage {
  const { width, height } = image;
  const square = width === height && width > 0;
  const legacy = width === height * 2 && height > 0;
  if (!square && !legacy) throw new Error(`Bad skin size: ${width}x${height}`);
  const s = width / 64;

  const result = createPixels(width, width);
  copyRegion(image, [0, 0, width, height], result, 0, 0);
  if (legacy) {
    for (const [region, tx, ty] of LEGACY_MIRRORS) {
      const from = scaled(region, s);
      copyRegion(result, from, result, Math.floor(tx * s), Math.floor(ty * s), true);
    }
  }
  if (fullyOpaque(image)) {
    for (const region of HAT_REGIONS) clearRegion(result, region, s);
    if (square) for (const region of BODY_OVERLAY_REGIONS) clearRegion(result, region, s);
  }
  return result;
}

/** Whether a normalised skin has slim (3 pixels wide) arms. */
export function detectModelType(skin: PixelImage): ModelType {
  const s = skin.width / 64;
  const notOpaque = SLIM_PROBE_REGIONS.some(
    (region) => !everyPixel(skin, region, s, (_r, _g, _b, a) => a === 255),
  );
  if (notOpaque) return "slim";
  // Some editors fill the unused columns instead of leaving them clear; a solid black or white
  // fill across all four still marks a slim skin.
  const allBlack = SLIM_PROBE_REGIONS.every((region) => everyPixel(skin, region, s, (r, g, b) => r + g + b === 0));
  const allWhite = SLIM_PROBE_REGIONS.every((region) =>
    everyPixel(skin, region, s, (r, g, b) => r === 255 && g === 255 && b === 255),
  );
  return allBlack || allWhite ? "slim" : "default";
}

/** The cape layout's scale for an image size, or null when the size is not a cape's. */
export function capeScale(width: number, height: number): number | null {
  if (width <= 0 || height <= 0) return null;
  if (width === height * 2) return width / 64;
  if (width * 17 === height * 22) return width / 22;
  if (width * 11 === height * 23) return width / 46;
  return null;
}

/** Places a cape image (full layout or the bare cape / cape-and-elytra crops) on the 64 x 32 layout. */
export function normalizeCape(image: PixelImage): PixelImage {
  const s = capeScale(image.width, image.height);
  if (s === null) throw new Error(`Bad cape size: ${image.width}x${image.height}`);
  const result = createPixels(Math.round(64 * s), Math.round(32 * s));
  copyRegion(image, [0, 0, image.width, image.height], result, 0, 0);
  return result;
}

import { colourBytes, createPixels, darkenRegion, fillRegion, type PixelImage, type Rect } from "./pixels";

export const DEFAULT_CAPE_COLOUR = "#0B5BD3";

// Skin, hair, eyes, mouth, shirt and sleeves, arms, trousers, shoes; later rectangles paint over
// earlier ones.
const SKIN_PAINT: readonly (readonly [string, Rect])[] = [
  ["#c69c7c", [0, 0, 32, 16]],
  ["#3b2a1e", [8, 0, 8, 8]],
  ["#3b2a1e", [0, 8, 32, 2]],
  ["#3b2a1e", [24, 8, 8, 8]],
  ["#ffffff", [9, 12, 2, 1]],
  ["#4b3c8f", [10, 12, 1, 1]],
  ["#ffffff", [13, 12, 2, 1]],
  ["#4b3c8f", [13, 12, 1, 1]],
  ["#7a4c35", [11, 14, 2, 1]],
  ["#2aa5a5", [16, 16, 24, 16]],
  ["#2aa5a5", [40, 16, 16, 8]],
  ["#c69c7c", [40, 24, 16, 8]],
  ["#2aa5a5", [32, 48, 16, 8]],
  ["#c69c7c", [32, 56, 16, 8]],
  ["#3a3a8f", [0, 16, 16, 12]],
  ["#4a4a4a", [0, 28, 16, 4]],
  ["#3a3a8f", [16, 48, 16, 12]],
  ["#4a4a4a", [16, 60, 16, 4]],
];

const CAPE_SHADE_OPACITY = 0.18;

/** The skin shown when an account has none or its skin cannot be loaded. */
export function builtinSkin(): PixelImage {
  const skin = createPixels(64, 64);
  for (const [colour, rect] of SKIN_PAINT) fillRegion(skin, rect, colourBytes(colour)!);
  return skin;
}

/** A plain cape in one colour, its outside slightly shaded. */
export function builtinCape(colour: string | null | undefined): PixelImage {
  const cape = createPixels(64, 32);
  const fill = (colour && colourBytes(colour)) || colourBytes(DEFAULT_CAPE_COLOUR)!;
  fillRegion(cape, [0, 0, 22, 17], fill);
  fillRegion(cape, [22, 0, 24, 22], fill);
  darkenRegion(cape, [1, 1, 10, 16], CAPE_SHADE_OPACITY);
  return cape;
}

import type { CosmeticRender } from "./cosmetic";

const MAX_FRAMES = 64;
const DEFAULT_FRAME_MS = 100;

/** How an animated cape's image (frames stacked top to bottom) is cut and timed. */
export interface CapeFrames {
  frameWidth: number;
  frameHeight: number;
  frameCount: number;
  /** Milliseconds of each frame. */
  durations: number[];
  total: number;
}

export function capeFrames(
  imageWidth: number,
  imageHeight: number,
  render: Pick<CosmeticRender, "frameCount" | "framesMs" | "frameMs">,
): CapeFrames {
  const frameWidth = imageWidth;
  const frameHeight = Math.floor(imageWidth / 2);
  const counted = render.frameCount ?? (frameHeight > 0 ? Math.floor(imageHeight / frameHeight) : 1);
  const frameCount = Math.min(MAX_FRAMES, Math.max(1, Math.floor(counted)));
  const durations =
    render.framesMs && render.framesMs.length === frameCount
      ? [...render.framesMs]
      : new Array<number>(frameCount).fill(render.frameMs ?? DEFAULT_FRAME_MS);
  const total = durations.reduce((sum, ms) => sum + ms, 0);
  return { frameWidth, frameHeight, frameCount, durations, total };
}

/** The frame shown at a wall-clock time, the animation looping over its total length. */
export function frameAt(nowMs: number, frames: Pick<CapeFrames, "durations" | "total">): number {
  // A cape whose frames take no time cannot advance; it shows its first frame.
  if (!(frames.total > 0)) return 0;
  let position = nowMs % frames.total;
  let frame = 0;
  while (frame < frames.durations.length - 1 && position >= frames.durations[frame]!) {
    position -= frames.durations[frame]!;
    frame++;
  }
  return frame;
}

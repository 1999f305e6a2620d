// What the 3D preview reads of a cosmetic. The page has no cosmetics store yet; this is the part of
// the service's cosmetic record (and of its free-form `render` object) that the preview uses.

export interface Cosmetic {
  id: string;
  kind: string;
  color?: string | null;
  asset_url?: string | null;
  texture_url?: string | null;
  model_url?: string | null;
  emissive_url?: string | null;
  /** Presentation hints, passed on from the service unchanged: any JSON value. */
  render?: unknown;
}

export const ANCHOR_NAMES = ["head", "body", "back", "left_arm", "right_arm"] as const;
export type AnchorName = (typeof ANCHOR_NAMES)[number];

export type Vec3 = [number, number, number];

/** One particle effect of a cosmetic, with its defaults filled in. */
export interface ParticleEffect {
  type: string | null;
  colour: string;
  anchor: AnchorName;
  /** Blocks. */
  offset: Vec3;
  /** Blocks per tick. */
  velocity: Vec3;
  spread: number;
  gravity: number;
  /** Particles per second. */
  rate: number;
  /** Ticks. */
  lifetime: number;
  onlyWhenMoving: boolean;
}

export interface CosmeticRender {
  scale: number;
  glow: boolean;
  effects: ParticleEffect[];
  frameCount: number | null;
  framesMs: number[] | null;
  frameMs: number | null;
}

type Json = Record<string, unknown>;

function isObject(value: unknown): value is Json {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

function finite(value: unknown): number | null {
  return typeof value === "number" && Number.isFinite(value) ? value : null;
}

function vector(value: unknown): Vec3 {
  if (!Array.isArray(value)) return [0, 0, 0];
  return [finite(value[0]) ?? 0, finite(value[1]) ?? 0, finite(value[2]) ?? 0];
}

export function anchorName(value: unknown): AnchorName {
  return (ANCHOR_NAMES as readonly unknown[]).includes(value) ? (value as AnchorName) : "body";
}

/** An effect, or null when it lacks the rate or lifetime it cannot do without. */
export function readEffect(value: unknown): ParticleEffect | null {
  if (!isObject(value)) return null;
  const rate = finite(value["rate"]);
  const lifetime = finite(value["lifetime"]);
  if (rate === null || lifetime === null) return null;
  return {
    type: typeof value["type"] === "string" ? value["type"] : null,
    colour: typeof value["colour"] === "string" ? value["colour"] : "#ffffff",
    anchor: anchorName(value["anchor"]),
    offset: vector(value["offset"]),
    velocity: vector(value["velocity"]),
    spread: finite(value["spread"]) ?? 0,
    gravity: finite(value["gravity"]) ?? 0,
    rate,
    lifetime,
    onlyWhenMoving: value["only_when_moving"] === true,
  };
}

/** The presentation hints of a cosmetic, tolerant of anything the service may send. */
export function readRender(render: unknown): CosmeticRender {
  const hints = isObject(render) ? render : {};
  const effects = Array.isArray(hints["effects"]) ? hints["effects"] : [];
  const framesMs = hints["frames_ms"];
  return {
    scale: finite(hints["scale"]) ?? 1,
    glow: hints["glow"] === true,
    effects: effects.map(readEffect).filter((effect): effect is ParticleEffect => effect !== null),
    frameCount: finite(hints["frame_count"]),
    framesMs:
      Array.isArray(framesMs) && framesMs.every((ms) => finite(ms) !== null) ? (framesMs as number[]) : null,
    frameMs: finite(hints["frame_ms"]),
  };
}

/** Images and models are only ever fetched over HTTPS. */
export function forceHttps(url: string): string {
  return url.startsWith("http://") ? `https://${url.slice("http://".length)}` : url;
}

/** The address to load, or null when it is missing or (after the upgrade) not HTTPS. */
export function usableAddress(url: string | null | undefined): string | null {
  if (!url) return null;
  const upgraded = forceHttps(url);
  return upgraded.startsWith("https://") ? upgraded : null;
}

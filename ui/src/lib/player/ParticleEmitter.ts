import {
  AdditiveBlending,
  BufferAttribute,
  BufferGeometry,
  DataTexture,
  NearestFilter,
  Points,
  PointsMaterial,
  RGBAFormat,
  Vector3,
  type Object3D,
} from "three";
import type { ParticleEffect } from "./cosmetic";
import { colourBytes } from "./pixels";

export const MAX_PARTICLES = 160;
const MAX_RATE = 40;
const MIN_LIFETIME_TICKS = 1;
const MAX_LIFETIME_TICKS = 200;
const TICKS_PER_SECOND = 20;
const UNITS_PER_BLOCK = 16;
/** Blocks per tick in model units per second. */
const SPEED_UNITS = UNITS_PER_BLOCK * TICKS_PER_SECOND;
/** Blocks per tick squared in model units per second squared. */
const ACCELERATION_UNITS = UNITS_PER_BLOCK * TICKS_PER_SECOND * TICKS_PER_SECOND;
/** Model units per second that particles of a moving player drift behind. */
const TRAIL_SPEED = 28;
const SPRITE_SIZE = 16;

/** Seconds a particle lives for an effect's lifetime in ticks. */
export function particleLifetime(ticks: number): number {
  return Math.min(MAX_LIFETIME_TICKS, Math.max(MIN_LIFETIME_TICKS, ticks)) / TICKS_PER_SECOND;
}

/** Particles per second for an effect's rate. */
export function particleRate(rate: number): number {
  return Math.min(MAX_RATE, rate);
}

type Rect = [number, number, number, number];

/** The opaque rectangles of a sprite shape, in a 16 x 16 picture with y down. */
function spriteRects(type: string | null): Rect[] {
  switch (type) {
    case "sparkle":
      return [
        [7, 2, 2, 12],
        [2, 7, 12, 2],
        [6, 6, 4, 4],
      ];
    case "heart":
      return (
        [
          [3, 4, 4],
          [9, 4, 4],
          [2, 6, 12],
          [3, 9, 10],
          [5, 11, 6],
          [7, 13, 2],
        ] as const
      ).map(([x, y, w]): Rect => [x, y, w, 2]);
    default:
      return [[4, 4, 8, 8]];
  }
}

/** The sprite's alpha mask, row by row from the top: 1 where the shape is. */
export function spriteMask(type: string | null): Uint8Array {
  const mask = new Uint8Array(SPRITE_SIZE * SPRITE_SIZE);
  for (const [x, y, w, h] of spriteRects(type)) {
    for (let row = y; row < y + h; row++) mask.fill(1, row * SPRITE_SIZE + x, row * SPRITE_SIZE + x + w);
  }
  return mask;
}

function spriteTexture(type: string | null): DataTexture {
  const mask = spriteMask(type);
  const data = new Uint8Array(SPRITE_SIZE * SPRITE_SIZE * 4);
  for (let y = 0; y < SPRITE_SIZE; y++) {
    // Texture rows run bottom to top.
    const textureRow = SPRITE_SIZE - 1 - y;
    for (let x = 0; x < SPRITE_SIZE; x++) {
      if (!mask[y * SPRITE_SIZE + x]) continue;
      data.fill(255, (textureRow * SPRITE_SIZE + x) * 4, (textureRow * SPRITE_SIZE + x + 1) * 4);
    }
  }
  const texture = new DataTexture(data, SPRITE_SIZE, SPRITE_SIZE, RGBAFormat);
  texture.magFilter = NearestFilter;
  texture.minFilter = NearestFilter;
  texture.generateMipmaps = false;
  texture.needsUpdate = true;
  return texture;
}

/**
 * One particle effect of a cosmetic: particles born at a point of an anchor, then flying free in
 * the scene. The buffers are sized once; dead particles are replaced by the last live one.
 */
export class ParticleEmitter {
  readonly points: Points<BufferGeometry, PointsMaterial>;
  alive = 0;

  private readonly positions = new Float32Array(MAX_PARTICLES * 3);
  private readonly colours = new Float32Array(MAX_PARTICLES * 3);
  private readonly velocities = new Float32Array(MAX_PARTICLES * 3);
  private readonly ages = new Float32Array(MAX_PARTICLES);
  private readonly base: [number, number, number];
  private readonly positionAttribute: BufferAttribute;
  private readonly colourAttribute: BufferAttribute;
  private readonly birthPoint = new Vector3();
  private accumulator = 0;

  constructor(
    readonly effect: ParticleEffect,
    private readonly anchor: Object3D,
    private readonly random: () => number = Math.random,
  ) {
    const [r, g, b] = colourBytes(effect.colour) ?? [255, 255, 255];
    this.base = [r / 255, g / 255, b / 255];

    const geometry = new BufferGeometry();
    this.positionAttribute = new BufferAttribute(this.positions, 3);
    this.colourAttribute = new BufferAttribute(this.colours, 3);
    geometry.setAttribute("position", this.positionAttribute);
    geometry.setAttribute("color", this.colourAttribute);
    geometry.setDrawRange(0, 0);

    const material = new PointsMaterial({
      size: effect.type === "flame" ? 1.8 : 1.4,
      map: spriteTexture(effect.type),
      vertexColors: true,
      transparent: true,
      depthWrite: false,
      blending: AdditiveBlending,
      sizeAttenuation: true,
    });
    this.points = new Points(geometry, material);
    this.points.frustumCulled = false;
  }

  /** Advances the effect by `dt` seconds; `trail` is the direction behind the player. */
  update(dt: number, moving: boolean, trail: Vector3): void {
    const effect = this.effect;
    const lifetime = particleLifetime(effect.lifetime);
    if (!effect.onlyWhenMoving || moving) this.accumulator += particleRate(effect.rate) * dt;
    while (this.accumulator >= 1) {
      this.accumulator -= 1;
      if (this.alive >= MAX_PARTICLES) break;
      this.spawn();
    }

    const gravity = effect.gravity * ACCELERATION_UNITS;
    const trailSpeed = effect.onlyWhenMoving && moving ? TRAIL_SPEED : 0;
    const p = this.positions;
    const v = this.velocities;
    const c = this.colours;
    let i = 0;
    while (i < this.alive) {
      this.ages[i]! += dt;
      if (this.ages[i]! >= lifetime) {
        this.moveLastInto(i);
        continue;
      }
      const at = i * 3;
      v[at + 1]! -= gravity * dt;
      p[at]! += (v[at]! + trail.x * trailSpeed) * dt;
      p[at + 1]! += (v[at + 1]! + trail.y * trailSpeed) * dt;
      p[at + 2]! += (v[at + 2]! + trail.z * trailSpeed) * dt;
      // Fading to black is fading out under additive blending.
      const fade = 1 - this.ages[i]! / lifetime;
      c[at] = this.base[0] * fade;
      c[at + 1] = this.base[1] * fade;
      c[at + 2] = this.base[2] * fade;
      i++;
    }

    this.points.geometry.setDrawRange(0, this.alive);
    this.positionAttribute.needsUpdate = true;
    this.colourAttribute.needsUpdate = true;
  }

  /** The world position of a live particle (for inspection). */
  particlePosition(index: number, target = new Vector3()): Vector3 {
    return target.fromArray(this.positions, index * 3);
  }

  particleVelocity(index: number, target = new Vector3()): Vector3 {
    return target.fromArray(this.velocities, index * 3);
  }

  particleAge(index: number): number {
    return this.ages[index]!;
  }

  dispose(): void {
    this.points.removeFromParent();
    this.points.geometry.dispose();
    this.points.material.map?.dispose();
    this.points.material.dispose();
  }

  private spawn(): void {
    const effect = this.effect;
    const i = this.alive++;
    const at = i * 3;
    const [ox, oy, oz] = effect.offset;
    this.anchor.updateWorldMatrix(true, false);
    this.birthPoint.set(-ox, oy, -oz);
    this.anchor.localToWorld(this.birthPoint);
    this.birthPoint.toArray(this.positions, at);

    const [vx, vy, vz] = effect.velocity;
    const jitter = () => (this.random() * 2 - 1) * SPEED_UNITS * effect.spread;
    this.velocities[at] = vx * SPEED_UNITS + jitter();
    this.velocities[at + 1] = vy * SPEED_UNITS + jitter();
    this.velocities[at + 2] = -vz * SPEED_UNITS + jitter();
    this.ages[i] = 0;
    this.colours.set(this.base, at);
  }

  private moveLastInto(i: number): void {
    const last = --this.alive;
    if (i === last) return;
    this.positions.copyWithin(i * 3, last * 3, last * 3 + 3);
    this.velocities.copyWithin(i * 3, last * 3, last * 3 + 3);
    this.colours.copyWithin(i * 3, last * 3, last * 3 + 3);
    this.ages[i] = this.ages[last]!;
  }
}

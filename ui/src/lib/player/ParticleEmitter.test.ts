import { Group, Vector3 } from "three";
import { describe, expect, it } from "vitest";
import { readEffect, type ParticleEffect } from "./cosmetic";
import { MAX_PARTICLES, ParticleEmitter, particleLifetime, particleRate } from "./ParticleEmitter";

const STILL = new Vector3(0, 0, -1);

function effect(fields: Record<string, unknown>): ParticleEffect {
  return readEffect({ rate: 40, lifetime: 200, ...fields })!;
}

function emitter(fields: Record<string, unknown>, anchor = new Group(), random = () => 0.5): ParticleEmitter {
  return new ParticleEmitter(effect(fields), anchor, random);
}

/** Runs `seconds` in steps of `dt`. */
function run(target: ParticleEmitter, seconds: number, moving = false, dt = 0.05): void {
  for (let t = 0; t < seconds - 1e-9; t += dt) target.update(dt, moving, STILL);
}

/** One particle born in a single moving frame of an effect that only emits while moving. */
function oneParticle(fields: Record<string, unknown>): ParticleEmitter {
  const target = emitter({ rate: 40, only_when_moving: true, ...fields });
  target.update(0.025, true, STILL);
  expect(target.alive).toBe(1);
  return target;
}

describe("ParticleEmitter", () => {
  it.each([
    { ticks: 400, seconds: 10 },
    { ticks: 200, seconds: 10 },
    { ticks: 20, seconds: 1 },
    { ticks: 1, seconds: 0.05 },
    { ticks: 0, seconds: 0.05 },
    { ticks: -5, seconds: 0.05 },
  ])("lets particles of lifetime $ticks live $seconds s", ({ ticks, seconds }) => {
    expect(particleLifetime(ticks)).toBeCloseTo(seconds);
    const target = oneParticle({ lifetime: ticks });
    // Born 0.025 s ago; still there just before the end of its life, gone just after.
    target.update(seconds - 0.025 - 0.004, false, STILL);
    expect(target.alive).toBe(1);
    target.update(0.008, false, STILL);
    expect(target.alive).toBe(0);
  });

  it.each([
    { rate: 100, seconds: 1, alive: 40 },
    { rate: 40, seconds: 2, alive: 80 },
    { rate: 10, seconds: 1, alive: 10 },
    { rate: 0.5, seconds: 1, alive: 0 },
    { rate: 0.5, seconds: 2.5, alive: 1 },
    { rate: 0, seconds: 1, alive: 0 },
  ])("emits $alive particles in $seconds s at rate $rate", ({ rate, seconds, alive }) => {
    expect(particleRate(rate)).toBe(Math.min(40, rate));
    const target = emitter({ rate });
    run(target, seconds);
    expect(target.alive).toBe(alive);
  });

  it("never holds more than 160 particles, and emits again as room frees up", () => {
    const target = emitter({ rate: 1000, lifetime: 200 });
    let most = 0;
    for (let frame = 0; frame < 240; frame++) {
      target.update(0.05, false, STILL);
      most = Math.max(most, target.alive);
      if (frame === 119) expect(target.alive).toBe(MAX_PARTICLES);
    }
    expect(most).toBe(MAX_PARTICLES);
    // After the first ones died at 10 s, the freed slots are taken again.
    expect(target.alive).toBeGreaterThan(MAX_PARTICLES - 5);
    expect(target.points.geometry.drawRange.count).toBe(target.alive);
  });

  it("emits an only-when-moving effect only while the player moves", () => {
    const target = emitter({ only_when_moving: true });
    run(target, 1, false);
    expect(target.alive).toBe(0);
    run(target, 1, true);
    expect(target.alive).toBe(40);
  });

  it("replaces a dead particle by the last live one and keeps that one's state", () => {
    const target = oneParticle({ lifetime: 20, velocity: [0, 1, 0] }); // lives 1 s
    target.update(0.5, false, STILL);
    target.update(0.025, true, STILL); // a second particle, born now
    expect(target.alive).toBe(2);
    const velocityOfSecond = target.particleVelocity(1).clone();
    target.update(0.48, false, STILL); // the first one dies; the second moves into slot 0
    expect(target.alive).toBe(1);
    expect(target.particleAge(0)).toBeCloseTo(0.505, 5);
    expect(target.particleVelocity(0).toArray()).toEqual(velocityOfSecond.toArray());
  });

  it("is born at the anchor's point in world space, offset x and z negated, flying at 320 units per block/tick", () => {
    const body = new Group();
    body.position.set(0, 8, 0);
    const anchor = new Group();
    anchor.position.set(0, 6, 0);
    anchor.scale.setScalar(16);
    body.add(anchor);
    const target = emitter(
      { offset: [1, 0.5, 0.25], velocity: [0.1, 0.2, 0.05], spread: 0.01, rate: 40, only_when_moving: true },
      anchor,
      () => 1, // the most positive jitter
    );
    target.update(0.025, true, STILL);
    const velocity = target.particleVelocity(0);
    expect(velocity.x).toBeCloseTo(32 + 3.2);
    expect(velocity.y).toBeCloseTo(64 + 3.2);
    expect(velocity.z).toBeCloseTo(-16 + 3.2);
    // Birth point (-16, 22, -4), then one frame of flight and of trail drift (28 units/s backwards).
    const position = target.particlePosition(0);
    expect(position.x).toBeCloseTo(-16 + 35.2 * 0.025);
    expect(position.y).toBeCloseTo(22 + 67.2 * 0.025);
    expect(position.z).toBeCloseTo(-4 + (-12.8 - 28) * 0.025);
  });

  it("pulls particles down by gravity x 6400 units/s² and fades their colour to black", () => {
    const target = oneParticle({ gravity: 0.01, colour: "#ff8000", lifetime: 20 });
    const before = target.particlePosition(0).clone();
    const vy = target.particleVelocity(0).y;
    target.update(0.475, false, STILL); // age 0.5 s of 1 s
    expect(target.particleVelocity(0).y).toBeCloseTo(vy - 64 * 0.475);
    expect(target.particlePosition(0).y).toBeCloseTo(before.y + (vy - 64 * 0.475) * 0.475);
    const colours = target.points.geometry.getAttribute("color");
    expect([colours.getX(0), colours.getY(0), colours.getZ(0)].map((c) => Math.round(c * 1000) / 1000)).toEqual([
      0.5, 0.251, 0,
    ]);
  });

  it.each([
    { type: "flame", size: 1.8 },
    { type: "sparkle", size: 1.4 },
    { type: null, size: 1.4 },
  ])("draws $type particles at point size $size, additively and never culled", ({ type, size }) => {
    const target = emitter({ type });
    expect(target.points.material.size).toBe(size);
    expect(target.points.material.depthWrite).toBe(false);
    expect(target.points.frustumCulled).toBe(false);
  });
});

import { AnimationClip, Group, Mesh, MeshBasicMaterial, BoxGeometry, NumberKeyframeTrack, Texture } from "three";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { capeFrames, frameAt } from "./animatedCape";
import type { Cosmetic } from "./cosmetic";
import { chooseClip, CosmeticRig, namePrefix, type LoadedModel, type RigLoaders } from "./CosmeticRig";
import { PlayerViewer } from "./PlayerViewer";

function viewer(): PlayerViewer {
  return new PlayerViewer({
    canvas: document.createElement("canvas"),
    width: 100,
    height: 100,
    renderChain: () => ({ setSize() {}, render() {}, restoreClearColor() {}, dispose() {} }),
  });
}

/** A model whose top-level nodes carry these names, each a small mesh. */
function model(names: string[], animations: AnimationClip[] = []): LoadedModel {
  const scene = new Group();
  for (const name of names) {
    const node = new Mesh(new BoxGeometry(), new MeshBasicMaterial());
    node.name = name;
    scene.add(node);
  }
  return { scene, animations };
}

interface Deferred<T> {
  promise: Promise<T>;
  resolve(value: T): void;
  reject(error: unknown): void;
}

function deferred<T>(): Deferred<T> {
  let resolve!: (value: T) => void;
  let reject!: (error: unknown) => void;
  const promise = new Promise<T>((yes, no) => {
    resolve = yes;
    reject = no;
  });
  return { promise, resolve, reject };
}

/** Loaders that answer each model address from a table of pending loads. */
function loaders(models: Record<string, Promise<LoadedModel>>): RigLoaders & { requested: string[] } {
  const requested: string[] = [];
  return {
    requested,
    loadModel(url) {
      requested.push(url);
      return models[url] ?? Promise.reject(new Error(`no model at ${url}`));
    },
    loadTexture: async () => new Texture(),
    loadImage: () => Promise.reject(new Error("no images here")),
  };
}

function cosmetic(id: string, fields: Partial<Cosmetic> = {}): Cosmetic {
  return { id, kind: "hat", model_url: `https://cdn.example/${id}.glb`, ...fields };
}

beforeEach(() => {
  vi.stubGlobal("requestAnimationFrame", () => 1);
  vi.stubGlobal("cancelAnimationFrame", () => {});
});

afterEach(() => {
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

describe("CosmeticRig attaching", () => {
  it("puts each top-level node in the anchor its name gives, anything else on the body", async () => {
    const v = viewer();
    const parts = loaders({
      "https://cdn.example/wings.glb": Promise.resolve(model(["hat", "head", "left_arm", "back", "Right_Arm"])),
    });
    const rig = new CosmeticRig(v, parts);
    await rig.sync([cosmetic("wings", { model_url: "http://cdn.example/wings.glb", render: { scale: 2 } })]);

    expect(parts.requested).toEqual(["https://cdn.example/wings.glb"]);
    const skin = v.playerObject.skin;
    const nodeParent = (name: string) => v.playerObject.getObjectByName(`wings__${name}`)?.parent;
    expect(nodeParent("hat")?.name).toBe("anchor:body");
    expect(nodeParent("Right_Arm")?.name).toBe("anchor:body");
    expect(nodeParent("head")?.name).toBe("anchor:head");
    expect(nodeParent("left_arm")?.parent).toBe(skin.leftArm);
    const back = nodeParent("back")!;
    expect([back.parent, back.position.toArray(), back.scale.x]).toEqual([skin.body, [0, 6, -2], 32]);
    expect(nodeParent("hat")!.position.toArray()).toEqual([0, 6, 0]);
  });

  it("gives every mesh one shared material: unlit for glowing cosmetics", async () => {
    const v = viewer();
    const rig = new CosmeticRig(
      v,
      loaders({ "https://cdn.example/halo.glb": Promise.resolve(model(["head", "body"])) }),
    );
    await rig.sync([cosmetic("halo", { render: { glow: true } })]);
    const a = v.playerObject.getObjectByName("halo__head") as Mesh;
    const b = v.playerObject.getObjectByName("halo__body") as Mesh;
    expect(a.material).toBe(b.material);
    expect((a.material as MeshBasicMaterial).type).toBe("MeshBasicMaterial");
    expect((a.material as MeshBasicMaterial).alphaTest).toBe(0.1);
  });

  it.each([
    { id: "cape.2024/gold", prefix: "cape_2024_gold__" },
    { id: "plain_id9", prefix: "plain_id9__" },
  ])("prefixes node and clip names of $id with $prefix", async ({ id, prefix }) => {
    expect(namePrefix(id)).toBe(prefix);
    const clip = new AnimationClip("idle", 1, [new NumberKeyframeTrack("head.position[y]", [0, 1], [0, 1])]);
    const v = viewer();
    const url = `https://cdn.example/${id}.glb`;
    const rig = new CosmeticRig(v, loaders({ [url]: Promise.resolve(model(["head"], [clip])) }));
    await rig.sync([cosmetic(id)]);
    expect(v.playerObject.getObjectByName(`${prefix}head`)).toBeDefined();
    expect(clip.tracks[0]!.name).toBe(`${prefix}head.position[y]`);
  });

  it("hangs particle effects on their anchors, unknown anchors on the body, without any model", async () => {
    const v = viewer();
    const rig = new CosmeticRig(v, loaders({}));
    await rig.sync([
      cosmetic("aura", {
        model_url: null,
        render: { effects: [{ rate: 10, lifetime: 20, anchor: "tail" }, { rate: 10, lifetime: 20, anchor: "head" }] },
      }),
    ]);
    const anchors = rig.anchorsOf("aura")!;
    expect([...anchors.keys()]).toEqual(["body", "head"]);
    expect(anchors.get("body")!.scale.x).toBe(16);
    const emitters = rig.emittersOf("aura");
    expect(emitters.map((e) => e.points.parent)).toEqual([v.scene, v.scene]);

    rig.tick(5, 0); // a long pause counts as 0.1 s
    expect(emitters[0]!.alive).toBe(1);
    rig.dispose();
    expect(emitters[0]!.points.parent).toBeNull();
    expect(anchors.get("head")!.parent).toBeNull();
  });
});

describe("CosmeticRig.sync", () => {
  it("loads in order, skips a failing cosmetic with a warning and detaches the ones no longer listed", async () => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    const v = viewer();
    const parts = loaders({
      "https://cdn.example/a.glb": Promise.resolve(model(["head"])),
      "https://cdn.example/c.glb": Promise.resolve(model(["body"])),
    });
    const rig = new CosmeticRig(v, parts);
    await rig.sync([cosmetic("a"), cosmetic("b"), cosmetic("c")]);
    expect(parts.requested).toEqual(["a", "b", "c"].map((id) => `https://cdn.example/${id}.glb`));
    expect(rig.attachedIds()).toEqual(["a", "c"]);
    expect(warn).toHaveBeenCalledWith("cosmetic preview failed", "b", expect.any(Error));

    await rig.sync([cosmetic("c")]);
    expect(rig.attachedIds()).toEqual(["c"]);
    expect(v.playerObject.getObjectByName("a__head")).toBeUndefined();
    expect(parts.requested).toHaveLength(3);
  });

  it("drops a load that finishes after the rig was disposed", async () => {
    const v = viewer();
    const pending = deferred<LoadedModel>();
    const rig = new CosmeticRig(v, loaders({ "https://cdn.example/late.glb": pending.promise }));
    const done = rig.sync([cosmetic("late")]);
    rig.dispose();
    pending.resolve(model(["head"]));
    await done;
    expect(rig.attachedIds()).toEqual([]);
    expect(v.playerObject.getObjectByName("late__head")?.parent ?? null).toBeNull();
  });

  it("drops a load that a later sync no longer wants", async () => {
    const v = viewer();
    const pending = deferred<LoadedModel>();
    const rig = new CosmeticRig(
      v,
      loaders({
        "https://cdn.example/old.glb": pending.promise,
        "https://cdn.example/new.glb": Promise.resolve(model(["body"])),
      }),
    );
    const first = rig.sync([cosmetic("old")]);
    await rig.sync([cosmetic("new")]);
    pending.resolve(model(["head"]));
    await first;
    expect(rig.attachedIds()).toEqual(["new"]);
  });
});

describe("clips and animated capes", () => {
  it.each([
    { clips: ["idle", "walk"], moving: true, clip: "walk" },
    { clips: ["idle", "walk"], moving: false, clip: "idle" },
    { clips: ["idle"], moving: true, clip: "idle" },
    { clips: ["walk"], moving: false, clip: null },
    { clips: ["spin"], moving: true, clip: null },
  ])("plays $clip from $clips while moving=$moving", ({ clips, moving, clip }) => {
    expect(chooseClip(new Map(clips.map((name) => [name, null])), moving)).toBe(clip);
  });

  it.each([
    { label: "64 x 320 without a frame count", size: [64, 320], render: {}, count: 10, durations: [100] },
    { label: "an explicit count", size: [64, 320], render: { frameCount: 4 }, count: 4, durations: [100] },
    { label: "a count above 64", size: [64, 320], render: { frameCount: 100 }, count: 64, durations: [100] },
    { label: "an image shorter than a frame", size: [64, 16], render: {}, count: 1, durations: [100] },
    {
      label: "per-frame durations of the right length",
      size: [64, 96],
      render: { framesMs: [50, 60, 70] },
      count: 3,
      durations: [50, 60, 70],
    },
    {
      label: "per-frame durations of the wrong length",
      size: [64, 96],
      render: { framesMs: [50, 60], frameMs: 80 },
      count: 3,
      durations: [80],
    },
  ])("cuts $label", ({ size: [width, height], render, count, durations }) => {
    const frames = capeFrames(width!, height!, { frameCount: null, framesMs: null, frameMs: null, ...render });
    expect([frames.frameWidth, frames.frameHeight, frames.frameCount]).toEqual([64, 32, count]);
    const expected = durations.length === count ? durations : new Array(count).fill(durations[0]);
    expect(frames.durations).toEqual(expected);
    expect(frames.total).toBe(expected.reduce((a: number, b: number) => a + b, 0));
  });

  it.each([
    { now: 0, frame: 0 },
    { now: 49, frame: 0 },
    { now: 50, frame: 1 },
    { now: 109, frame: 1 },
    { now: 110, frame: 2 },
    { now: 179, frame: 2 },
    { now: 180, frame: 0 },
    { now: 180 * 1000 + 55, frame: 1 },
  ])("shows frame $frame at $now ms", ({ now, frame }) => {
    expect(frameAt(now, { durations: [50, 60, 70], total: 180 })).toBe(frame);
  });

  it("shows the first frame of a cape whose frames take no time", () => {
    expect(frameAt(1234, { durations: [0, 0], total: 0 })).toBe(0);
  });

  it.each([
    { label: "no cosmetic", back: null },
    { label: "a plain cape", back: { id: "c", kind: "cape", asset_url: "https://cdn.example/c.png" } },
    { label: "an animated cape without an image", back: { id: "c", kind: "animated_cape" } },
  ])("refuses $label as an animated cape without loading anything", async ({ back }) => {
    const parts = loaders({});
    const loadImage = vi.spyOn(parts, "loadImage");
    const rig = new CosmeticRig(viewer(), parts);
    expect(await rig.setAnimatedCape(back, "cape")).toBe(false);
    expect(loadImage).not.toHaveBeenCalled();
  });

  it("takes an animated cape whose image fails to load by rejecting, so the caller can fall back", async () => {
    const rig = new CosmeticRig(viewer(), loaders({}));
    await expect(
      rig.setAnimatedCape({ id: "a", kind: "animated_cape", texture_url: "https://cdn.example/a.png" }, "elytra"),
    ).rejects.toThrow();
  });
});

import {
  AnimationMixer,
  DoubleSide,
  Group,
  MeshBasicMaterial,
  MeshStandardMaterial,
  NearestFilter,
  SRGBColorSpace,
  TextureLoader,
  Vector3,
  type AnimationAction,
  type AnimationClip,
  type BufferGeometry,
  type Material,
  type Mesh,
  type Object3D,
  type Texture,
} from "three";
import { GLTFLoader } from "three/examples/jsm/loaders/GLTFLoader.js";
import { capeFrames, frameAt, type CapeFrames } from "./animatedCape";
import { anchorName, forceHttps, readRender, type AnchorName, type Cosmetic } from "./cosmetic";
import { loadImage, readableContext } from "./images";
import type { BackEquipment } from "./models";
import { ParticleEmitter } from "./ParticleEmitter";
import type { PlayerViewer } from "./PlayerViewer";

const UNITS_PER_BLOCK = 16;
const CLIP_FADE_SECONDS = 0.2;
const MAX_FRAME_SECONDS = 0.1;
const COSMETIC_ALPHA_TEST = 0.1;

/** Where each anchor sits on the player model, in model units within its body part. */
const ANCHOR_OFFSETS: Record<AnchorName, [number, number, number]> = {
  head: [0, 0, 0],
  body: [0, 6, 0],
  back: [0, 6, -2],
  left_arm: [0, 0, 0],
  right_arm: [0, 0, 0],
};

export interface LoadedModel {
  scene: Object3D;
  animations: AnimationClip[];
}

/** How the rig fetches what cosmetics are made of. */
export interface RigLoaders {
  loadModel(url: string): Promise<LoadedModel>;
  loadTexture(url: string): Promise<Texture>;
  loadImage(url: string): Promise<HTMLImageElement>;
}

export const browserLoaders: RigLoaders = {
  loadModel(url) {
    const loader = new GLTFLoader();
    loader.setCrossOrigin("anonymous");
    return loader.loadAsync(url);
  },
  loadTexture(url) {
    const loader = new TextureLoader();
    loader.setCrossOrigin("anonymous");
    return loader.loadAsync(url);
  },
  async loadImage(url) {
    const image = await loadImage(url);
    await image.decode();
    return image;
  },
};

/** Keeps node and clip names of several cosmetics apart under the one player. */
export function namePrefix(id: string): string {
  return `${id.replace(/[^A-Za-z0-9_]/g, "_")}__`;
}

/** The clip a cosmetic plays: its walk while the player moves (else its idle), its idle at rest. */
export function chooseClip(clips: ReadonlyMap<string, unknown>, moving: boolean): string | null {
  if (moving && clips.has("walk")) return "walk";
  return clips.has("idle") ? "idle" : null;
}

interface AttachedCosmetic {
  anchors: Map<AnchorName, Group>;
  mixer: AnimationMixer | null;
  clips: Map<string, AnimationClip>;
  playing: { name: string; action: AnimationAction } | null;
  emitters: ParticleEmitter[];
  resources: { dispose(): void }[];
}

interface AnimatedCape {
  image: HTMLImageElement;
  frames: CapeFrames;
  shown: number;
}

function pixelTexture(texture: Texture): Texture {
  texture.magFilter = NearestFilter;
  texture.minFilter = NearestFilter;
  texture.generateMipmaps = false;
  texture.colorSpace = SRGBColorSpace;
  texture.flipY = false;
  texture.needsUpdate = true;
  return texture;
}

/** Cosmetic models, their clips and particles on a viewer's player, and an animated cape. */
export class CosmeticRig {
  private readonly attached = new Map<string, AttachedCosmetic>();
  private readonly loading = new Set<string>();
  private wanted = new Set<string>();
  private moving = false;
  private capeToken = 0;
  private animatedCape: AnimatedCape | null = null;
  private frameRequest: number | null = null;
  private lastFrameTime = performance.now();
  private readonly trail = new Vector3();

  constructor(
    private readonly viewer: PlayerViewer,
    private readonly loaders: RigLoaders = browserLoaders,
  ) {
    this.frameRequest = requestAnimationFrame(this.frame);
  }

  /** Shows exactly these cosmetics, loading the new ones one after the other. */
  async sync(cosmetics: readonly Cosmetic[]): Promise<void> {
    this.wanted = new Set(cosmetics.map((cosmetic) => cosmetic.id));
    this.detachUnwanted();
    for (const cosmetic of cosmetics) {
      const id = cosmetic.id;
      if (this.attached.has(id) || this.loading.has(id)) continue;
      this.loading.add(id);
      try {
        const entry = await this.attach(cosmetic);
        // Disposal clears the marks; a later sync may also have dropped this one meanwhile.
        if (this.viewer.disposed || !this.loading.has(id) || !this.wanted.has(id)) {
          this.release(entry);
        } else {
          this.attached.set(id, entry);
          this.play(entry);
        }
      } catch (error) {
        console.warn("cosmetic preview failed", id, error);
      } finally {
        this.loading.delete(id);
      }
    }
    this.detachUnwanted();
  }

  /** Walk clips while the player moves, idle clips while it stands. */
  setMoving(moving: boolean): void {
    this.moving = moving;
    for (const entry of this.attached.values()) this.play(entry);
  }

  /** Ids of the cosmetics now on the player. */
  attachedIds(): string[] {
    return [...this.attached.keys()];
  }

  /** The anchor groups of an attached cosmetic, by anchor name. */
  anchorsOf(id: string): ReadonlyMap<AnchorName, Group> | undefined {
    return this.attached.get(id)?.anchors;
  }

  emittersOf(id: string): readonly ParticleEmitter[] {
    return this.attached.get(id)?.emitters ?? [];
  }

  /**
   * Shows an animated cape on the back (as cape or elytra), or drops the current one. Answers
   * false when the cosmetic is no animated cape or has no image; a failed load rejects.
   */
  async setAnimatedCape(cosmetic: Cosmetic | null, backEquipment: BackEquipment = "cape"): Promise<boolean> {
    const token = ++this.capeToken;
    this.animatedCape = null;
    if (!cosmetic || cosmetic.kind !== "animated_cape") return false;
    const address = cosmetic.texture_url || cosmetic.asset_url;
    if (!address) return false;

    const image = await this.loaders.loadImage(forceHttps(address));
    if (token !== this.capeToken || this.viewer.disposed) return true;

    const width = image.naturalWidth || image.width;
    const height = image.naturalHeight || image.height;
    const frames = capeFrames(width, height, readRender(cosmetic.render));
    const first = document.createElement("canvas");
    first.width = frames.frameWidth;
    first.height = frames.frameHeight;
    readableContext(first).drawImage(image, 0, 0);
    await this.viewer.loadCape(first, { backEquipment });
    if (token !== this.capeToken || this.viewer.disposed) return true;
    this.animatedCape = { image, frames, shown: 0 };
    return true;
  }

  /** One frame: clips, particles and the animated cape. `delta` in seconds, `now` in wall-clock ms. */
  tick(delta: number, now: number): void {
    if (this.viewer.disposed) return;
    const dt = Math.min(MAX_FRAME_SECONDS, Math.max(0, delta));
    for (const entry of this.attached.values()) entry.mixer?.update(dt);

    // Behind the player as it is posed, whatever the turntable's angle.
    this.trail.set(0, 0, -1).applyEuler(this.viewer.playerObject.rotation);
    for (const entry of this.attached.values()) {
      for (const emitter of entry.emitters) emitter.update(dt, this.moving, this.trail);
    }

    this.stepAnimatedCape(now);
  }

  dispose(): void {
    if (this.frameRequest !== null) cancelAnimationFrame(this.frameRequest);
    this.frameRequest = null;
    this.capeToken++;
    this.animatedCape = null;
    for (const id of [...this.attached.keys()]) this.detach(id);
    this.loading.clear();
  }

  private readonly frame = () => {
    const now = performance.now();
    const delta = (now - this.lastFrameTime) / 1000;
    this.lastFrameTime = now;
    this.tick(delta, Date.now());
    this.frameRequest = requestAnimationFrame(this.frame);
  };

  private stepAnimatedCape(now: number): void {
    const cape = this.animatedCape;
    const texture = this.viewer.capeTexture;
    if (!cape || !texture) return;
    const frame = frameAt(now, cape.frames);
    if (frame === cape.shown) return;
    cape.shown = frame;
    const { frameWidth, frameHeight } = cape.frames;
    const canvas = this.viewer.capeCanvas;
    const context = readableContext(canvas);
    context.clearRect(0, 0, canvas.width, canvas.height);
    context.drawImage(cape.image, 0, frame * frameHeight, frameWidth, frameHeight, 0, 0, frameWidth, frameHeight);
    texture.needsUpdate = true;
  }

  private detachUnwanted(): void {
    for (const id of [...this.attached.keys()]) if (!this.wanted.has(id)) this.detach(id);
  }

  private detach(id: string): void {
    const entry = this.attached.get(id);
    if (!entry) return;
    this.attached.delete(id);
    this.release(entry);
  }

  private release(entry: AttachedCosmetic): void {
    entry.mixer?.stopAllAction();
    entry.mixer?.uncacheRoot(this.viewer.playerObject);
    for (const group of entry.anchors.values()) group.removeFromParent();
    for (const emitter of entry.emitters) emitter.dispose();
    for (const resource of entry.resources) resource.dispose();
  }

  private anchorParent(name: AnchorName): Object3D {
    const skin = this.viewer.playerObject.skin;
    switch (name) {
      case "head":
        return skin.head;
      case "left_arm":
        return skin.leftArm;
      case "right_arm":
        return skin.rightArm;
      default:
        return skin.body;
    }
  }

  private anchorGroup(entry: AttachedCosmetic, name: AnchorName, scale: number): Group {
    let group = entry.anchors.get(name);
    if (!group) {
      group = new Group();
      group.name = `anchor:${name}`;
      group.position.set(...ANCHOR_OFFSETS[name]);
      group.scale.setScalar(scale);
      this.anchorParent(name).add(group);
      entry.anchors.set(name, group);
    }
    return group;
  }

  private async attach(cosmetic: Cosmetic): Promise<AttachedCosmetic> {
    const render = readRender(cosmetic.render);
    const entry: AttachedCosmetic = {
      anchors: new Map(),
      mixer: null,
      clips: new Map(),
      playing: null,
      emitters: [],
      resources: [],
    };

    if (cosmetic.model_url) {
      const texture = (url: string | null | undefined) =>
        url ? this.loaders.loadTexture(forceHttps(url)).then(pixelTexture) : Promise.resolve(null);
      const [model, map, emissiveMap] = await Promise.all([
        this.loaders.loadModel(forceHttps(cosmetic.model_url)),
        texture(cosmetic.texture_url),
        texture(cosmetic.emissive_url),
      ]);
      if (map) entry.resources.push(map);
      if (emissiveMap) entry.resources.push(emissiveMap);

      const material: Material = render.glow
        ? new MeshBasicMaterial({ map, alphaTest: COSMETIC_ALPHA_TEST, side: DoubleSide })
        : new MeshStandardMaterial({
            map,
            emissiveMap,
            emissive: emissiveMap ? 0xffffff : 0x000000,
            roughness: 1,
            metalness: 0,
            alphaTest: COSMETIC_ALPHA_TEST,
            side: DoubleSide,
          });
      entry.resources.push(material);

      const prefix = namePrefix(cosmetic.id);
      const topLevel = [...model.scene.children];
      const ownNames = new Map(topLevel.map((node) => [node, node.name]));
      model.scene.traverse((node) => {
        node.name = prefix + node.name;
        const mesh = node as Mesh;
        if (!mesh.isMesh) return;
        const own = Array.isArray(mesh.material) ? mesh.material : [mesh.material];
        for (const old of own) old.dispose();
        mesh.material = material;
        entry.resources.push(mesh.geometry as BufferGeometry);
      });

      const scale = UNITS_PER_BLOCK * render.scale;
      for (const node of topLevel) {
        this.anchorGroup(entry, anchorName(ownNames.get(node)), scale).add(node);
      }

      if (model.animations.length > 0) {
        entry.mixer = new AnimationMixer(this.viewer.playerObject);
        for (const clip of model.animations) {
          for (const track of clip.tracks) track.name = prefix + track.name;
          entry.clips.set(clip.name, clip);
        }
      }
    }

    for (const effect of render.effects) {
      const emitter = new ParticleEmitter(effect, this.anchorGroup(entry, effect.anchor, UNITS_PER_BLOCK));
      this.viewer.scene.add(emitter.points);
      entry.emitters.push(emitter);
    }
    return entry;
  }

  private play(entry: AttachedCosmetic): void {
    const name = chooseClip(entry.clips, this.moving);
    if (name === (entry.playing?.name ?? null) || !entry.mixer) return;
    entry.playing?.action.fadeOut(CLIP_FADE_SECONDS);
    if (name === null) {
      entry.playing = null;
      return;
    }
    const action = entry.mixer.clipAction(entry.clips.get(name)!);
    action.reset().fadeIn(CLIP_FADE_SECONDS).play();
    entry.playing = { name, action };
  }
}

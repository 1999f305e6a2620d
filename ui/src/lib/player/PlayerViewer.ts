import {
  AmbientLight,
  CanvasTexture,
  Group,
  NearestFilter,
  PerspectiveCamera,
  PointLight,
  Scene,
} from "three";
import { OrbitControls } from "three/examples/jsm/controls/OrbitControls.js";
import type { PlayerAnimation } from "./animations";
import { drawPixels, loadImage, toPixels, type ImageSource } from "./images";
import { PlayerModel, type BackEquipment } from "./models";
import { webglRenderChain, type RenderChain, type RenderChainFactory } from "./renderChain";
import { detectModelType, normalizeCape, normalizeSkin, type SkinModelOption } from "./skin";

const DEFAULT_ZOOM = 0.9;
const DEFAULT_FOV = 50;
const MIN_CAMERA_DISTANCE = 10;
const MAX_CAMERA_DISTANCE = 256;
const AMBIENT_INTENSITY = 3;
const CAMERA_LIGHT_INTENSITY = 0.6;

/**
 * How far the camera stands from the model's centre so that the whole character fits the view:
 * half the model's height over the tangent of half the field of view, plus half its depth.
 */
export function cameraDistance(zoom: number, fov: number): number {
  const distance = 4.5 + 16.5 / Math.tan((fov / 180) * Math.PI / 2) / zoom;
  return Math.min(MAX_CAMERA_DISTANCE, Math.max(MIN_CAMERA_DISTANCE, distance));
}

export interface PlayerViewerOptions {
  canvas: HTMLCanvasElement;
  width: number;
  height: number;
  zoom?: number;
  fov?: number;
  /** The graphics side; WebGL unless a caller brings its own. */
  renderChain?: RenderChainFactory;
}

export interface SkinLoadOptions {
  model?: SkinModelOption;
}

export interface CapeLoadOptions {
  backEquipment?: BackEquipment;
}

function pixelTexture(canvas: HTMLCanvasElement): CanvasTexture {
  const texture = new CanvasTexture(canvas);
  // Skin pixels stay sharp at every distance.
  texture.magFilter = NearestFilter;
  texture.minFilter = NearestFilter;
  texture.generateMipmaps = false;
  return texture;
}

/** One rendered Minecraft character on a canvas, with its skin, cape or elytra, animation and camera. */
export class PlayerViewer {
  readonly canvas: HTMLCanvasElement;
  readonly scene = new Scene();
  readonly camera: PerspectiveCamera;
  readonly controls: OrbitControls;
  readonly playerObject = new PlayerModel();
  readonly playerWrapper = new Group();
  readonly ambientLight = new AmbientLight(0xffffff, AMBIENT_INTENSITY);
  readonly cameraLight = new PointLight(0xffffff, CAMERA_LIGHT_INTENSITY);
  readonly skinCanvas: HTMLCanvasElement;
  readonly capeCanvas: HTMLCanvasElement;

  autoRotate = false;
  /** Radians per second. */
  autoRotateSpeed = 1;
  isUserRotating = false;
  disposed = false;

  private readonly chain: RenderChain;
  private skinTexture: CanvasTexture | null = null;
  private capeTextureValue: CanvasTexture | null = null;
  private zoomValue: number;
  private animationValue: PlayerAnimation | null = null;
  private width: number;
  private height: number;
  private lastFrameTime = 0;
  private frameRequest: number | null = null;
  // A later load wins over an earlier one that finishes after it.
  private skinRequest = 0;
  private capeRequest = 0;
  private resolutionQuery: MediaQueryList | null = null;
  private readonly cleanups: (() => void)[] = [];

  constructor(options: PlayerViewerOptions) {
    this.canvas = options.canvas;
    this.width = options.width;
    this.height = options.height;
    this.zoomValue = options.zoom ?? DEFAULT_ZOOM;

    this.camera = new PerspectiveCamera(options.fov ?? DEFAULT_FOV, this.aspect());
    this.camera.add(this.cameraLight);
    this.scene.add(this.camera, this.ambientLight);
    this.playerWrapper.add(this.playerObject);
    this.scene.add(this.playerWrapper);

    // Fails here, before anything else is set up, when the browser has no WebGL.
    this.chain = (options.renderChain ?? webglRenderChain)(this.canvas, this.scene, this.camera);

    this.skinCanvas = document.createElement("canvas");
    this.capeCanvas = document.createElement("canvas");
    this.playerObject.skin.visible = false;
    this.playerObject.backEquipment = null;

    this.controls = new OrbitControls(this.camera, this.canvas);
    this.controls.enablePan = false;
    this.controls.minDistance = MIN_CAMERA_DISTANCE;
    this.controls.maxDistance = MAX_CAMERA_DISTANCE;
    this.resetCameraPose();

    this.setSize(this.width, this.height);
    this.listen();
    this.startLoop();
  }

  get zoom(): number {
    return this.zoomValue;
  }

  set zoom(value: number) {
    this.zoomValue = value;
    this.applyCameraDistance();
  }

  get fov(): number {
    return this.camera.fov;
  }

  set fov(value: number) {
    this.camera.fov = value;
    this.camera.updateProjectionMatrix();
    this.applyCameraDistance();
  }

  get animation(): PlayerAnimation | null {
    return this.animationValue;
  }

  set animation(value: PlayerAnimation | null) {
    if (value === this.animationValue) return;
    const player = this.playerObject;
    player.resetJoints();
    player.position.set(0, 0, 0);
    // Upright again; the facing about Y belongs to the owner of the viewer, not to the animation.
    player.rotation.x = 0;
    player.rotation.z = 0;
    this.lastFrameTime = performance.now();
    if (value) value.progress = 0;
    this.animationValue = value;
  }

  /** The texture that the cape and the elytra share, while a cape is loaded. */
  get capeTexture(): CanvasTexture | null {
    return this.capeTextureValue;
  }

  /** Shows a skin; none hides the character. An address answers once it is loaded and shown. */
  async loadSkin(source: ImageSource | string | null | undefined, options: SkinLoadOptions = {}): Promise<void> {
    const request = ++this.skinRequest;
    if (source === null || source === undefined) {
      this.playerObject.skin.visible = false;
      this.replaceSkinTexture(null);
      return;
    }
    const image = typeof source === "string" ? await loadImage(source) : source;
    if (request !== this.skinRequest || this.disposed) return;

    const skin = normalizeSkin(toPixels(image));
    drawPixels(this.skinCanvas, skin);
    const model = options.model ?? "auto-detect";
    this.replaceSkinTexture(pixelTexture(this.skinCanvas));
    this.playerObject.skin.modelType = model === "auto-detect" ? detectModelType(skin) : model;
    this.playerObject.skin.visible = true;
  }

  /** Shows a cape as the cape or as the elytra; none hides both. */
  async loadCape(source: ImageSource | string | null | undefined, options: CapeLoadOptions = {}): Promise<void> {
    const request = ++this.capeRequest;
    if (source === null || source === undefined) {
      this.playerObject.backEquipment = null;
      this.replaceCapeTexture(null);
      return;
    }
    const image = typeof source === "string" ? await loadImage(source) : source;
    if (request !== this.capeRequest || this.disposed) return;

    drawPixels(this.capeCanvas, normalizeCape(toPixels(image)));
    this.replaceCapeTexture(pixelTexture(this.capeCanvas));
    this.playerObject.backEquipment = options.backEquipment ?? "cape";
  }

  setSize(width: number, height: number): void {
    this.width = width;
    this.height = height;
    this.camera.aspect = this.aspect();
    this.camera.updateProjectionMatrix();
    this.chain.setSize(width, height, window.devicePixelRatio || 1);
  }

  /** Puts the camera back in front of the character, at the distance for the zoom and field of view. */
  resetCameraPose(): void {
    this.camera.position.set(0, 0, 1);
    this.camera.rotation.set(0, 0, 0);
    this.applyCameraDistance();
  }

  /** One frame: the animation, the turntable, the controls and the picture. */
  advance(delta: number): void {
    this.animationValue?.update(this.playerObject, delta);
    if (this.autoRotate && !this.isUserRotating) this.playerWrapper.rotation.y += delta * this.autoRotateSpeed;
    this.controls.update();
    this.chain.render();
  }

  dispose(): void {
    if (this.disposed) return;
    this.disposed = true;
    for (const cleanup of this.cleanups.splice(0)) cleanup();
    this.stopLoop();
    this.controls.dispose();
    this.chain.dispose();
    this.replaceSkinTexture(null);
    this.replaceCapeTexture(null);
    this.playerObject.dispose();
  }

  private aspect(): number {
    return this.height > 0 ? this.width / this.height : 1;
  }

  private applyCameraDistance(): void {
    const distance = cameraDistance(this.zoomValue, this.camera.fov);
    const direction = this.camera.position.clone();
    if (direction.lengthSq() === 0) direction.set(0, 0, 1);
    this.camera.position.copy(direction.setLength(distance));
  }

  private replaceSkinTexture(texture: CanvasTexture | null): void {
    this.skinTexture?.dispose();
    this.skinTexture = texture;
    this.playerObject.skin.map = texture;
  }

  private replaceCapeTexture(texture: CanvasTexture | null): void {
    this.capeTextureValue?.dispose();
    this.capeTextureValue = texture;
    this.playerObject.cape.map = texture;
    this.playerObject.elytra.map = texture;
  }

  private on<K extends keyof HTMLElementEventMap>(type: K, handler: (event: HTMLElementEventMap[K]) => void): void {
    this.canvas.addEventListener(type, handler);
    this.cleanups.push(() => this.canvas.removeEventListener(type, handler));
  }

  private listen(): void {
    this.on("mousedown", () => (this.isUserRotating = true));
    this.on("mouseup", () => (this.isUserRotating = false));
    this.on("touchmove", (event) => (this.isUserRotating = event.touches.length === 1));
    this.on("touchend", () => (this.isUserRotating = false));

    const lost = (event: Event) => {
      event.preventDefault();
      this.stopLoop();
    };
    const restored = () => {
      this.chain.restoreClearColor();
      if (!this.disposed) this.startLoop();
    };
    this.canvas.addEventListener("webglcontextlost", lost);
    this.canvas.addEventListener("webglcontextrestored", restored);
    this.cleanups.push(() => {
      this.canvas.removeEventListener("webglcontextlost", lost);
      this.canvas.removeEventListener("webglcontextrestored", restored);
    });

    this.watchPixelRatio();
    this.cleanups.push(() => this.resolutionQuery?.removeEventListener("change", this.onResolutionChange));
  }

  // A media query on the current ratio fires once when the ratio changes (a move to another
  // screen, a zoom); it is then set up again for the new ratio.
  private readonly onResolutionChange = () => {
    this.resolutionQuery?.removeEventListener("change", this.onResolutionChange);
    if (this.disposed) return;
    this.setSize(this.width, this.height);
    this.watchPixelRatio();
  };

  private watchPixelRatio(): void {
    if (typeof window.matchMedia !== "function") return;
    this.resolutionQuery = window.matchMedia(`(resolution: ${window.devicePixelRatio || 1}dppx)`);
    this.resolutionQuery.addEventListener("change", this.onResolutionChange);
  }

  private readonly frame = () => {
    const now = performance.now();
    const delta = Math.max(0, now - this.lastFrameTime) / 1000;
    this.lastFrameTime = now;
    this.advance(delta);
    this.frameRequest = requestAnimationFrame(this.frame);
  };

  private startLoop(): void {
    if (this.frameRequest !== null) return;
    this.lastFrameTime = performance.now();
    this.frameRequest = requestAnimationFrame(this.frame);
  }

  private stopLoop(): void {
    if (this.frameRequest !== null) cancelAnimationFrame(this.frameRequest);
    this.frameRequest = null;
  }
}

import {
  BoxGeometry,
  DoubleSide,
  FrontSide,
  Group,
  Mesh,
  MeshStandardMaterial,
  type Material,
  type Texture,
} from "three";
import type { ModelType } from "./skin";
import { setBoxUVs } from "./uv";

const SKIN_TEXTURE_SIZE = 64;
const CAPE_TEXTURE_WIDTH = 64;
const CAPE_TEXTURE_HEIGHT = 32;
// Anything above zero: overlay pixels are either there or not, and a clear one must not hide the
// layer beneath it.
const OVERLAY_ALPHA_TEST = 0.00001;
const CAPE_TILT = (10.8 * Math.PI) / 180;
const WING_SPREAD = 0.2617994; // 15 degrees
const WING_TWIST = 0.01;

type Vec3 = [number, number, number];

function box(
  size: Vec3,
  uv: [number, number],
  textureBox: Vec3,
  textureWidth: number,
  textureHeight: number,
): BoxGeometry {
  const geometry = new BoxGeometry(...size);
  setBoxUVs(geometry, uv[0], uv[1], ...textureBox, textureWidth, textureHeight);
  return geometry;
}

function skinBox(size: Vec3, uv: [number, number], textureBox: Vec3): BoxGeometry {
  return box(size, uv, textureBox, SKIN_TEXTURE_SIZE, SKIN_TEXTURE_SIZE);
}

/** One part of the body: the skin's base layer and its overlay, turned about the part's pivot. */
export class BodyPart extends Group {
  readonly innerLayer: Mesh;
  readonly outerLayer: Mesh;

  constructor(
    name: string,
    inner: BoxGeometry,
    outer: BoxGeometry,
    innerMaterial: Material,
    outerMaterial: Material,
    private readonly jointPivot: Vec3,
  ) {
    super();
    this.name = name;
    this.innerLayer = new Mesh(inner, innerMaterial);
    this.innerLayer.name = "inner";
    this.outerLayer = new Mesh(outer, outerMaterial);
    this.outerLayer.name = "outer";
    this.add(this.innerLayer, this.outerLayer);
    this.position.set(...jointPivot);
  }

  resetJoint(): void {
    this.rotation.set(0, 0, 0);
    this.position.set(...this.jointPivot);
  }

  /** Places both boxes within the part. */
  placeBoxes(x: number, y: number, z: number): void {
    this.innerLayer.position.set(x, y, z);
    this.outerLayer.position.set(x, y, z);
  }
}

export class SkinModel extends Group {
  readonly head: BodyPart;
  readonly body: BodyPart;
  readonly rightArm: BodyPart;
  readonly leftArm: BodyPart;
  readonly rightLeg: BodyPart;
  readonly leftLeg: BodyPart;

  private readonly layer1Material: MeshStandardMaterial;
  private readonly layer2Material: MeshStandardMaterial;
  private readonly layer1Biased: MeshStandardMaterial;
  private readonly layer2Biased: MeshStandardMaterial;
  private slim = false;

  constructor() {
    super();
    this.layer1Material = new MeshStandardMaterial({ side: FrontSide });
    this.layer2Material = new MeshStandardMaterial({
      side: DoubleSide,
      transparent: true,
      alphaTest: OVERLAY_ALPHA_TEST,
    });
    // Limbs overlap the body at the joints; an offset keeps the coplanar faces from flickering.
    this.layer1Biased = this.layer1Material.clone();
    this.layer2Biased = this.layer2Material.clone();
    for (const material of [this.layer1Biased, this.layer2Biased]) {
      material.polygonOffset = true;
      material.polygonOffsetFactor = 1;
      material.polygonOffsetUnits = 1;
    }

    this.head = new BodyPart(
      "head",
      skinBox([8, 8, 8], [0, 0], [8, 8, 8]),
      skinBox([9, 9, 9], [32, 0], [8, 8, 8]),
      this.layer1Material,
      this.layer2Material,
      [0, 0, 0],
    );
    this.head.placeBoxes(0, 4, 0);

    this.body = new BodyPart(
      "body",
      skinBox([8, 12, 4], [16, 16], [8, 12, 4]),
      skinBox([8.5, 12.5, 4.5], [16, 32], [8, 12, 4]),
      this.layer1Material,
      this.layer2Material,
      [0, -6, 0],
    );

    this.rightArm = new BodyPart(
      "rightArm",
      new BoxGeometry(),
      new BoxGeometry(),
      this.layer1Biased,
      this.layer2Biased,
      [-5, -2, 0],
    );
    this.leftArm = new BodyPart(
      "leftArm",
      new BoxGeometry(),
      new BoxGeometry(),
      this.layer1Biased,
      this.layer2Biased,
      [5, -2, 0],
    );
    this.buildArms();

    this.rightLeg = new BodyPart(
      "rightLeg",
      skinBox([4, 12, 4], [0, 16], [4, 12, 4]),
      skinBox([4.5, 12.5, 4.5], [0, 32], [4, 12, 4]),
      this.layer1Biased,
      this.layer2Biased,
      [-1.9, -12, -0.1],
    );
    this.rightLeg.placeBoxes(0, -6, 0);
    this.leftLeg = new BodyPart(
      "leftLeg",
      skinBox([4, 12, 4], [16, 48], [4, 12, 4]),
      skinBox([4.5, 12.5, 4.5], [0, 48], [4, 12, 4]),
      this.layer1Biased,
      this.layer2Biased,
      [1.9, -12, -0.1],
    );
    this.leftLeg.placeBoxes(0, -6, 0);

    this.add(this.head, this.body, this.rightArm, this.leftArm, this.rightLeg, this.leftLeg);
  }

  get modelType(): ModelType {
    return this.slim ? "slim" : "default";
  }

  set modelType(value: ModelType) {
    const slim = value === "slim";
    if (slim === this.slim) return;
    this.slim = slim;
    this.buildArms();
  }

  get map(): Texture | null {
    return this.layer1Material.map;
  }

  set map(texture: Texture | null) {
    for (const material of this.materials()) {
      material.map = texture;
      material.needsUpdate = true;
    }
  }

  resetJoints(): void {
    for (const part of this.parts()) part.resetJoint();
  }

  parts(): BodyPart[] {
    return [this.head, this.body, this.rightArm, this.leftArm, this.rightLeg, this.leftLeg];
  }

  override dispose(): void {
    super.dispose();
    for (const part of this.parts()) {
      part.innerLayer.geometry.dispose();
      part.outerLayer.geometry.dispose();
    }
    for (const material of this.materials()) material.dispose();
  }

  private materials(): MeshStandardMaterial[] {
    return [this.layer1Material, this.layer2Material, this.layer1Biased, this.layer2Biased];
  }

  private buildArms(): void {
    const width = this.slim ? 3 : 4;
    const outerWidth = this.slim ? 3.5 : 4.5;
    const shift = this.slim ? 0.5 : 1;
    const arms: [BodyPart, [number, number], [number, number], number][] = [
      [this.rightArm, [40, 16], [40, 32], -shift],
      [this.leftArm, [32, 48], [48, 48], shift],
    ];
    for (const [arm, innerUv, outerUv, x] of arms) {
      arm.innerLayer.geometry.dispose();
      arm.outerLayer.geometry.dispose();
      arm.innerLayer.geometry = skinBox([width, 12, 4], innerUv, [width, 12, 4]);
      arm.outerLayer.geometry = skinBox([outerWidth, 12.5, 4.5], outerUv, [width, 12, 4]);
      arm.placeBoxes(x, -4, 0);
    }
  }
}

function capeMaterial(): MeshStandardMaterial {
  return new MeshStandardMaterial({ side: DoubleSide, transparent: true, alphaTest: OVERLAY_ALPHA_TEST });
}

export class CapeModel extends Group {
  readonly cape: Mesh<BoxGeometry, MeshStandardMaterial>;

  constructor() {
    super();
    this.name = "cape";
    const geometry = box([10, 16, 1], [0, 0], [10, 16, 1], CAPE_TEXTURE_WIDTH, CAPE_TEXTURE_HEIGHT);
    this.cape = new Mesh(geometry, capeMaterial());
    this.cape.position.set(0, -8, 0.5);
    this.add(this.cape);
  }

  set map(texture: Texture | null) {
    this.cape.material.map = texture;
    this.cape.material.needsUpdate = true;
  }

  override dispose(): void {
    super.dispose();
    this.cape.geometry.dispose();
    this.cape.material.dispose();
  }
}

export class ElytraModel extends Group {
  readonly leftWing: Group;
  readonly rightWing: Group;
  private readonly material: MeshStandardMaterial;
  private readonly geometry: BoxGeometry;

  constructor() {
    super();
    this.name = "elytra";
    this.material = capeMaterial();
    this.geometry = box([12, 22, 4], [22, 0], [10, 20, 2], CAPE_TEXTURE_WIDTH, CAPE_TEXTURE_HEIGHT);

    const leftMesh = new Mesh(this.geometry, this.material);
    leftMesh.position.set(-5, -10, -1);
    this.leftWing = new Group();
    this.leftWing.add(leftMesh);
    this.leftWing.position.x = 5;
    this.leftWing.rotation.x = WING_SPREAD;

    const rightMesh = new Mesh(this.geometry, this.material);
    rightMesh.scale.x = -1;
    rightMesh.position.set(5, -10, -1);
    this.rightWing = new Group();
    this.rightWing.add(rightMesh);

    this.add(this.leftWing, this.rightWing);
    this.resetJoints();
  }

  set map(texture: Texture | null) {
    this.material.map = texture;
    this.material.needsUpdate = true;
  }

  resetJoints(): void {
    this.leftWing.rotation.y = WING_TWIST;
    this.leftWing.rotation.z = WING_SPREAD;
    this.updateRightWing();
  }

  /** The right wing follows the left one, mirrored across the body's middle. */
  updateRightWing(): void {
    const left = this.leftWing;
    const right = this.rightWing;
    right.position.x = -left.position.x;
    right.position.y = left.position.y;
    right.rotation.x = left.rotation.x;
    right.rotation.y = -left.rotation.y;
    right.rotation.z = -left.rotation.z;
  }

  override dispose(): void {
    super.dispose();
    this.geometry.dispose();
    this.material.dispose();
  }
}

export type BackEquipment = "cape" | "elytra";

export class PlayerModel extends Group {
  readonly skin: SkinModel;
  readonly cape: CapeModel;
  readonly elytra: ElytraModel;

  constructor() {
    super();
    this.name = "player";
    this.skin = new SkinModel();
    this.skin.position.y = 8;
    this.cape = new CapeModel();
    this.elytra = new ElytraModel();
    this.elytra.visible = false;
    this.add(this.skin, this.cape, this.elytra);
    this.resetJoints();
  }

  get backEquipment(): BackEquipment | null {
    if (this.cape.visible) return "cape";
    if (this.elytra.visible) return "elytra";
    return null;
  }

  set backEquipment(value: BackEquipment | null) {
    this.cape.visible = value === "cape";
    this.elytra.visible = value === "elytra";
  }

  resetJoints(): void {
    this.skin.resetJoints();
    this.cape.position.set(0, 8, -2);
    this.cape.rotation.set(CAPE_TILT, Math.PI, 0);
    this.elytra.position.set(0, 8, -2);
    this.elytra.rotation.x = 0;
    this.elytra.resetJoints();
  }

  override dispose(): void {
    super.dispose();
    this.skin.dispose();
    this.cape.dispose();
    this.elytra.dispose();
  }
}

import { BoxGeometry, Vector3, type Mesh } from "three";
import { describe, expect, it } from "vitest";
import { PlayerModel } from "./models";
import { setBoxUVs } from "./uv";

/** The texture pixel that the vertex of a box at a position is mapped to. */
function pixelAt(geometry: BoxGeometry, position: [number, number, number], face: number, size = 64): number[] {
  const positions = geometry.getAttribute("position");
  const uvs = geometry.getAttribute("uv");
  const wanted = new Vector3(...position);
  for (let i = face * 4; i < face * 4 + 4; i++) {
    if (new Vector3().fromBufferAttribute(positions, i).distanceTo(wanted) < 1e-6) {
      return [Math.round(uvs.getX(i) * size * 1000) / 1000, Math.round((1 - uvs.getY(i)) * size * 1000) / 1000];
    }
  }
  throw new Error(`no vertex at ${position} on face ${face}`);
}

const PX = 0;
const NX = 1;
const PY = 2;
const NY = 3;
const PZ = 4;
const NZ = 5;

describe("box texture mapping", () => {
  // The head: 8 x 8 x 8 at (0, 0); the character faces +Z, its right side is -X.
  const head = new BoxGeometry(8, 8, 8);
  setBoxUVs(head, 0, 0, 8, 8, 8, 64, 64);

  it.each([
    { label: "face, top right of the character", face: PZ, at: [-4, 4, 4], pixel: [8, 8] },
    { label: "face, bottom left of the character", face: PZ, at: [4, -4, 4], pixel: [16, 16] },
    { label: "right side, back top", face: NX, at: [-4, 4, -4], pixel: [0, 8] },
    { label: "right side, front bottom", face: NX, at: [-4, -4, 4], pixel: [8, 16] },
    { label: "left side, front top", face: PX, at: [4, 4, 4], pixel: [16, 8] },
    { label: "left side, back bottom", face: PX, at: [4, -4, -4], pixel: [24, 16] },
    { label: "top, back right", face: PY, at: [-4, 4, -4], pixel: [8, 0] },
    { label: "top, front left", face: PY, at: [4, 4, 4], pixel: [16, 8] },
    { label: "bottom (upside down), front right", face: NY, at: [-4, -4, 4], pixel: [16, 8] },
    { label: "bottom (upside down), back left", face: NY, at: [4, -4, -4], pixel: [24, 0] },
    { label: "back of the head, top left of the character", face: NZ, at: [4, 4, -4], pixel: [24, 8] },
    { label: "back of the head, bottom right", face: NZ, at: [-4, -4, -4], pixel: [32, 16] },
  ])("$label", ({ face, at, pixel }) => {
    expect(pixelAt(head, at as [number, number, number], face)).toEqual(pixel);
  });

  it("maps an oversized overlay box onto the texture box of the layer beneath", () => {
    const player = new PlayerModel();
    const outer = player.skin.body.outerLayer.geometry as BoxGeometry;
    expect(pixelAt(outer, [-4.25, 6.25, 2.25], PZ)).toEqual([20, 36]);
    expect(pixelAt(outer, [4.25, -6.25, 2.25], PZ)).toEqual([28, 48]);
  });
});

describe("PlayerModel", () => {
  function arm(mesh: Mesh): { width: number; x: number; front: number[][] } {
    const geometry = mesh.geometry as BoxGeometry;
    const { width, height, depth } = geometry.parameters;
    return {
      width,
      x: mesh.position.x,
      front: [
        pixelAt(geometry, [-width / 2, height / 2, depth / 2], PZ),
        pixelAt(geometry, [width / 2, -height / 2, depth / 2], PZ),
      ],
    };
  }

  it.each([
    {
      model: "default" as const,
      right: { width: 4, x: -1, front: [[44, 20], [48, 32]] },
      rightOuter: { width: 4.5, x: -1, front: [[44, 36], [48, 48]] },
      left: { width: 4, x: 1, front: [[36, 52], [40, 64]] },
    },
    {
      model: "slim" as const,
      right: { width: 3, x: -0.5, front: [[44, 20], [47, 32]] },
      rightOuter: { width: 3.5, x: -0.5, front: [[44, 36], [47, 48]] },
      left: { width: 3, x: 0.5, front: [[36, 52], [39, 64]] },
    },
  ])("builds $model arms", ({ model, right, rightOuter, left }) => {
    const player = new PlayerModel();
    // Through the other type first, so the rebuild is what is checked.
    player.skin.modelType = model === "slim" ? "default" : "slim";
    player.skin.modelType = model;
    expect(arm(player.skin.rightArm.innerLayer)).toEqual(right);
    expect(arm(player.skin.rightArm.outerLayer)).toEqual(rightOuter);
    expect(arm(player.skin.leftArm.innerLayer)).toEqual(left);
  });

  it.each([
    { set: "cape" as const, cape: true, elytra: false },
    { set: "elytra" as const, cape: false, elytra: true },
    { set: null, cape: false, elytra: false },
  ])("wears $set on the back", ({ set, cape, elytra }) => {
    const player = new PlayerModel();
    player.backEquipment = set;
    expect([player.cape.visible, player.elytra.visible, player.backEquipment]).toEqual([cape, elytra, set]);
  });

  it("puts every joint back after a pose, the right wing mirroring the left", () => {
    const player = new PlayerModel();
    for (const part of player.skin.parts()) {
      part.rotation.set(0.3, 0.2, 0.1);
      part.position.set(9, 9, 9);
    }
    player.cape.rotation.x = 1;
    player.elytra.leftWing.rotation.set(0.5, 0.5, 0.5);
    player.resetJoints();

    expect(player.skin.rightLeg.position.toArray()).toEqual([-1.9, -12, -0.1]);
    expect(player.skin.leftArm.position.toArray()).toEqual([5, -2, 0]);
    expect(player.skin.head.rotation.toArray().slice(0, 3)).toEqual([0, 0, 0]);
    expect(player.cape.rotation.x).toBeCloseTo((10.8 * Math.PI) / 180);
    expect(player.cape.rotation.y).toBeCloseTo(Math.PI);
    const left = player.elytra.leftWing;
    const right = player.elytra.rightWing;
    expect([left.rotation.y, left.rotation.z]).toEqual([0.01, 0.2617994]);
    expect([right.position.x, right.rotation.x, right.rotation.y, right.rotation.z]).toEqual([
      -5,
      left.rotation.x,
      -0.01,
      -0.2617994,
    ]);
  });
});

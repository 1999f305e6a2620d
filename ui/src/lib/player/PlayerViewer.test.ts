import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { IdleAnimation, RunAnimation, WalkAnimation, type PlayerAnimation } from "./animations";
import { PlayerModel } from "./models";
import { cameraDistance, PlayerViewer } from "./PlayerViewer";
import type { RenderChain } from "./renderChain";

const PI = Math.PI;

interface FakeChain extends RenderChain {
  sizes: [number, number, number][];
  renders: number;
  disposed: boolean;
}

function fakeChain(): FakeChain {
  const chain: FakeChain = {
    sizes: [],
    renders: 0,
    disposed: false,
    setSize: (w, h, ratio) => void chain.sizes.push([w, h, ratio]),
    render: () => void chain.renders++,
    restoreClearColor: () => {},
    dispose: () => void (chain.disposed = true),
  };
  return chain;
}

function makeViewer(options: { zoom?: number; fov?: number } = {}): { viewer: PlayerViewer; chain: FakeChain } {
  const chain = fakeChain();
  const viewer = new PlayerViewer({
    canvas: document.createElement("canvas"),
    width: 300,
    height: 400,
    ...options,
    renderChain: () => chain,
  });
  return { viewer, chain };
}

beforeEach(() => {
  // Frames are driven by hand.
  vi.stubGlobal("requestAnimationFrame", () => 1);
  vi.stubGlobal("cancelAnimationFrame", () => {});
});

afterEach(() => {
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

describe("animations", () => {
  type Pose = Record<string, number>;
  function pose(animation: PlayerAnimation, progress: number): Pose {
    const player = new PlayerModel();
    animation.progress = progress;
    animation.paused = true;
    animation.update(player, 0);
    const skin = player.skin;
    return {
      leftArmX: skin.leftArm.rotation.x,
      rightArmX: skin.rightArm.rotation.x,
      leftArmZ: skin.leftArm.rotation.z,
      rightArmZ: skin.rightArm.rotation.z,
      leftLegX: skin.leftLeg.rotation.x,
      rightLegX: skin.rightLeg.rotation.x,
      headX: skin.head.rotation.x,
      headY: skin.head.rotation.y,
      capeX: player.cape.rotation.x,
      bodyX: player.position.x,
      bodyY: player.position.y,
      bodyTilt: player.rotation.z,
    };
  }

  function walkWithoutBobbing(): WalkAnimation {
    const walk = new WalkAnimation();
    walk.headBobbing = false;
    return walk;
  }

  it.each([
    {
      label: "idle at its start",
      animation: () => new IdleAnimation(),
      progress: 0,
      expected: { leftArmZ: 0.03 + 0.02 * PI, rightArmZ: -0.03 - 0.02 * PI, capeX: 0.06 * PI, leftLegX: 0 },
    },
    {
      label: "idle a quarter turn in",
      animation: () => new IdleAnimation(),
      progress: PI / 4,
      expected: { leftArmZ: 0.02 * PI, rightArmZ: -0.02 * PI, capeX: 0.01 + 0.06 * PI },
    },
    {
      label: "walk at full stride",
      animation: () => new WalkAnimation(),
      progress: PI / 16,
      expected: {
        leftLegX: 0.5,
        rightLegX: -0.5,
        leftArmX: -0.5,
        rightArmX: 0.5,
        leftArmZ: 0.02 * PI,
        headY: 0.2 * Math.sin(PI / 8),
        headX: 0.1 * Math.sin(PI / 10),
        capeX: 0.06 * Math.sin(PI / 3) + 0.06 * PI,
      },
    },
    {
      label: "walk without head bobbing",
      animation: walkWithoutBobbing,
      progress: PI / 16,
      expected: { headX: 0, headY: 0, leftLegX: 0.5 },
    },
    {
      label: "run at its start (a quarter turn ahead)",
      animation: () => new RunAnimation(),
      progress: 0,
      expected: { leftLegX: 0, rightLegX: 0, leftArmZ: 0.1 * PI, bodyY: -1, bodyX: 0, capeX: 0.3 * PI },
    },
    {
      label: "run half a stride in",
      animation: () => new RunAnimation(),
      progress: PI / 30,
      expected: {
        leftLegX: 1.3,
        rightLegX: -1.3,
        leftArmX: -1.5,
        rightArmX: 1.5,
        leftArmZ: -0.1 + 0.1 * PI,
        rightArmZ: 0.1 - 0.1 * PI,
        bodyY: 1,
        bodyX: -0.15,
        bodyTilt: 0.01,
        capeX: 0.3 * PI,
      },
    },
  ])("$label", ({ animation, progress, expected }) => {
    const actual = pose(animation(), progress);
    for (const [key, value] of Object.entries(expected)) expect(actual[key], key).toBeCloseTo(value, 9);
  });

  it("applies the pose of the current time, then advances by frame time x speed unless paused", () => {
    const player = new PlayerModel();
    const walk = new WalkAnimation();
    walk.speed = 2;
    walk.update(player, 0.25);
    expect(player.skin.leftLeg.rotation.x).toBe(0);
    expect(walk.progress).toBe(0.5);
    walk.paused = true;
    walk.update(player, 0.25);
    expect(walk.progress).toBe(0.5);
    expect(player.skin.leftLeg.rotation.x).toBeCloseTo(0.5 * Math.sin(4));
  });
});

describe("PlayerViewer", () => {
  it.each([
    { zoom: 0.9, fov: 50, distance: 43.815 },
    { zoom: 1, fov: 90, distance: 21 },
    { zoom: 0.05, fov: 50, distance: 256 },
    { zoom: 20, fov: 50, distance: 10 },
  ])("stands $distance from the centre at zoom $zoom and fov $fov", ({ zoom, fov, distance }) => {
    expect(cameraDistance(zoom, fov)).toBeCloseTo(distance, 2);
    const { viewer } = makeViewer({ zoom, fov });
    const [x, y, z] = viewer.camera.position.toArray();
    expect([x, y]).toEqual([0, 0]);
    expect(z).toBeCloseTo(distance, 2);
  });

  it("keeps the camera's direction when the zoom or field of view changes, and resets to the front", () => {
    const { viewer } = makeViewer();
    viewer.camera.position.set(30, 0, 30);
    viewer.zoom = 1;
    const expected = cameraDistance(1, 50);
    expect(viewer.camera.position.x).toBeCloseTo(expected / Math.SQRT2);
    expect(viewer.camera.position.z).toBeCloseTo(expected / Math.SQRT2);
    viewer.fov = 70;
    expect(viewer.camera.position.length()).toBeCloseTo(cameraDistance(1, 70));
    viewer.resetCameraPose();
    expect(viewer.camera.position.x).toBe(0);
    expect(viewer.camera.position.z).toBeCloseTo(cameraDistance(1, 70));
  });

  it("puts the player back at the origin, upright, when run gives way to idle", () => {
    const { viewer } = makeViewer();
    const player = viewer.playerObject;
    player.rotation.y = 2; // the owner's choice of facing
    viewer.animation = new RunAnimation();
    viewer.advance(0.37);
    viewer.advance(0.37);
    expect(player.position.y).not.toBe(0);
    expect(player.skin.leftLeg.rotation.x).not.toBe(0);

    const idle = new IdleAnimation();
    idle.progress = 5;
    viewer.animation = idle;
    expect(idle.progress).toBe(0);
    expect(player.position.toArray()).toEqual([0, 0, 0]);
    expect([player.rotation.x, player.rotation.z]).toEqual([0, 0]);
    expect(player.rotation.y).toBe(2);
    expect(player.skin.leftLeg.rotation.x).toBe(0);
    viewer.advance(0.1);
    expect(player.skin.leftArm.rotation.z).toBeCloseTo(0.03 + 0.02 * PI);
  });

  it("turns the turntable only while no one is rotating the view", () => {
    const { viewer, chain } = makeViewer();
    viewer.autoRotate = true;
    viewer.autoRotateSpeed = 1.2;
    viewer.advance(0.5);
    expect(viewer.playerWrapper.rotation.y).toBeCloseTo(0.6);
    viewer.canvas.dispatchEvent(new MouseEvent("mousedown"));
    viewer.advance(0.5);
    expect(viewer.playerWrapper.rotation.y).toBeCloseTo(0.6);
    viewer.canvas.dispatchEvent(new MouseEvent("mouseup"));
    viewer.advance(0.5);
    expect(viewer.playerWrapper.rotation.y).toBeCloseTo(1.2);
    expect(chain.renders).toBe(3);
  });

  it("passes its size and the pixel ratio to the graphics side, and the aspect to the camera", () => {
    vi.stubGlobal("devicePixelRatio", 2);
    const { viewer, chain } = makeViewer();
    viewer.setSize(800, 400);
    expect(chain.sizes.at(-1)).toEqual([800, 400, 2]);
    expect(viewer.camera.aspect).toBe(2);
  });

  it("stops its frame loop while the graphics context is lost, and restarts it with the clear colour set again", () => {
    const request = vi.fn(() => 7);
    const cancel = vi.fn();
    vi.stubGlobal("requestAnimationFrame", request);
    vi.stubGlobal("cancelAnimationFrame", cancel);
    const { viewer, chain } = makeViewer();
    const restore = vi.spyOn(chain, "restoreClearColor");
    expect(request).toHaveBeenCalledTimes(1);

    const lost = new Event("webglcontextlost", { cancelable: true });
    viewer.canvas.dispatchEvent(lost);
    expect(lost.defaultPrevented).toBe(true);
    expect(cancel).toHaveBeenCalledWith(7);

    viewer.canvas.dispatchEvent(new Event("webglcontextrestored"));
    expect(restore).toHaveBeenCalledTimes(1);
    expect(request).toHaveBeenCalledTimes(2);

    viewer.dispose();
    viewer.canvas.dispatchEvent(new Event("webglcontextrestored"));
    expect(request).toHaveBeenCalledTimes(2);
  });

  it("releases the graphics side and stops listening when disposed", () => {
    const { viewer, chain } = makeViewer();
    viewer.dispose();
    expect([viewer.disposed, chain.disposed]).toEqual([true, true]);
    viewer.canvas.dispatchEvent(new MouseEvent("mousedown"));
    expect(viewer.isUserRotating).toBe(false);
  });

  it("shows and hides the back item through loadCape, hiding the skin with none", async () => {
    const { viewer } = makeViewer();
    await viewer.loadSkin(null);
    expect(viewer.playerObject.skin.visible).toBe(false);
    await viewer.loadCape(null);
    expect(viewer.playerObject.backEquipment).toBeNull();
  });

  it("cannot be created without WebGL", () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    expect(() => new PlayerViewer({ canvas: document.createElement("canvas"), width: 10, height: 10 })).toThrow();
  });
});

import type { PlayerModel } from "./models";

const PI = Math.PI;

/** A procedural animation: a pose computed from the animation's own clock. */
export abstract class PlayerAnimation {
  speed = 1;
  paused = false;
  /** Animation time in seconds. */
  progress = 0;

  /** Applies the pose for the current time, then advances the time by `delta` seconds. */
  update(player: PlayerModel, delta: number): void {
    this.animate(player);
    if (!this.paused) this.progress += delta * this.speed;
  }

  protected abstract animate(player: PlayerModel): void;
}

function swingArmsOutward(player: PlayerModel, t: number): void {
  player.skin.leftArm.rotation.z = 0.03 * Math.cos(t) + 0.02 * PI;
  player.skin.rightArm.rotation.z = 0.03 * Math.cos(t + PI) - 0.02 * PI;
}

export class IdleAnimation extends PlayerAnimation {
  protected animate(player: PlayerModel): void {
    const t = this.progress * 2;
    swingArmsOutward(player, t);
    player.cape.rotation.x = 0.01 * Math.sin(t) + 0.06 * PI;
  }
}

export class WalkAnimation extends PlayerAnimation {
  headBobbing = true;

  protected animate(player: PlayerModel): void {
    const t = this.progress * 8;
    const skin = player.skin;
    skin.leftLeg.rotation.x = 0.5 * Math.sin(t);
    skin.rightLeg.rotation.x = 0.5 * Math.sin(t + PI);
    skin.leftArm.rotation.x = 0.5 * Math.sin(t + PI);
    skin.rightArm.rotation.x = 0.5 * Math.sin(t);
    swingArmsOutward(player, t);
    skin.head.rotation.y = this.headBobbing ? 0.2 * Math.sin(t / 4) : 0;
    skin.head.rotation.x = this.headBobbing ? 0.1 * Math.sin(t / 5) : 0;
    player.cape.rotation.x = 0.06 * Math.sin(t / 1.5) + 0.06 * PI;
  }
}

export class RunAnimation extends PlayerAnimation {
  protected animate(player: PlayerModel): void {
    const t = this.progress * 15 + 0.5 * PI;
    const skin = player.skin;
    skin.leftLeg.rotation.x = 1.3 * Math.cos(t + PI);
    skin.rightLeg.rotation.x = 1.3 * Math.cos(t);
    skin.leftArm.rotation.x = 1.5 * Math.cos(t);
    skin.rightArm.rotation.x = 1.5 * Math.cos(t + PI);
    skin.leftArm.rotation.z = 0.1 * Math.cos(t) + 0.1 * PI;
    skin.rightArm.rotation.z = 0.1 * Math.cos(t + PI) - 0.1 * PI;
    // The whole body bounces and sways with the stride.
    player.position.y = Math.cos(t * 2);
    player.position.x = 0.15 * Math.cos(t);
    player.rotation.z = 0.01 * Math.cos(t + PI);
    player.cape.rotation.x = 0.1 * Math.sin(t * 2) + 0.3 * PI;
  }
}

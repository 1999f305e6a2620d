import { IdleAnimation, RunAnimation, WalkAnimation, type PlayerAnimation } from "./animations";
import { DEFAULT_CAPE_COLOUR } from "./builtin";
import { readRender, usableAddress, type Cosmetic } from "./cosmetic";

/** What the preview puts on the player's back for the cosmetic worn there. */
export type BackPlan =
  | { show: "nothing" }
  | { show: "animated"; cosmetic: Cosmetic; fallbackColour: string }
  | { show: "image"; url: string; fallbackColour: string }
  | { show: "plain"; colour: string };

export function planBack(back: Cosmetic | null | undefined): BackPlan {
  if (!back) return { show: "nothing" };
  const colour = back.color || DEFAULT_CAPE_COLOUR;
  if (back.kind === "animated_cape") return { show: "animated", cosmetic: back, fallbackColour: colour };
  const url = usableAddress(back.asset_url);
  return url ? { show: "image", url, fallbackColour: colour } : { show: "plain", colour };
}

/** The cosmetics the rig can show something of: a model to load or particles to emit. */
export function cosmeticsToAttach(models: readonly Cosmetic[]): Cosmetic[] {
  return models.filter(
    (cosmetic) => usableAddress(cosmetic.model_url) !== null || readRender(cosmetic.render).effects.length > 0,
  );
}

export function isMovingAnimation(name: string): boolean {
  return name === "walk" || name === "run";
}

/** A fresh animation for its name; any other name stands the player still. */
export function animationFor(name: string): PlayerAnimation | null {
  switch (name) {
    case "idle":
      return new IdleAnimation();
    case "walk":
      return new WalkAnimation();
    case "run":
      return new RunAnimation();
    default:
      return null;
  }
}

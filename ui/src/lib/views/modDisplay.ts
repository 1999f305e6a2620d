// How the mods screens show a mod: the letter tile's colour and the dependencies a version needs.
import type { ModVersion, VersionRequirement } from "../bridge";

/** Dependencies that the game and the client provide themselves; never listed as required. */
const PROVIDED_IDS = new Set(["minecraft", "vorn", "tavrik"]);

const TILE_HASH_START = 7;
const TILE_HASH_FACTOR = 33;
const HUE_STEPS = 360;

/** The hue of a mod's letter tile, the same for the same name everywhere. */
export function modTileHue(name: string): number {
  let value = TILE_HASH_START;
  for (let i = 0; i < name.length; i++) value = (value * TILE_HASH_FACTOR + name.charCodeAt(i)) >>> 0;
  return value % HUE_STEPS;
}

/** A requirement as the user reads it: a text as it is, alternatives joined by " | ". */
export function requirementLabel(requirement: VersionRequirement): string {
  if (typeof requirement === "string") return requirement;
  if (Array.isArray(requirement)) return requirement.map(String).join(" | ");
  return "";
}

/** The mods a version needs besides the game and the client, each as "id requirement". */
export function requiredMods(version: ModVersion | undefined): string[] {
  if (!version) return [];
  return Object.entries(version.metadata?.depends ?? {})
    .filter(([id]) => !PROVIDED_IDS.has(id))
    .map(([id, requirement]) => `${id} ${requirementLabel(requirement)}`.trimEnd());
}

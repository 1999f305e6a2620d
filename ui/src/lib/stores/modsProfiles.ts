// The mods screens read the profiles only through here: the list the target is picked from, the
// launcher's selected profile, and a reload after a profile's mods changed (the mod counts), or the
// count the installed list found.
import type { Profile } from "../bridge";
import { profilesStore } from "./profiles.svelte";

export type ModsProfile = Pick<Profile, "id" | "name"> & Partial<Pick<Profile, "build_variant" | "minecraft_version" | "mod_count">>;

export const modsProfiles = {
  get list(): readonly ModsProfile[] {
    return profilesStore.list;
  },
  get selected(): ModsProfile | null {
    return profilesStore.selected;
  },
  reload(): Promise<void> {
    return profilesStore.load();
  },
  /** What the mods folder was found to hold: a count, or null when it can't be used. */
  noteModCount(id: string, count: number | null): void {
    profilesStore.noteModCount(id, count);
  },
};

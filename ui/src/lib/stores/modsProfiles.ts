// The mods screens read the profiles only through here: the list the target is picked from, the
// launcher's selected profile, and a reload after a profile's mods changed (the mod counts).
import { profilesState } from "../views/standIns.svelte";

export interface ModsProfile {
  id: string;
  name: string;
  build_variant?: string;
  minecraft_version?: string | null;
  mod_count?: number;
}

export const modsProfiles = {
  get list(): readonly ModsProfile[] {
    const selected = profilesState.selected;
    return selected ? [selected] : [];
  },
  get selected(): ModsProfile | null {
    return profilesState.selected;
  },
  reload(): Promise<void> {
    return profilesState.load();
  },
};

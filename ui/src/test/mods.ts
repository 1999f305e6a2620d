// Records of the mods commands and the profiles the mods screens target, for the mods tests.
import type { InstalledMod, ModPage, ModSummary, ModUpdate, ModVersion, Profile } from "../lib/bridge";
import type { ModsProfile } from "../lib/stores/modsProfiles";
import type { FreshPage } from "./freshPage";

export function modSummary(slug: string, changes: Partial<ModSummary> = {}): ModSummary {
  return {
    slug,
    name: slug.charAt(0).toUpperCase() + slug.slice(1),
    summary: `The ${slug} mod.`,
    author: "Ada",
    icon_url: null,
    downloads: 1200,
    updated_at: null,
    categories: [],
    latest_version: "1.0.0",
    ...changes,
  };
}

export function modPage(slugs: string[], total: number, page = 1): ModPage {
  return { items: slugs.map((slug) => modSummary(slug)), page, per_page: 20, total };
}

export function installedMod(id: string, changes: Partial<InstalledMod> = {}): InstalledMod {
  return {
    id,
    slug: id,
    name: id.charAt(0).toUpperCase() + id.slice(1),
    version: "1.0.0",
    file_name: `${id}-1.0.0.vornm`,
    sha256: "0".repeat(64),
    depends: {},
    provides: [],
    dependency: false,
    source: "catalog",
    installed_at: 1_760_000_000,
    ...changes,
  };
}

export function modUpdate(id: string, changes: Partial<ModUpdate> = {}): ModUpdate {
  return { id, slug: id, name: id, current: "1.0.0", latest: "1.1.0", ...changes };
}

export function modVersion(version: string, changes: Partial<ModVersion> = {}): ModVersion {
  return {
    version,
    channel: "release",
    published_at: null,
    changelog: "",
    file_url: `mock://mods/x/${version}`,
    file_name: `x-${version}.vornm`,
    sha256: "0".repeat(64),
    size: 2048,
    metadata: { id: "x", version, name: null, depends: {}, breaks: {}, provides: [] },
    game_versions: ["1.21.4"],
    ...changes,
  };
}

export function profile(id: string, name: string, changes: Partial<Profile> = {}): Profile {
  return {
    id,
    name,
    icon: "eye",
    channel: "stable",
    minecraft_version: null,
    game_dir: null,
    build_variant: "modded",
    width: 1280,
    height: 720,
    fullscreen: false,
    extra_args: "",
    env: {},
    memory_mb: null,
    quick_join: null,
    ui_mode: null,
    created_at: 1_760_000_000,
    last_played: null,
    resolved_game_dir: `/games/${id}`,
    mod_count: 0,
    ...changes,
  };
}

export const SURVIVAL = profile("p-survival", "Survival");
export const CREATIVE = profile("p-creative", "Creative", { build_variant: "vanilla", minecraft_version: "1.21.4" });

/**
 * Makes the profile the launcher's selected one, the target of the mods screens; the others are
 * listed after it.
 */
export function selectProfile(page: FreshPage, selected: Profile | null, others: Profile[] = []): void {
  page.stores.profilesStore.list = selected ? [selected, ...others] : others;
}

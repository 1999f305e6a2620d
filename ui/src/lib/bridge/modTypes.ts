// The mod catalogue's records and a profile's installed mods, as the mods commands answer them.

/** One catalogue entry. */
export interface ModSummary {
  slug: string;
  name: string;
  summary: string;
  author: string;
  icon_url: string | null;
  downloads: number;
  updated_at: string | null;
  categories: string[];
  latest_version: string | null;
}

/** The full description of one mod: its summary fields and its own. */
export interface ModDetail extends ModSummary {
  description_markdown: string;
  license: string | null;
  source_url: string | null;
  issues_url: string | null;
  gallery: string[];
}

/** A "depends" or "breaks" value: null, one requirement text, or alternatives. */
export type VersionRequirement = string | string[] | null | unknown;

export interface ModMetadata {
  id: string;
  version: string;
  name: string | null;
  depends: Record<string, VersionRequirement>;
  breaks: Record<string, VersionRequirement>;
  provides: string[];
}

/** One published version of a mod. */
export interface ModVersion {
  version: string;
  channel: string;
  published_at: string | null;
  changelog: string;
  file_url: string;
  file_name: string;
  sha256: string;
  size: number;
  metadata: ModMetadata;
  game_versions: string[];
}

/** One page of search results. */
export interface ModPage {
  items: ModSummary[];
  page: number;
  per_page: number;
  total: number;
}

/** What the catalogue search takes. */
export interface ModQuery {
  q: string;
  category: string | null;
  sort: string;
  page: number;
  per_page: number;
}

/** One installed mod of a profile. */
export interface InstalledMod {
  id: string;
  slug: string | null;
  name: string;
  version: string;
  file_name: string;
  sha256: string;
  depends: Record<string, VersionRequirement>;
  provides: string[];
  dependency: boolean;
  source: string;
  installed_at: number;
}

/** One row of the update check; "slug" is the one the catalogue was asked with. */
export interface ModUpdate {
  id: string;
  slug: string;
  name: string;
  current: string;
  latest: string;
}

/** The answer of an install or an update: the mods this call wrote. */
export interface ModInstallResult {
  installed: InstalledMod[];
}

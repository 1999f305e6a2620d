// Answers of the native half that the page's foundation reads. Records of other areas are typed
// where their stores are written.

export interface AppInfo {
  version: string;
  mock: boolean;
  dev_tools: boolean;
  domain: string;
  web_base: string;
  platform: string;
  ms_configured: boolean;
  updater_configured: boolean;
  release_key_configured: boolean;
  start_minimized: boolean;
}

export type OnLaunch = "keep_open" | "minimize" | "hide" | "close";

export interface LauncherSettings {
  language: string;
  on_launch: OnLaunch;
  default_channel: string;
  concurrent_downloads: number;
  reduce_motion: string;
  ui_scale: number;
  friends_sidebar_open: boolean;
  share_server_address: boolean;
  open_console_on_launch: boolean;
  consent_prompt_answered: boolean;
  selected_profile: string | null;
  selected_account: string | null;
  mock_mode: boolean;
  auto_update: boolean;
  read_news: string[];
  ui_mode: string;
  start_with_windows: boolean;
  run_in_background: boolean;
  autostart_applied: boolean;
}

export interface UpdateInfo {
  version: string;
  current_version?: string;
  notes?: string | null;
  date?: string | null;
}

export interface UpdateProgress {
  downloaded: number;
  total: number | null;
}

/** A data folder as `data_dir_info` and `data_dir_validate` describe it. */
export interface DataDirInfo {
  path: string;
  default_path: string;
  free_bytes: number | null;
  moving: boolean;
}

export type DataDirPhase = "checking" | "copying" | "switching" | "cleaning" | "done" | "failed";

/** The payload of "datadir://progress". */
export interface DataDirProgress {
  phase: DataDirPhase;
  done_bytes: number;
  total_bytes: number;
  error: string | null;
}

export interface NewsItem {
  id: string;
  slug?: string | null;
  title: string;
  summary?: string;
  body_md?: string;
  image_url?: string | null;
  url?: string | null;
  tag?: string | null;
  published_at?: string | null;
}

export interface NewsFeed {
  items: NewsItem[];
  cached: boolean;
  fetched_at: number;
}

/** A record argument whose type belongs to another area's store. */
export type JsonObject = Record<string, unknown>;

/** What a shop checkout names: a product, a subscription, or both. */
export interface CheckoutItem {
  product_id?: string | null;
  subscription?: string | null;
  [key: string]: unknown;
}

/** A Minecraft account kept on this computer, as `mc_accounts` lists it. */
export interface McAccount {
  uuid: string;
  name: string;
  skin_url: string | null;
  added_at: number;
  needs_reauth: boolean;
  mock: boolean;
}

/** A Minecraft account linked to the user's Vorn account. */
export interface LinkedMinecraft {
  uuid: string;
  name: string;
  linked_at?: string | null;
}

/** The signed-in Vorn user, as far as the page reads it. */
export interface Me {
  id: string;
  display_name: string;
  email: string;
  avatar_url?: string | null;
  avatar_url_small?: string | null;
  early_supporter?: boolean;
  minecraft?: LinkedMinecraft[];
}

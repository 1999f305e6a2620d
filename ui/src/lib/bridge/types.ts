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
  /** Whether a tray shows the launcher's icon now; "tray://changed" tells each change after. */
  tray_shown: boolean;
  /** The data folder this run could not use and runs without (its data is in the application folder), and why. */
  unusable_data_dir?: UnusableDataDir | null;
}

export interface UnusableDataDir {
  path: string;
  reason: string;
}

/** The payload of "tray://changed". */
export interface TrayState {
  shown: boolean;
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
  /** In phase "done": the old folder when the move left it with everything it held. */
  left_folder: string | null;
  /** With `left_folder`: what other users can change that made the move leave it (it, or an entry in it). */
  open_to_others: string | null;
  /** With `left_folder`: the install trees left there because they changed since the install. */
  left_changed?: string[];
}

/** What the launcher keeps of a move's outcome, across its restart, until the user closes it. */
/** What a stored file the launcher set aside was to the user. */
export type StoredFileRole = "profile" | "default_profile" | "settings" | "accounts";

/** A stored file the launcher set aside, kept until the user closes its notice. */
export interface SetAsideFile {
  role: StoredFileRole;
  /** Where it was. */
  file: string;
  /** Where it is now; names the notice. */
  set_aside_as: string;
}

export interface DataDirMoveNotice {
  left_folder: string;
  /** Absent in notices kept before it was told. */
  open_to_others?: string | null;
  /** The install trees left in `left_folder` because they changed since the install. */
  left_changed?: string[];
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
  email_verified?: boolean;
  pending_email?: string | null;
  two_factor_enabled?: boolean;
  over_16?: boolean;
  created_at?: string | null;
  avatar_url?: string | null;
  avatar_url_small?: string | null;
  early_supporter?: boolean;
  minecraft?: LinkedMinecraft[];
}

/** The answer of `auth_restore`. */
export interface RestoreResult {
  user: Me | null;
  offline: boolean;
  /** The user went on without an account earlier in this run, before this page was loaded. */
  offline_chosen?: boolean;
}

/** What `auth_register` sends to the service. */
export interface RegisterRequest {
  email: string;
  password: string;
  display_name: string;
  birth_year: number;
  country: string;
  accept_terms: boolean;
}

/** The start of a two-factor set-up; `qr_svg` is a data URL of the QR picture the launcher drew. */
export interface TwoFactorSetup {
  secret: string;
  otpauth_url: string;
  qr_svg: string | null;
}

export interface TwoFactorEnabled {
  recovery_codes: string[];
}

/** One signed-in device or browser of the account. */
export interface SessionInfo {
  id: string;
  kind: string;
  created_at: string | null;
  last_used_at: string | null;
  expires_at: string | null;
  user_agent: string | null;
  current: boolean;
}

/** The user's privacy consents as the launcher derives them. */
export interface Consents {
  policy_version: string;
  ads_personalisation: boolean;
  analytics: boolean;
  marketing_emails: boolean;
  updated_at: string | null;
  personalised_ads_allowed: boolean;
  outdated: boolean;
}

export interface ConsentsUpdate {
  policy_version: string;
  ads_personalisation: boolean;
  analytics: boolean;
  marketing_emails: boolean;
}

export type LegalKind = "terms" | "privacy" | "cookies";

export interface LegalDoc {
  kind: string;
  version: string;
  published_at: string | null;
  url: string | null;
  body_markdown: string;
}

export interface DeletionScheduled {
  scheduled_for: string;
}

export interface AdSlot {
  id: string;
  enabled: boolean;
  [key: string]: unknown;
}

/** The advertising configuration, as far as the page decides its ad mode from it. */
export interface AdsConfig {
  enabled: boolean;
  slots: AdSlot[];
  frame_url?: string | null;
  house_ads?: unknown[];
  [key: string]: unknown;
}

export type BuildVariant = "vanilla" | "modded";

/** A profile as `profiles_list` and the profile commands answer it. */
export interface Profile {
  id: string;
  name: string;
  icon: string;
  channel: string;
  minecraft_version?: string | null;
  game_dir?: string | null;
  build_variant: BuildVariant;
  width: number;
  height: number;
  fullscreen: boolean;
  extra_args: string;
  env: Record<string, string>;
  memory_mb?: number | null;
  quick_join?: string | null;
  ui_mode?: string | null;
  created_at: number;
  last_played?: number | null;
  resolved_game_dir: string;
  /** Null when the profile's mods folder could not be listed (refused, say). */
  mod_count: number | null;
}

/** What `profile_create` and `profile_update` take. */
export interface ProfileInput {
  name: string;
  icon: string;
  channel: string;
  minecraft_version: string | null;
  game_dir: string | null;
  build_variant: BuildVariant;
  width: number;
  height: number;
  fullscreen: boolean;
  extra_args: string;
  env: Record<string, string>;
  memory_mb: number | null;
  quick_join: string | null;
  ui_mode: string | null;
}

/** The answer of `channel_info`. */
export interface ChannelStatus {
  channel: string;
  latest_version: string | null;
  installed_version: string | null;
  minecraft_version: string | null;
  download_size: number | null;
  update_available: boolean;
  offline: boolean;
}

/** One row of `game_versions`, newest Minecraft version first. */
export interface VersionRow {
  minecraft_version: string;
  version: string;
  download_size: number;
  installed_version: string | null;
}

export type InstallPhase =
  | "manifest"
  | "downloading"
  | "extracting"
  | "runtime"
  | "verifying"
  | "done"
  | "failed"
  | "cancelled";

/** The payload of "install://progress". */
export interface InstallProgress {
  profile_id: string;
  phase: InstallPhase | string;
  done_bytes: number;
  total_bytes: number;
  files_done?: number;
  files_total?: number;
  bytes_per_sec: number;
}

/** The answer of `game_install`. */
export interface InstalledBuildInfo {
  channel: string;
  version: string;
  minecraft_version: string;
  /** What Verify files moved out of the build's folders, since the install did not put it there. */
  set_aside: { count: number; folder: string } | null;
}

export interface RunningGame {
  instance_id: string;
  profile_id: string;
  profile_name?: string;
  pid?: number | null;
  started_at?: number;
}

export interface GameLogLine {
  stream: "out" | "err" | "launcher" | string;
  text: string;
  /** The line's place in the game's whole output, from 0. */
  seq: number;
}

/** The payload of "game://log". */
export interface GameLogBatch {
  instance_id: string;
  lines: GameLogLine[];
}

/** The payload of "game://state". */
export interface GameStateEvent {
  instance_id: string;
  profile_id: string;
  state: "running" | "exited" | "crashed" | "killed" | string;
  exit_code: number | null;
  crash_report: string | null;
  /** A Java's crash log the launcher could not move out of the build's folder, and why; absent otherwise. */
  crash_log_left?: CrashLogLeft;
}

/** Where a Java's crash log stays (the user's alone, its tokens taken out) and why it stayed. */
export interface CrashLogLeft {
  path: string;
  why: string;
}

/** A game's end as the launcher keeps it until a page has shown it, with the game's last lines. */
export interface KeptGameEnd extends GameStateEvent {
  lines: GameLogLine[];
}

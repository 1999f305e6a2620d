import type { AppInfo, LauncherSettings, McAccount, Me, Profile } from "../lib/bridge";

/** The launcher's default settings, as `settings_get` answers them on a first run. */
export function defaultSettings(changes: Partial<LauncherSettings> = {}): LauncherSettings {
  return {
    language: "system",
    on_launch: "keep_open",
    default_channel: "stable",
    concurrent_downloads: 8,
    reduce_motion: "system",
    ui_scale: 100,
    friends_sidebar_open: true,
    share_server_address: false,
    open_console_on_launch: false,
    consent_prompt_answered: false,
    selected_profile: null,
    selected_account: null,
    mock_mode: false,
    auto_update: true,
    read_news: [],
    ui_mode: "vorn",
    start_with_windows: true,
    run_in_background: true,
    autostart_applied: false,
    ...changes,
  };
}

export function appInfo(changes: Partial<AppInfo> = {}): AppInfo {
  return {
    version: "0.1.19",
    mock: true,
    dev_tools: true,
    domain: "mock.vorn.local",
    web_base: "https://vornclient.com",
    platform: "linux-x86_64",
    ms_configured: true,
    updater_configured: false,
    release_key_configured: false,
    start_minimized: false,
    tray_shown: true,
    ...changes,
  };
}

export function mcAccount(changes: Partial<McAccount> = {}): McAccount {
  return {
    uuid: "0f3a9c2e6b1d4e7f8a5b2c9d1e0f3a4b",
    name: "Steve",
    skin_url: null,
    added_at: 1_760_000_000,
    needs_reauth: false,
    mock: true,
    ...changes,
  };
}

export function me(changes: Partial<Me> = {}): Me {
  return {
    id: "u-1",
    display_name: "Ada",
    email: "ada@example.com",
    avatar_url: null,
    avatar_url_small: null,
    early_supporter: false,
    minecraft: [],
    ...changes,
  };
}

/** A profile as `profiles_list` answers it. */
export function profile(changes: Partial<Profile> = {}): Profile {
  return {
    id: "default",
    name: "Vorn Client",
    icon: "eye",
    channel: "stable",
    minecraft_version: null,
    game_dir: null,
    build_variant: "vanilla",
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
    resolved_game_dir: "/home/ada/.local/share/vorn/instances/default",
    mod_count: 0,
    ...changes,
  };
}

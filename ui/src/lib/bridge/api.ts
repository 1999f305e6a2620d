// One method per command of the native half: the command's name in lower camel case, its
// arguments in the command's order, sent under the command's argument keys.
import { invokeCommand as call } from "./invoke";
import type { InstalledMod, ModDetail, ModInstallResult, ModPage, ModQuery, ModUpdate, ModVersion } from "./modTypes";
import type {
  AdsConfig,
  AppInfo,
  ChannelStatus,
  CheckoutItem,
  Consents,
  ConsentsUpdate,
  DataDirInfo,
  DataDirMoveNotice,
  DeletionScheduled,
  GameLogLine,
  KeptGameEnd,
  InstalledBuildInfo,
  JsonObject,
  LauncherSettings,
  LegalDoc,
  LegalKind,
  McAccount,
  Me,
  NewsFeed,
  Profile,
  ProfileInput,
  RegisterRequest,
  RestoreResult,
  RunningGame,
  SessionInfo,
  SetAsideFile,
  TwoFactorEnabled,
  TwoFactorSetup,
  UpdateInfo,
  VersionRow,
} from "./types";

export const api = {
  // application
  appInfo: () => call<AppInfo>("app_info"),
  setMockMode: (enabled: boolean) => call<AppInfo>("set_mock_mode", { enabled }),
  settingsGet: () => call<LauncherSettings>("settings_get"),
  settingsSet: (settings: LauncherSettings) => call<LauncherSettings>("settings_set", { settings }),
  openUrl: (url: string) => call<null>("open_url", { url }),
  openPath: (path: string) => call<null>("open_path", { path }),
  openLogsFolder: () => call<null>("open_logs_folder"),
  restartLauncher: () => call<null>("restart_launcher"),
  updateCheck: () => call<UpdateInfo | null>("update_check"),
  updateInstall: () => call<null>("update_install"),
  dataDirInfo: () => call<DataDirInfo>("data_dir_info"),
  dataDirValidate: (path: string) => call<DataDirInfo>("data_dir_validate", { path }),
  dataDirMove: (path: string) => call<null>("data_dir_move", { path }),
  dataDirNotice: () => call<DataDirMoveNotice | null>("data_dir_notice"),
  dataDirNoticeClosed: () => call<null>("data_dir_notice_closed"),
  setAsideNotice: () => call<SetAsideFile[]>("set_aside_notice"),
  setAsideNoticeClosed: (set_aside_as: string) => call<null>("set_aside_notice_closed", { set_aside_as }),
  health: () => call("api_health"),

  // account and sign-in
  authRestore: () => call<RestoreResult>("auth_restore"),
  authLogin: (email: string, password: string, two_factor_code: string | null, restore = false) =>
    call<Me>("auth_login", { email, password, two_factor_code, restore }),
  authRegister: (request: RegisterRequest) => call<{ status: string }>("auth_register", { request }),
  authLogout: () => call<null>("auth_logout"),
  authContinueOffline: () => call<null>("auth_continue_offline"),
  authForgetOfflineChoice: () => call<null>("auth_forget_offline_choice"),
  authVerifyEmail: (token: string) => call<null>("auth_verify_email", { token }),
  authResendVerification: (email: string) => call<null>("auth_resend_verification", { email }),
  authPasswordForgot: (email: string) => call<null>("auth_password_forgot", { email }),
  authPasswordReset: (token: string, password: string) => call<null>("auth_password_reset", { token, password }),
  auth2faEnable: (password: string) => call<TwoFactorSetup>("auth_2fa_enable", { password }),
  auth2faVerify: (code: string) => call<TwoFactorEnabled>("auth_2fa_verify", { code }),
  auth2faDisable: (password: string, code: string) => call<null>("auth_2fa_disable", { password, code }),
  authSessions: () => call<SessionInfo[]>("auth_sessions"),
  authSessionRevoke: (id: string) => call<null>("auth_session_revoke", { id }),
  meGet: () => call<Me>("me_get"),
  meUpdate: (display_name: string) => call<Me>("me_update", { display_name }),
  avatarUpload: (data_base64: string) => call<Me>("avatar_upload", { data_base64 }),
  avatarRemove: () => call<Me>("avatar_remove"),
  consentsGet: () => call<Consents>("consents_get"),
  consentsSet: (update: ConsentsUpdate) => call<Consents>("consents_set", { update }),
  legalGet: (kind: LegalKind) => call<LegalDoc>("legal_get", { kind }),
  dataExport: () => call<string>("data_export"),
  accountDelete: (password: string, two_factor_code: string | null = null) =>
    call<DeletionScheduled>("account_delete", { password, two_factor_code }),
  syncGet: (key: string) => call("sync_get", { key }),
  syncPut: (key: string, data: string, base_revision: number) => call("sync_put", { key, data, base_revision }),

  // Minecraft accounts
  mcAccounts: () => call<McAccount[]>("mc_accounts"),
  mcAddAccount: () => call<McAccount>("mc_add_account"),
  mcCancelSignIn: () => call<null>("mc_cancel_sign_in"),
  mcRemoveAccount: (uuid: string) => call<LauncherSettings>("mc_remove_account", { uuid }),
  mcSelectAccount: (uuid: string) => call<LauncherSettings>("mc_select_account", { uuid }),
  mcLink: (uuid: string) => call<Me>("mc_link", { uuid }),
  mcUnlink: (uuid: string) => call<Me>("mc_unlink", { uuid }),

  // profiles and game
  profilesList: () => call<Profile[]>("profiles_list"),
  profileCreate: (input: ProfileInput) => call<Profile>("profile_create", { input }),
  profileUpdate: (id: string, input: ProfileInput) => call<Profile>("profile_update", { id, input }),
  profileDuplicate: (id: string) => call<Profile>("profile_duplicate", { id }),
  profileDelete: (id: string, delete_files: boolean) => call<LauncherSettings>("profile_delete", { id, delete_files }),
  profileSelect: (id: string) => call<LauncherSettings>("profile_select", { id }),
  profileOpenFolder: (id: string) => call<null>("profile_open_folder", { id }),
  channelInfo: (channel: string, minecraft_version: string | null = null) =>
    call<ChannelStatus>("channel_info", { channel, minecraft_version }),
  gameVersions: (channel: string) => call<VersionRow[]>("game_versions", { channel }),
  gameInstall: (profile_id: string, verify: boolean) =>
    call<InstalledBuildInfo>("game_install", { profile_id, verify }),
  gameCancelInstall: () => call<null>("game_cancel_install"),
  /** With a server, the game joins it right after start; the stored profile is not changed. */
  gameLaunch: (profile_id: string, server: string | null = null) =>
    call<string>("game_launch", server === null ? { profile_id } : { profile_id, server }),
  gameKill: (instance_id: string) => call<null>("game_kill", { instance_id }),
  gamesRunning: () => call<RunningGame[]>("games_running"),
  gameLog: (instance_id: string) => call<GameLogLine[]>("game_log", { instance_id }),
  /** The games' ends that no page has shown yet, oldest first; reading them leaves them kept. */
  gameEnds: () => call<KeptGameEnd[]>("game_ends"),
  /** Tells the launcher that the user has seen the game's end, so no later page shows it again. */
  gameEndSeen: (instance_id: string) => call<null>("game_end_seen", { instance_id }),
  crashReportRead: (path: string) => call<string>("crash_report_read", { path }),

  // mods
  modsSearch: (query: ModQuery) => call<ModPage>("mods_search", { query }),
  modDetail: (slug: string) => call<ModDetail>("mod_detail", { slug }),
  modVersions: (slug: string) => call<ModVersion[]>("mod_versions", { slug }),
  modsInstalled: (profile_id: string) => call<InstalledMod[]>("mods_installed", { profile_id }),
  modInstall: (profile_id: string, slug: string, version: string | null) =>
    call<ModInstallResult>("mod_install", { profile_id, slug, version }),
  modRemove: (profile_id: string, id: string, force: boolean) =>
    call<string[]>("mod_remove", { profile_id, id, force }),
  modsUpdates: (profile_id: string) => call<ModUpdate[]>("mods_updates", { profile_id }),
  modUpdate: (profile_id: string, slug: string) => call<ModInstallResult>("mod_update", { profile_id, slug }),
  modImport: (profile_id: string, path: string) => call<InstalledMod>("mod_import", { profile_id, path }),

  // friends, cosmetics, shop, news
  friendsGet: () => call("friends_get"),
  friendRequest: (name: string) => call("friend_request", { name }),
  friendCancel: (id: string) => call<null>("friend_cancel", { id }),
  friendAnswer: (id: string, accept: boolean) => call<null>("friend_answer", { id, accept }),
  friendRemove: (user_id: string) => call<null>("friend_remove", { user_id }),
  friendBlock: (user_id: string, block: boolean) => call<null>("friend_block", { user_id, block }),
  presenceSet: (status: string) => call<null>("presence_set", { status }),
  cosmeticsCatalog: () => call("cosmetics_catalog"),
  cosmeticsMine: () => call("cosmetics_mine"),
  cosmeticsEquip: (equipped: Record<string, string>) => call("cosmetics_equip", { equipped }),
  shopCatalog: () => call("shop_catalog"),
  shopPaymentMethods: () => call("shop_payment_methods"),
  // Both keys always go out, so an item that names only one of them still sends the other as null.
  shopCheckout: (item: CheckoutItem, method: string) =>
    call("shop_checkout", { product_id: null, subscription: null, ...item, method }),
  meEntitlements: () => call("me_entitlements"),
  newsGet: () => call<NewsFeed>("news_get"),
  adsConfig: () => call<AdsConfig>("ads_config"),
};

export type Api = typeof api;

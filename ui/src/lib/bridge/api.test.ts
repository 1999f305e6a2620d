import { afterEach, describe, expect, it, vi } from "vitest";
import { installFakeBridge, removeFakeBridge } from "../../test/fakeBridge";
import type { Api } from "./api";

afterEach(() => {
  removeFakeBridge();
  vi.resetModules();
});

type Row = [method: keyof Api, args: unknown[], command: string, sent: Record<string, unknown> | undefined];

const settings = { language: "de" };
const request = { email: "a@b.c", password: "correct horse" };

// Every command: the method, what the caller passes, and what reaches the shell (keys in order).
const rows: Row[] = [
  ["appInfo", [], "app_info", undefined],
  ["setMockMode", [true], "set_mock_mode", { enabled: true }],
  ["settingsGet", [], "settings_get", undefined],
  ["settingsSet", [settings], "settings_set", { settings }],
  ["openUrl", ["https://vorn.gg"], "open_url", { url: "https://vorn.gg" }],
  ["openPath", ["/tmp/x"], "open_path", { path: "/tmp/x" }],
  ["openLogsFolder", [], "open_logs_folder", undefined],
  ["restartLauncher", [], "restart_launcher", undefined],
  ["updateCheck", [], "update_check", undefined],
  ["updateInstall", [], "update_install", undefined],
  ["dataDirInfo", [], "data_dir_info", undefined],
  ["dataDirValidate", ["/data"], "data_dir_validate", { path: "/data" }],
  ["dataDirMove", ["/data"], "data_dir_move", { path: "/data" }],
  ["dataDirNotice", [], "data_dir_notice", undefined],
  ["dataDirNoticeClosed", [], "data_dir_notice_closed", undefined],
  ["setAsideNotice", [], "set_aside_notice", undefined],
  ["setAsideNoticeClosed", ["/a/p.json.set-aside"], "set_aside_notice_closed", { set_aside_as: "/a/p.json.set-aside" }],
  ["health", [], "api_health", undefined],
  ["authRestore", [], "auth_restore", undefined],
  ["authLogin", ["a@b.c", "pw", null], "auth_login", { email: "a@b.c", password: "pw", two_factor_code: null, restore: false }],
  ["authLogin", ["a@b.c", "pw", "123456", true], "auth_login", { email: "a@b.c", password: "pw", two_factor_code: "123456", restore: true }],
  ["authRegister", [request], "auth_register", { request }],
  ["authLogout", [], "auth_logout", undefined],
  ["authContinueOffline", [], "auth_continue_offline", undefined],
  ["authForgetOfflineChoice", [], "auth_forget_offline_choice", undefined],
  ["authVerifyEmail", ["tok"], "auth_verify_email", { token: "tok" }],
  ["authResendVerification", ["a@b.c"], "auth_resend_verification", { email: "a@b.c" }],
  ["authPasswordForgot", ["a@b.c"], "auth_password_forgot", { email: "a@b.c" }],
  ["authPasswordReset", ["tok", "pw"], "auth_password_reset", { token: "tok", password: "pw" }],
  ["auth2faEnable", ["pw"], "auth_2fa_enable", { password: "pw" }],
  ["auth2faVerify", ["123456"], "auth_2fa_verify", { code: "123456" }],
  ["auth2faDisable", ["pw", "123456"], "auth_2fa_disable", { password: "pw", code: "123456" }],
  ["authSessions", [], "auth_sessions", undefined],
  ["authSessionRevoke", ["s1"], "auth_session_revoke", { id: "s1" }],
  ["meGet", [], "me_get", undefined],
  ["meUpdate", ["Steve_1"], "me_update", { display_name: "Steve_1" }],
  ["avatarUpload", ["iVBOR"], "avatar_upload", { data_base64: "iVBOR" }],
  ["avatarRemove", [], "avatar_remove", undefined],
  ["consentsGet", [], "consents_get", undefined],
  ["consentsSet", [{ analytics: true }], "consents_set", { update: { analytics: true } }],
  ["legalGet", ["privacy"], "legal_get", { kind: "privacy" }],
  ["dataExport", [], "data_export", undefined],
  ["accountDelete", ["pw"], "account_delete", { password: "pw", two_factor_code: null }],
  ["accountDelete", ["pw", "123456"], "account_delete", { password: "pw", two_factor_code: "123456" }],
  ["syncGet", ["k"], "sync_get", { key: "k" }],
  ["syncPut", ["k", "d", 4], "sync_put", { key: "k", data: "d", base_revision: 4 }],
  ["mcAccounts", [], "mc_accounts", undefined],
  ["mcAddAccount", [], "mc_add_account", undefined],
  ["mcCancelSignIn", [], "mc_cancel_sign_in", undefined],
  ["mcRemoveAccount", ["u1"], "mc_remove_account", { uuid: "u1" }],
  ["mcSelectAccount", ["u1"], "mc_select_account", { uuid: "u1" }],
  ["mcLink", ["u1"], "mc_link", { uuid: "u1" }],
  ["mcUnlink", ["u1"], "mc_unlink", { uuid: "u1" }],
  ["profilesList", [], "profiles_list", undefined],
  ["profileCreate", [{ name: "PvP" }], "profile_create", { input: { name: "PvP" } }],
  ["profileUpdate", ["p1", { name: "PvP" }], "profile_update", { id: "p1", input: { name: "PvP" } }],
  ["profileDuplicate", ["p1"], "profile_duplicate", { id: "p1" }],
  ["profileDelete", ["p1", true], "profile_delete", { id: "p1", delete_files: true }],
  ["profileSelect", ["p1"], "profile_select", { id: "p1" }],
  ["profileOpenFolder", ["p1"], "profile_open_folder", { id: "p1" }],
  ["channelInfo", ["stable"], "channel_info", { channel: "stable", minecraft_version: null }],
  ["channelInfo", ["beta", "26.1"], "channel_info", { channel: "beta", minecraft_version: "26.1" }],
  ["gameVersions", ["stable"], "game_versions", { channel: "stable" }],
  ["gameInstall", ["p1", true], "game_install", { profile_id: "p1", verify: true }],
  ["gameCancelInstall", [], "game_cancel_install", undefined],
  ["gameLaunch", ["p1"], "game_launch", { profile_id: "p1" }],
  ["gameKill", ["i1"], "game_kill", { instance_id: "i1" }],
  ["gamesRunning", [], "games_running", undefined],
  ["gameLog", ["i1"], "game_log", { instance_id: "i1" }],
  ["gameEnds", [], "game_ends", undefined],
  ["gameEndSeen", ["i1"], "game_end_seen", { instance_id: "i1" }],
  ["crashReportRead", ["/c.txt"], "crash_report_read", { path: "/c.txt" }],
  ["modsSearch", [{ q: "map" }], "mods_search", { query: { q: "map" } }],
  ["modDetail", ["minimap"], "mod_detail", { slug: "minimap" }],
  ["modVersions", ["minimap"], "mod_versions", { slug: "minimap" }],
  ["modsInstalled", ["p1"], "mods_installed", { profile_id: "p1" }],
  ["modInstall", ["p1", "minimap", null], "mod_install", { profile_id: "p1", slug: "minimap", version: null }],
  ["modRemove", ["p1", "m1", false], "mod_remove", { profile_id: "p1", id: "m1", force: false }],
  ["modsUpdates", ["p1"], "mods_updates", { profile_id: "p1" }],
  ["modUpdate", ["p1", "minimap"], "mod_update", { profile_id: "p1", slug: "minimap" }],
  ["modImport", ["p1", "/x.vornm"], "mod_import", { profile_id: "p1", path: "/x.vornm" }],
  ["friendsGet", [], "friends_get", undefined],
  ["friendRequest", ["Alex"], "friend_request", { name: "Alex" }],
  ["friendCancel", ["r1"], "friend_cancel", { id: "r1" }],
  ["friendAnswer", ["r1", true], "friend_answer", { id: "r1", accept: true }],
  ["friendRemove", ["u2"], "friend_remove", { user_id: "u2" }],
  ["friendBlock", ["u2", false], "friend_block", { user_id: "u2", block: false }],
  ["presenceSet", ["away"], "presence_set", { status: "away" }],
  ["cosmeticsCatalog", [], "cosmetics_catalog", undefined],
  ["cosmeticsMine", [], "cosmetics_mine", undefined],
  ["cosmeticsEquip", [{ cape: "c1" }], "cosmetics_equip", { equipped: { cape: "c1" } }],
  ["shopCatalog", [], "shop_catalog", undefined],
  ["shopPaymentMethods", [], "shop_payment_methods", undefined],
  ["shopCheckout", [{ product_id: "p9" }, "card"], "shop_checkout", { product_id: "p9", subscription: null, method: "card" }],
  ["shopCheckout", [{ subscription: "plus_monthly" }, "card"], "shop_checkout", { product_id: null, subscription: "plus_monthly", method: "card" }],
  ["meEntitlements", [], "me_entitlements", undefined],
  ["newsGet", [], "news_get", undefined],
  ["adsConfig", [], "ads_config", undefined],
];

describe("api", () => {
  it.each(rows)("%s(%j) calls %s with %j", async (method, args, command, sent) => {
    const fake = installFakeBridge({ [command]: () => "answer" });
    const { api } = await import("./api");
    const call = api[method] as (...a: unknown[]) => Promise<unknown>;

    expect(await call(...args)).toBe("answer");
    expect(fake.calls).toHaveLength(1);
    expect(fake.calls[0]?.cmd).toBe(command);
    // Order matters to the reader of the table, and undefined members would vanish on the wire.
    expect(fake.calls[0]?.args === undefined ? undefined : Object.entries(fake.calls[0].args)).toEqual(
      sent === undefined ? undefined : Object.entries(sent),
    );
  });

  it("has one method for each of the 94 commands, all in the table above", async () => {
    const { api } = await import("./api");
    expect(new Set(rows.map(([, , command]) => command)).size).toBe(94);
    expect(new Set(rows.map(([method]) => method))).toEqual(new Set(Object.keys(api)));
  });
});

import { afterEach, describe, expect, it, vi } from "vitest";
import type { CommandHandler } from "../../test/fakeBridge";
import { appInfo, defaultSettings, mcAccount, profile } from "../../test/fixtures";
import { freshPage, leavePage } from "../../test/freshPage";

afterEach(leavePage);

const DEFAULT = profile();
const PVP = profile({ id: "pvp", name: "PvP", created_at: 1 });
const PROFILES = "/home/me/.local/share/com.vornclient.launcher/profiles";
const APP = "/home/me/.local/share/com.vornclient.launcher";
const PVP_ASIDE = {
  role: "profile",
  file: `${PROFILES}/pvp.json`,
  set_aside_as: `${PROFILES}/pvp.json.set-aside`,
};
const REFUSAL =
  `The launcher won't use ${PROFILES}/pvp.json: other users can change it (user ux8other may write to it) - ` +
  "it is set aside as pvp.json.set-aside, and the profile is gone from the list; look at what it holds before you use any of it again";

async function start(commands: Record<string, CommandHandler> = {}, language = "en") {
  const page = await freshPage({
    app_info: () => appInfo(),
    settings_get: () => defaultSettings({ language, selected_profile: "pvp" }),
    mc_accounts: () => [mcAccount()],
    profiles_list: () => [DEFAULT, PVP],
    games_running: () => [],
    game_ends: () => [],
    set_aside_notice: () => [],
    set_aside_notice_closed: () => null,
    ...commands,
  });
  await Promise.all([page.stores.appStore.load(), page.stores.settingsStore.load()]);
  await Promise.all([page.stores.mcAccountsStore.init(), page.stores.profilesStore.load()]);
  await page.stores.showKeptSetAsides();
  return page;
}

const notices = (page: Awaited<ReturnType<typeof start>>) =>
  page.stores.toastStore.items
    .filter((toast) => toast.title === "A file was set aside" || toast.title === "Eine Datei wurde beiseitegelegt")
    .map(({ kind, body, timeout }) => ({ kind, body, timeout }));

describe("the notice of a stored file set aside", () => {
  it.each([
    {
      label: "a profile, in English",
      language: "en",
      kept: PVP_ASIDE,
      body:
        `Other users could change the profile file ${PROFILES}/pvp.json, so the launcher set it aside as ` +
        `${PROFILES}/pvp.json.set-aside, and the profile is gone from the list. To get its settings back, open ` +
        `${PROFILES}/pvp.json.set-aside (a JSON text) in a text editor, look at what it holds, and copy what you ` +
        "want into a new profile.",
    },
    {
      label: "the default profile, moved into a folder of its own",
      language: "en",
      kept: {
        role: "default_profile",
        file: `${PROFILES}/default.json`,
        set_aside_as: `${PROFILES}/default.json.set-aside-0a1b2c3d4e5f/default.json`,
      },
      body:
        `Other users could change the default profile’s file ${PROFILES}/default.json, so the launcher set it ` +
        `aside as ${PROFILES}/default.json.set-aside-0a1b2c3d4e5f/default.json, and the default profile starts ` +
        `anew from its defaults. To get its settings back, open ${PROFILES}/default.json.set-aside-0a1b2c3d4e5f/` +
        "default.json (a JSON text) in a text editor, look at what it holds, and copy what you want into the " +
        "default profile.",
    },
    {
      label: "the settings, in German",
      language: "de",
      kept: { role: "settings", file: `${APP}/settings.json`, set_aside_as: `${APP}/settings.json.set-aside` },
      body:
        `Andere Benutzer konnten die Einstellungsdatei des Launchers ${APP}/settings.json ändern, darum hat der ` +
        `Launcher sie als ${APP}/settings.json.set-aside beiseitegelegt und beginnt mit den Standardeinstellungen. ` +
        `Um deine Auswahl zurückzuholen, öffne ${APP}/settings.json.set-aside (ein JSON-Text) in einem Texteditor, ` +
        "sieh nach, was darin steht, und wähle in den Einstellungen erneut, was du möchtest.",
    },
    {
      label: "the accounts",
      language: "en",
      kept: { role: "accounts", file: `${APP}/accounts.json`, set_aside_as: `${APP}/accounts.json.set-aside-2` },
      body:
        `Other users could change the launcher’s list of Minecraft accounts ${APP}/accounts.json, so the launcher ` +
        `set it aside as ${APP}/accounts.json.set-aside-2 and starts with no accounts. Add your accounts again; ` +
        `${APP}/accounts.json.set-aside-2 (a JSON text) shows which ones were there.`,
    },
  ])("tells what the launcher kept: $label", async ({ language, kept, body }) => {
    const page = await start({ set_aside_notice: () => [kept] }, language);
    expect(notices(page)).toEqual([{ kind: "warning", body, timeout: 0 }]);
  });

  // The launcher keeps the notice for every page until then: a page that ends first loses nothing.
  it("lets the launcher forget a notice only when the user closes that one", async () => {
    const settings = { role: "settings", file: `${APP}/settings.json`, set_aside_as: `${APP}/settings.json.set-aside` };
    const page = await start({ set_aside_notice: () => [PVP_ASIDE, settings] });
    const closed = () => page.fake.calls.filter((call) => call.cmd === "set_aside_notice_closed");
    expect(notices(page)).toHaveLength(2);
    expect(closed()).toEqual([]);

    const first = page.stores.toastStore.items.find((toast) => toast.body?.includes("pvp.json.set-aside"))!;
    page.stores.toastStore.dismiss(first.id);
    await vi.waitFor(() => expect(closed()).toHaveLength(1));
    expect(closed()[0]?.args).toEqual({ set_aside_as: PVP_ASIDE.set_aside_as });
    expect(notices(page)).toHaveLength(1);
  });

  it.each([
    {
      label: "a launch",
      act: (page: Awaited<ReturnType<typeof start>>) => page.stores.gameStore.launch("pvp"),
      failed: "The game could not be started",
    },
    {
      label: "a duplicate",
      act: (page: Awaited<ReturnType<typeof start>>) =>
        page.stores.profilesStore.duplicate("pvp").catch((failure: unknown) => {
          page.stores.toastStore.error(failure, "Could not duplicate");
        }),
      failed: "Could not duplicate",
    },
  ])("takes a profile $label sets aside out of the list at once, moves the selection, tells it once", async ({ act, failed }) => {
    let listed = [DEFAULT, PVP];
    const setAside = () => {
      listed = [DEFAULT];
      throw { kind: "game", message: REFUSAL };
    };
    const page = await start({
      profiles_list: () => listed,
      set_aside_notice: () => (listed.length === 1 ? [PVP_ASIDE] : []),
      game_launch: setAside,
      profile_duplicate: setAside,
    });
    const { profilesStore, showKeptSetAsides } = page.stores;
    expect(profilesStore.selected?.id).toBe("pvp");

    await act(page);
    await vi.waitFor(() => expect(profilesStore.list.map((p) => p.id)).toEqual(["default"]));
    expect(profilesStore.selected?.id).toBe("default");
    expect(page.stores.toastStore.items.map((toast) => toast.title).sort()).toEqual(
      ["A file was set aside", failed].sort(),
    );

    // The kept notice names the same file: it is not told twice on this page.
    await showKeptSetAsides();
    expect(notices(page)).toHaveLength(1);
  });

  it("tells, and leaves the list alone, when a failed launch set aside no profile", async () => {
    let kept: unknown[] = [];
    const page = await start({
      set_aside_notice: () => kept,
      game_launch: () => {
        kept = [{ role: "accounts", file: `${APP}/accounts.json`, set_aside_as: `${APP}/accounts.json.set-aside` }];
        throw { kind: "game", message: "The launcher won't use the accounts" };
      },
    });
    const lists = () => page.fake.calls.filter((call) => call.cmd === "profiles_list").length;
    const before = lists();
    await page.stores.gameStore.launch("pvp");
    await vi.waitFor(() => expect(notices(page)).toHaveLength(1));
    expect(lists()).toBe(before);
    expect(page.stores.profilesStore.list.map((p) => p.id)).toEqual(["default", "pvp"]);
  });
});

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

const NOTICE_TITLE = /^(A file was set aside|\d+ files were set aside|Eine Datei wurde beiseitegelegt|\d+ Dateien wurden beiseitegelegt)$/;
const notices = (page: Awaited<ReturnType<typeof start>>) =>
  page.stores.toastStore.items
    .filter((toast) => NOTICE_TITLE.test(toast.title))
    .map(({ kind, title, body, details, timeout }) => ({ kind, title, body, details, timeout }));
const INTRO =
  "Other users could change this file, so the launcher set it aside and reads nothing from it. It is a JSON text: " +
  "open it in a text editor and look at what it holds before you use any of it.";
const SETTINGS_ASIDE = { role: "settings", file: `${APP}/settings.json`, set_aside_as: `${APP}/settings.json.set-aside` };
const ACCOUNTS_ASIDE = { role: "accounts", file: `${APP}/accounts.json`, set_aside_as: `${APP}/accounts.json.set-aside` };

describe("the notice of a stored file set aside", () => {
  it.each([
    {
      label: "a profile, in English",
      language: "en",
      kept: PVP_ASIDE,
      title: "A file was set aside",
      body: INTRO,
      detail:
        `A profile, now ${PROFILES}/pvp.json.set-aside: the profile is gone from the list. To get its settings ` +
        "back, copy what you want into a new profile.",
    },
    {
      label: "the default profile, moved into a folder of its own",
      language: "en",
      kept: {
        role: "default_profile",
        file: `${PROFILES}/default.json`,
        set_aside_as: `${PROFILES}/default.json.set-aside-0a1b2c3d4e5f/default.json`,
      },
      title: "A file was set aside",
      body: INTRO,
      detail:
        `The default profile, now ${PROFILES}/default.json.set-aside-0a1b2c3d4e5f/default.json: it starts anew ` +
        "from its defaults. To get its settings back, copy what you want into it.",
    },
    {
      label: "the settings, in German",
      language: "de",
      kept: SETTINGS_ASIDE,
      title: "Eine Datei wurde beiseitegelegt",
      body:
        "Andere Benutzer konnten diese Datei ändern, darum hat der Launcher sie beiseitegelegt und liest nichts " +
        "daraus. Sie ist ein JSON-Text: Öffne sie in einem Texteditor und sieh nach, was darin steht, bevor du " +
        "etwas davon verwendest.",
      detail:
        `Die Einstellungen des Launchers, jetzt ${APP}/settings.json.set-aside: Der Launcher beginnt mit den ` +
        "Standardeinstellungen. Um deine Auswahl zurückzuholen, wähle sie in den Einstellungen erneut.",
    },
    {
      // Adding an account needs Microsoft's sign-in: offline, the way back is the file itself.
      label: "the accounts",
      language: "en",
      kept: { ...ACCOUNTS_ASIDE, set_aside_as: `${APP}/accounts.json.set-aside-2` },
      title: "A file was set aside",
      body: INTRO,
      detail:
        `The list of Minecraft accounts, now ${APP}/accounts.json.set-aside-2: the launcher starts with none, and ` +
        "no game starts without one. Adding them again with “Sign in with Microsoft” needs the internet. Until " +
        "then, if the file holds only your own accounts, put it back as accounts.json, make it writable by you " +
        "alone (chmod 600), and start the launcher again.",
    },
  ])("tells what the launcher kept: $label", async ({ language, kept, title, body, detail }) => {
    const page = await start({ set_aside_notice: () => [kept] }, language);
    expect(notices(page)).toEqual([{ kind: "warning", title, body, details: [detail], timeout: 0 }]);
  });

  it("tells what one start set aside in one notice, the reason once and each file once", async () => {
    const page = await start({ set_aside_notice: () => [PVP_ASIDE, SETTINGS_ASIDE, ACCOUNTS_ASIDE] });
    const shown = notices(page);
    expect(shown.map(({ title, body }) => ({ title, body }))).toEqual([
      {
        title: "3 files were set aside",
        body:
          "Other users could change these files, so the launcher set them aside and reads nothing from them. Each " +
          "is a JSON text: open it in a text editor and look at what it holds before you use any of it.",
      },
    ]);
    const said = [shown[0]!.title, shown[0]!.body, ...shown[0]!.details].join("\n");
    for (const { set_aside_as } of [PVP_ASIDE, SETTINGS_ASIDE, ACCOUNTS_ASIDE]) {
      expect(said.split(set_aside_as).length - 1, set_aside_as).toBe(1);
    }
    expect(shown[0]!.details.map((line) => line.slice(0, line.indexOf(",")))).toEqual([
      "A profile",
      "The launcher’s settings",
      "The list of Minecraft accounts",
    ]);
  });

  it("adds a file set aside later to the notice still shown, and closing it closes every file it lists", async () => {
    let kept: unknown[] = [SETTINGS_ASIDE];
    const page = await start({ set_aside_notice: () => kept });
    const closed = () => page.fake.calls.filter((call) => call.cmd === "set_aside_notice_closed");
    kept = [SETTINGS_ASIDE, ACCOUNTS_ASIDE];
    await page.stores.showKeptSetAsides();
    expect(notices(page).map(({ title, details }) => [title, details.length])).toEqual([["2 files were set aside", 2]]);
    expect(closed()).toEqual([]);

    page.stores.toastStore.dismiss(page.stores.toastStore.items[0]!.id);
    await vi.waitFor(() => expect(closed()).toHaveLength(2));
    expect(closed().map((call) => call.args)).toEqual([
      { set_aside_as: SETTINGS_ASIDE.set_aside_as },
      { set_aside_as: ACCOUNTS_ASIDE.set_aside_as },
    ]);
    expect(notices(page)).toEqual([]);
  });

  // The launcher keeps the notice for every page until then: a page that ends first loses nothing.
  it("lets the launcher forget a notice only when the user closes it", async () => {
    const page = await start({ set_aside_notice: () => [PVP_ASIDE] });
    const closed = () => page.fake.calls.filter((call) => call.cmd === "set_aside_notice_closed");
    expect(notices(page)).toHaveLength(1);
    await page.stores.showKeptSetAsides();
    expect(notices(page)).toHaveLength(1);
    expect(closed()).toEqual([]);

    page.stores.toastStore.dismiss(page.stores.toastStore.items[0]!.id);
    await vi.waitFor(() => expect(closed()).toHaveLength(1));
    expect(closed()[0]?.args).toEqual({ set_aside_as: PVP_ASIDE.set_aside_as });
    expect(notices(page)).toEqual([]);
  });

  // A launch's refusal would say what the notice says, path and all: the notice alone tells it.
  it.each([
    {
      label: "a launch",
      act: (page: Awaited<ReturnType<typeof start>>) => page.stores.gameStore.launch("pvp"),
      told: ["A file was set aside"],
    },
    {
      label: "a duplicate",
      act: (page: Awaited<ReturnType<typeof start>>) =>
        page.stores.profilesStore.duplicate("pvp").catch((failure: unknown) => page.stores.profilesStore.showRefusal(failure)),
      told: ["A file was set aside"],
    },
    {
      label: "a save",
      act: (page: Awaited<ReturnType<typeof start>>) =>
        page.stores.profilesStore.update("pvp", page.stores.profileToInput(PVP)).catch(() => {}),
      told: ["A file was set aside"],
    },
    {
      label: "a change of channel",
      act: (page: Awaited<ReturnType<typeof start>>) =>
        page.stores.profilesStore.retarget(PVP, { channel: "beta" }).catch((failure: unknown) => page.stores.profilesStore.showRefusal(failure)),
      told: ["A file was set aside"],
    },
  ])("takes a profile $label sets aside out of the list at once, moves the selection, tells it once", async ({ act, told }) => {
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
      profile_update: setAside,
    });
    const { profilesStore, showKeptSetAsides } = page.stores;
    expect(profilesStore.selected?.id).toBe("pvp");

    await act(page);
    await vi.waitFor(() => expect(profilesStore.list.map((p) => p.id)).toEqual(["default"]));
    expect(profilesStore.selected?.id).toBe("default");
    expect(page.stores.toastStore.items.map((toast) => toast.title).sort()).toEqual(told);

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

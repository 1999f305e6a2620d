import { afterEach, beforeAll, describe, expect, it, vi } from "vitest";
import { installFakeBridge, removeFakeBridge, type CommandHandler } from "../../test/fakeBridge";
import { appInfo, defaultSettings } from "../../test/fixtures";
import { freshPage, leavePage, toastTitles, type FreshPage } from "../../test/freshPage";
import type { AppInfo, DataDirInfo } from "../bridge";

const MiB = 1_048_576;
const CURRENT: DataDirInfo = { path: "/home/u/.local/share/vorn", default_path: "/home/u/.local/share/vorn", free_bytes: 2 * 1024 * MiB, moving: false };

function checked(path: string, free: number | null = 5 * 1024 * MiB): DataDirInfo {
  return { path: path.trim(), default_path: CURRENT.default_path, free_bytes: free, moving: false };
}

// The page's modules compile once here, so that the first test does not pay for it against its own
// time limit. However long a busy machine takes over the compile, it is no fault of the section.
beforeAll(async () => {
  installFakeBridge();
  await Promise.all([
    import("@testing-library/svelte"),
    import("../stores"),
    import("../bridge/command"),
    import("../bridge/event"),
    import("./LauncherSection.svelte"),
  ]);
  removeFakeBridge();
  vi.resetModules();
}, 0);

afterEach(leavePage);

async function openSection({ info = appInfo(), commands = {} as Record<string, CommandHandler> } = {}) {
  const page = await freshPage({
    app_info: () => info,
    settings_get: () => defaultSettings(),
    data_dir_info: () => CURRENT,
    data_dir_validate: (args) => checked(String(args?.path)),
    data_dir_move: () => null,
    ...commands,
  });
  await Promise.all([page.stores.appStore.load(), page.stores.settingsStore.load()]);
  await page.stores.updaterStore.init();
  const { default: LauncherSection } = await import("./LauncherSection.svelte");
  const view = page.lib.render(LauncherSection);
  await vi.waitFor(() => page.lib.screen.getByText(CURRENT.path));
  return { page, view, ...page.lib };
}

const button = (page: FreshPage, name: string | RegExp) => page.lib.screen.getByRole("button", { name });
const calls = (page: FreshPage, cmd: string) => page.fake.calls.filter((call) => call.cmd === cmd).map((call) => call.args);

async function type(page: FreshPage, text: string) {
  const field = page.lib.screen.getByLabelText("New data folder") as HTMLInputElement;
  await page.lib.fireEvent.input(field, { target: { value: text } });
}

async function openForm(page: FreshPage) {
  await page.lib.fireEvent.click(button(page, "Change..."));
}

describe("LauncherSection's data folder", () => {
  it("shows the current folder with its free space; the buttons wait for it", async () => {
    // The answer waits for the test, and the test for the question: it comes once the bridge's
    // command part has loaded, which takes what the machine gives it.
    let asked: (answer: (info: DataDirInfo) => void) => void = () => {};
    const question = new Promise<(info: DataDirInfo) => void>((resolve) => (asked = resolve));
    const page = await freshPage({
      app_info: () => appInfo(),
      settings_get: () => defaultSettings(),
      data_dir_info: () => new Promise((resolve) => asked(resolve)),
    });
    await page.stores.settingsStore.load();
    const { default: LauncherSection } = await import("./LauncherSection.svelte");
    page.lib.render(LauncherSection);

    expect(page.lib.screen.getByText("...")).toBeTruthy();
    expect((button(page, "Open folder") as HTMLButtonElement).disabled).toBe(true);
    expect((button(page, "Change...") as HTMLButtonElement).disabled).toBe(true);

    const answer = await question;
    expect(calls(page, "data_dir_info")).toHaveLength(1);
    answer(CURRENT);
    // Only promise callbacks stand between the answer and the page: they all run before any timer.
    expect(await page.lib.screen.findByText("2.0 GB free")).toBeTruthy();
    expect(page.lib.screen.getByText(CURRENT.path).getAttribute("title")).toBe(CURRENT.path);
    expect((button(page, "Change...") as HTMLButtonElement).disabled).toBe(false);

    await page.lib.fireEvent.click(button(page, "Open folder"));
    expect(calls(page, "open_path")).toEqual([{ path: CURRENT.path }]);
    // The section also listens for a move's progress: a load of it still under way when the test
    // ends would land in the next test's page.
    await page.fake.listening;
  });

  it("keeps Change... disabled while the native half reports a move under way", async () => {
    const { page } = await openSection({ commands: { data_dir_info: () => ({ ...CURRENT, moving: true }) } });
    expect((button(page, "Change...") as HTMLButtonElement).disabled).toBe(true);
  });

  it("validates the text as typed on every input and enables the move only for a checked folder", async () => {
    const { page } = await openSection();
    await openForm(page);
    const move = () => button(page, "Move data") as HTMLButtonElement;
    expect(move().disabled).toBe(true);

    await type(page, "   ");
    expect(calls(page, "data_dir_validate")).toEqual([]);
    expect(move().disabled).toBe(true);
    expect(page.lib.screen.queryByText(/free$/, { selector: "p" })).toBeNull();

    await type(page, " /mnt/games/vorn ");
    await vi.waitFor(() => expect(move().disabled).toBe(false));
    expect(calls(page, "data_dir_validate")).toEqual([{ path: " /mnt/games/vorn " }]);
    // The typed folder's free space follows the example on the hint's line.
    expect(page.lib.screen.getByText("Enter a full path, e.g. /home/you/VornClient-data 5.0 GB free")).toBeTruthy();

    // An emptied field drops the earlier result.
    await type(page, "");
    expect(move().disabled).toBe(true);
  });

  it("shows a refused folder under the field, never as a toast", async () => {
    const { page } = await openSection({
      commands: {
        data_dir_validate: () => {
          throw { kind: "invalid", message: "That path is a file, not a folder" };
        },
      },
    });
    await openForm(page);
    await type(page, "/etc/passwd");

    const field = page.lib.screen.getByLabelText("New data folder");
    await vi.waitFor(() => expect(field.getAttribute("aria-invalid")).toBe("true"));
    expect(page.lib.screen.getByText("That path is a file, not a folder")).toBeTruthy();
    expect(page.stores.toastStore.items).toEqual([]);
    expect((button(page, "Move data") as HTMLButtonElement).disabled).toBe(true);
  });

  // The refusal of a half copy names what to delete; the user deletes it outside the launcher and
  // comes back. The path need not be typed again.
  const UNFINISHED =
    'That folder holds an unfinished copy from a data-folder move that was cut off - delete "builds" and ' +
    '"vorn-unfinished-move.txt" from it, then pick it again';
  const comingBack = [
    { label: "the window gets the focus back", back: (page: FreshPage) => page.lib.fireEvent.focus(window) },
    {
      label: "the page is shown again",
      back: (page: FreshPage) => {
        Object.defineProperty(document, "visibilityState", { value: "visible", configurable: true });
        return page.lib.fireEvent(document, new Event("visibilitychange"));
      },
    },
  ];
  it.each(comingBack)("asks about a refused folder again when $label", async ({ back }) => {
    let cleaned = false;
    const { page } = await openSection({
      commands: {
        data_dir_validate: (args) => {
          if (!cleaned) throw { kind: "invalid", message: UNFINISHED };
          return checked(String(args?.path));
        },
      },
    });
    await openForm(page);
    await type(page, "/mnt/games/vorn");
    await vi.waitFor(() => expect(page.lib.screen.getByText(UNFINISHED)).toBeTruthy());

    cleaned = true;
    await back(page);
    await vi.waitFor(() => expect(page.lib.screen.queryByText(UNFINISHED)).toBeNull());
    expect(calls(page, "data_dir_validate")).toEqual([{ path: "/mnt/games/vorn" }, { path: "/mnt/games/vorn" }]);
    expect(page.lib.screen.getByText("Enter a full path, e.g. /home/you/VornClient-data 5.0 GB free")).toBeTruthy();
    expect(calls(page, "data_dir_move")).toEqual([]);
    await page.lib.fireEvent.click(button(page, "Move data"));
    await vi.waitFor(() => expect(calls(page, "data_dir_move")).toEqual([{ path: "/mnt/games/vorn" }]));
    await page.lib.screen.findByRole("progressbar");
  });

  it("keeps the refusal on screen while it asks again, and asks nothing with the form closed", async () => {
    let answer: (() => void) | null = null;
    let asked = 0;
    const { page } = await openSection({
      commands: {
        data_dir_validate: () => {
          asked += 1;
          if (asked === 1) throw { kind: "invalid", message: UNFINISHED };
          return new Promise((_, reject) => (answer = () => reject({ kind: "invalid", message: UNFINISHED })));
        },
      },
    });
    await openForm(page);
    await type(page, "/mnt/games/vorn");
    await vi.waitFor(() => expect(page.lib.screen.getByText(UNFINISHED)).toBeTruthy());

    await page.lib.fireEvent.focus(window);
    await vi.waitFor(() => expect(answer).not.toBeNull());
    expect(page.lib.screen.getByText(UNFINISHED)).toBeTruthy();
    answer!();
    await vi.waitFor(() => expect(page.lib.screen.getByText(UNFINISHED)).toBeTruthy());

    await openForm(page);
    await page.lib.fireEvent.focus(window);
    expect(asked).toBe(2);
  });

  it("drops an answer that arrives after a newer validation has started", async () => {
    const pending: ((value: DataDirInfo) => void)[] = [];
    const { page } = await openSection({
      commands: { data_dir_validate: (args) => new Promise((resolve) => pending.push(() => resolve(checked(String(args?.path))))) },
    });
    await openForm(page);
    await type(page, "/mnt/a");
    await type(page, "/mnt/ab");
    await vi.waitFor(() => expect(pending).toHaveLength(2));

    pending[1]!(checked("/mnt/ab"));
    pending[0]!(checked("/mnt/a"));
    await vi.waitFor(() => expect((button(page, "Move data") as HTMLButtonElement).disabled).toBe(false));
    await page.lib.fireEvent.click(button(page, "Move data"));
    expect(calls(page, "data_dir_move")).toEqual([{ path: "/mnt/ab" }]);
  });

  it("follows a move from the first click through its progress events to the restart", async () => {
    const { page } = await openSection();
    await openForm(page);
    await type(page, "/mnt/games/vorn");
    await vi.waitFor(() => expect((button(page, "Move data") as HTMLButtonElement).disabled).toBe(false));
    await page.lib.fireEvent.click(button(page, "Move data"));

    const bar = () => page.lib.screen.getByRole("progressbar");
    const note = () => bar().nextElementSibling?.textContent?.replace(/\s+/g, " ").trim();
    expect(calls(page, "data_dir_move")).toEqual([{ path: "/mnt/games/vorn" }]);
    expect(page.lib.screen.queryByLabelText("New data folder")).toBeNull();
    expect(bar().getAttribute("aria-valuenow")).toBeNull();
    expect(note()).toBe("Moving data...");
    expect((button(page, "Change...") as HTMLButtonElement).disabled).toBe(true);

    const steps = [
      { phase: "copying", done_bytes: 25 * MiB, total_bytes: 100 * MiB, now: "25", text: "Moving data... 25.0 MB / 100 MB" },
      { phase: "switching", done_bytes: 100 * MiB, total_bytes: 100 * MiB, now: "100", text: "Switching folder... 100 MB / 100 MB" },
      { phase: "cleaning", done_bytes: 100 * MiB, total_bytes: 100 * MiB, now: "100", text: "Switching folder... 100 MB / 100 MB" },
      { phase: "done", done_bytes: 0, total_bytes: 0, now: null, text: "Data moved - restarting the launcher" },
    ];
    for (const { now, text, ...progress } of steps) {
      page.fake.emit("datadir://progress", { ...progress, error: null });
      await vi.waitFor(() => expect(note()).toBe(text));
      expect(bar().getAttribute("aria-valuenow")).toBe(now);
    }
    expect(toastTitles(page, "success")).toEqual(["Data moved - restarting the launcher"]);
  });

  // The user who looks at the old folder finds it private when only something deep inside it is
  // open to others: that entry is named. Either way the builds come again: only assets moved.
  it.each([
    {
      label: "the folder itself",
      open: "/srv/shared/vorn-data",
      sentence:
        "Other users can change /srv/shared/vorn-data, so the launcher moved only the Minecraft assets out of it and " +
        "removed nothing there: the builds and Java download again when you next launch the game, and the old files " +
        "still take their space. Delete the folder yourself once you no longer need it.",
    },
    {
      label: "an entry deep inside it",
      open: "/srv/shared/vorn-data/cache",
      sentence:
        "Other users can change /srv/shared/vorn-data/cache, so the launcher moved only the Minecraft assets out of " +
        "/srv/shared/vorn-data and removed nothing there: the builds and Java download again when you next launch " +
        "the game, and the old files still take their space. Delete the folder yourself once you no longer need it.",
    },
    {
      label: "builds that changed since the install",
      open: null,
      changed: ["/srv/shared/vorn-data/builds/stable", "/srv/shared/vorn-data/shared/runtimes/delta"],
      sentence:
        "These changed since the install or the last Verify files, so the launcher left them in /srv/shared/vorn-data: " +
        "/srv/shared/vorn-data/builds/stable, /srv/shared/vorn-data/shared/runtimes/delta. They download " +
        "again when you next launch the game; delete them yourself once you no longer need them.",
    },
  ])("names the old folder a move left with what it held, why, and what comes next, as the move ends: $label", async ({
    open,
    changed,
    sentence,
  }: { open: string | null; changed?: string[]; sentence: string }) => {
    const { page } = await openSection();
    await openForm(page);
    await type(page, "/mnt/games/vorn");
    await vi.waitFor(() => expect((button(page, "Move data") as HTMLButtonElement).disabled).toBe(false));
    await page.lib.fireEvent.click(button(page, "Move data"));

    page.fake.emit("datadir://progress", {
      phase: "done",
      done_bytes: 0,
      total_bytes: 0,
      error: null,
      left_folder: "/srv/shared/vorn-data",
      open_to_others: open,
      left_changed: changed ?? [],
    });

    await vi.waitFor(() => expect(page.lib.screen.getByText(sentence)).toBeTruthy());
    expect(page.stores.toastStore.items).toEqual([
      expect.objectContaining({ kind: "success", title: "Data moved - restarting the launcher", body: sentence }),
    ]);
  });

  it("reports a failed move with its reason and lets the user try again", async () => {
    const { page } = await openSection();
    await openForm(page);
    await type(page, "/mnt/small");
    await vi.waitFor(() => expect((button(page, "Move data") as HTMLButtonElement).disabled).toBe(false));
    await page.lib.fireEvent.click(button(page, "Move data"));

    page.fake.emit("datadir://progress", {
      phase: "failed",
      done_bytes: 0,
      total_bytes: 0,
      error: "Not enough free space: need 300 MB, 120 MB available",
    });

    await vi.waitFor(() => expect(page.lib.screen.queryByRole("progressbar")).toBeNull());
    const [toast] = page.stores.toastStore.items;
    expect(toast).toMatchObject({
      kind: "error",
      title: "Moving the data failed - nothing was changed",
      body: "Not enough free space: need 300 MB, 120 MB available",
    });
    expect((button(page, "Change...") as HTMLButtonElement).disabled).toBe(false);
  });

  it("clears the progress and shows the refusal when the move command itself fails", async () => {
    const { page } = await openSection({
      commands: {
        data_dir_move: () => {
          throw { kind: "conflict", message: "Close the game before moving the data folder" };
        },
      },
    });
    await openForm(page);
    await type(page, "/mnt/games/vorn");
    await vi.waitFor(() => expect((button(page, "Move data") as HTMLButtonElement).disabled).toBe(false));
    await page.lib.fireEvent.click(button(page, "Move data"));

    await vi.waitFor(() => expect(page.stores.toastStore.items).toHaveLength(1));
    expect(page.stores.toastStore.items[0]).toMatchObject({
      title: "Moving the data failed - nothing was changed",
      body: "Close the game before moving the data folder",
    });
    expect(page.lib.screen.queryByRole("progressbar")).toBeNull();
    expect(page.lib.screen.getByLabelText("New data folder")).toBeTruthy();
  });

  it("stops following the move once the section is left", async () => {
    const { page, view } = await openSection();
    view.unmount();
    page.fake.emit("datadir://progress", { phase: "done", done_bytes: 0, total_bytes: 0, error: null });
    expect(page.stores.toastStore.items).toEqual([]);
  });
});

describe("LauncherSection's updates", () => {
  it.each([
    { label: "no updater and no mock: disabled, with the note", info: { updater_configured: false, mock: false }, enabled: false },
    { label: "an updater: enabled", info: { updater_configured: true, mock: false }, enabled: true },
    { label: "mock mode: enabled", info: { updater_configured: false, mock: true }, enabled: true },
  ])("Check for updates with $label", async ({ info, enabled }) => {
    const { page } = await openSection({ info: appInfo(info as Partial<AppInfo>) });
    expect(page.lib.screen.getByText("Version 0.1.19")).toBeTruthy();
    expect((button(page, "Check for updates") as HTMLButtonElement).disabled).toBe(!enabled);
    expect(page.lib.screen.queryByText("Auto-update is not configured in this build.") === null).toBe(enabled);
  });

  it("reports the latest version after a manual check that finds nothing", async () => {
    const { page } = await openSection({ commands: { update_check: () => null } });
    await page.lib.fireEvent.click(button(page, "Check for updates"));
    await vi.waitFor(() => expect(toastTitles(page, "success")).toEqual(["You’re on the latest version"]));
  });

  it("offers an available update, installs it and shows the download's progress", async () => {
    let finish: (value: null) => void = () => {};
    const { page } = await openSection({
      commands: {
        update_check: () => ({ version: "0.2.0", current_version: "0.1.19", notes: null, date: null }),
        update_install: () => new Promise((resolve) => (finish = resolve)),
      },
    });
    await page.stores.updaterStore.check();
    await vi.waitFor(() => page.lib.screen.getByText("Vorn Launcher 0.2.0 is available"));

    await page.lib.fireEvent.click(button(page, "Install & restart"));
    expect(calls(page, "update_install")).toHaveLength(1);
    await vi.waitFor(() => expect(button(page, /Install & restart/).getAttribute("aria-busy")).toBe("true"));

    page.fake.emit("update://progress", { downloaded: 5 * MiB, total: 20 * MiB });
    await vi.waitFor(() => page.lib.screen.getByText("5.0 MB / 20.0 MB"));
    expect(page.lib.screen.getByRole("progressbar").getAttribute("aria-valuenow")).toBe("25");

    page.fake.emit("update://progress", { downloaded: 6 * MiB, total: null });
    await vi.waitFor(() => page.lib.screen.getByText("6.0 MB"));
    expect(page.lib.screen.getByRole("progressbar").getAttribute("aria-valuenow")).toBeNull();
    finish(null);
  });
});

describe("LauncherSection's developer block", () => {
  it("is absent outside development builds", async () => {
    const { page } = await openSection({ info: appInfo({ dev_tools: false }) });
    expect(page.lib.screen.queryByText("Developer")).toBeNull();
    expect(page.lib.screen.queryByRole("switch", { name: "Mock mode" })).toBeNull();
  });

  it("switches mock mode, reloads the settings and says so", async () => {
    const { page } = await openSection({
      commands: {
        set_mock_mode: (args) => appInfo({ mock: Boolean(args?.enabled), domain: "vornclient.com" }),
        mc_accounts: () => [],
        profiles_list: () => [],
        auth_restore: () => ({ user: null, offline: false }),
      },
    });
    const toggle = page.lib.screen.getByRole("switch", { name: "Mock mode" });
    expect(toggle.getAttribute("aria-checked")).toBe("true");
    expect(page.lib.screen.getByText("API: mock.vorn.local · linux-x86_64")).toBeTruthy();
    const before = page.fake.calls.length;

    await page.lib.fireEvent.click(toggle);

    await vi.waitFor(() => expect(toastTitles(page, "info")).toEqual(["Mock mode off"]));
    // Each profile list is followed by a look at what the launcher set aside.
    const reads = page.fake.calls.slice(before).map((call) => call.cmd).filter((cmd) => cmd !== "set_aside_notice");
    expect(reads).toEqual(["set_mock_mode", "settings_get", "auth_restore", "mc_accounts", "profiles_list"]);
    expect(calls(page, "set_mock_mode")).toEqual([{ enabled: false }]);
    expect(page.lib.screen.getByRole("switch", { name: "Mock mode" }).getAttribute("aria-checked")).toBe("false");
    expect(page.lib.screen.getByText("API: vornclient.com · linux-x86_64")).toBeTruthy();
  });

  it("stops at a refusal, shows it and leaves the switch as the mode is", async () => {
    const { page } = await openSection({
      commands: {
        set_mock_mode: () => {
          throw { kind: "invalid", message: "Mock mode is only available in development builds" };
        },
      },
    });
    const before = page.fake.calls.length;
    await page.lib.fireEvent.click(page.lib.screen.getByRole("switch", { name: "Mock mode" }));

    await vi.waitFor(() => expect(toastTitles(page, "error")).toEqual(["Mock mode is only available in development builds"]));
    expect(page.fake.calls.slice(before).map((call) => call.cmd)).toEqual(["set_mock_mode"]);
    expect(page.lib.screen.getByRole("switch", { name: "Mock mode" }).getAttribute("aria-checked")).toBe("true");
  });
});

describe("LauncherSection's launcher settings", () => {
  it("draws nothing until the settings are loaded", async () => {
    const page = await freshPage({ data_dir_info: () => CURRENT });
    const { default: LauncherSection } = await import("./LauncherSection.svelte");
    const { container } = page.lib.render(LauncherSection);
    expect(container.textContent?.trim()).toBe("");
  });

  it("writes each control's field through the settings store, numbers as numbers", async () => {
    const { page } = await openSection();
    const select = page.lib.screen.getByLabelText("Parallel downloads") as HTMLSelectElement;
    await page.lib.fireEvent.change(select, { target: { value: "0" } });
    await page.lib.fireEvent.click(page.lib.screen.getByRole("switch", { name: "Run in background when closed" }));
    const onLaunch = page.lib.screen.getByLabelText("When the game starts") as HTMLSelectElement;
    await page.lib.fireEvent.change(onLaunch, { target: { value: "3" } });

    expect(page.stores.settingsStore.value).toMatchObject({
      concurrent_downloads: 2,
      run_in_background: false,
      on_launch: "close",
    });
  });
});

describe("LauncherSection's texts about the tray", () => {
  const TEXTS = {
    en: {
      tray: [
        "Vorn starts minimized in the tray, so friends and updates are ready.",
        "Closing the window keeps Vorn in the tray. Quit it from the tray menu.",
        "Close to the tray",
      ],
      none: [
        "Vorn starts when you log in and opens its window, since no tray shows its icon here.",
        "No tray shows Vorn’s icon here, so closing the window quits Vorn.",
        "Minimize until the game exits, output to a log file",
      ],
    },
    de: {
      tray: [
        "Vorn startet minimiert im Infobereich, damit Freunde und Updates bereitstehen.",
        "Das Schließen des Fensters lässt Vorn im Infobereich. Beenden kannst du es über dessen Menü.",
        "In den Infobereich schließen",
      ],
      none: [
        "Vorn startet bei der Anmeldung und öffnet sein Fenster, da hier kein Infobereich sein Symbol zeigt.",
        "Hier zeigt kein Infobereich das Symbol von Vorn, daher beendet das Schließen des Fensters Vorn.",
        "Bis zum Ende des Spiels minimieren, Ausgabe in eine Logdatei",
      ],
    },
  };

  it.each(["en", "de"] as const)("say what closing the window and a game's start do as a tray comes and goes (%s)", async (language) => {
    const { page } = await openSection({
      info: appInfo({ tray_shown: false }),
      commands: { settings_get: () => defaultSettings({ language }) },
    });
    const shows = (texts: string[]) => texts.every((text) => page.lib.screen.queryByText(text) !== null);
    const texts = TEXTS[language];
    expect(shows(texts.none)).toBe(true);
    expect(shows(texts.tray)).toBe(false);

    page.fake.emit("tray://changed", { shown: true });
    await vi.waitFor(() => expect(shows(texts.tray)).toBe(true));
    expect(shows(texts.none)).toBe(false);
    page.fake.emit("tray://changed", { shown: false });
    await vi.waitFor(() => expect(shows(texts.none)).toBe(true));
  });

  it("keeps the tray's texts where a tray shows the icon at start", async () => {
    const { page } = await openSection({ info: appInfo({ tray_shown: true }) });
    for (const text of TEXTS.en.tray) expect(page.lib.screen.getByText(text)).toBeTruthy();
  });
});

describe("LauncherSection's choices for a game's start", () => {
  // Where no tray shows the icon, "hide" and "close" both minimise the window until the game exits;
  // the output going to a file is what still tells "close" apart.
  const CHOICES = {
    en: {
      tray: ["Keep the launcher open", "Minimize the launcher", "Hide until the game exits", "Close to the tray"],
      none: [
        "Keep the launcher open",
        "Minimize the launcher",
        "Minimize until the game exits",
        "Minimize until the game exits, output to a log file",
      ],
    },
    de: {
      tray: ["Keep the launcher open", "Minimize the launcher", "Hide until the game exits", "In den Infobereich schließen"],
      none: [
        "Keep the launcher open",
        "Minimize the launcher",
        "Bis zum Ende des Spiels minimieren",
        "Bis zum Ende des Spiels minimieren, Ausgabe in eine Logdatei",
      ],
    },
  };

  it.each([
    { language: "en", tray: true },
    { language: "en", tray: false },
    { language: "de", tray: true },
    { language: "de", tray: false },
  ] as const)("read as what each does ($language, tray shown: $tray), no two alike", async ({ language, tray }) => {
    const { page } = await openSection({
      info: appInfo({ tray_shown: tray }),
      commands: { settings_get: () => defaultSettings({ language }) },
    });
    const labels = () =>
      [...(page.lib.screen.getByLabelText("When the game starts") as HTMLSelectElement).options].map((option) => option.text.trim());
    const [now, other] = tray ? ["tray", "none"] as const : ["none", "tray"] as const;
    expect(labels()).toEqual(CHOICES[language][now]);
    expect(new Set(labels()).size).toBe(4);

    page.fake.emit("tray://changed", { shown: !tray });
    await vi.waitFor(() => expect(labels()).toEqual(CHOICES[language][other]));
    expect(new Set(labels()).size).toBe(4);
  });
});

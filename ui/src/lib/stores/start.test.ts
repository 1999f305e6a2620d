import { afterEach, describe, expect, it, vi } from "vitest";
import { installFakeBridge, removeFakeBridge, type CommandHandler } from "../../test/fakeBridge";
import { appInfo, defaultSettings, mcAccount } from "../../test/fixtures";

afterEach(() => {
  vi.useRealTimers();
  removeFakeBridge();
  vi.resetModules();
});

function launcher(commands: Record<string, CommandHandler> = {}) {
  return installFakeBridge({
    app_info: () => appInfo(),
    settings_get: () => defaultSettings({ language: "de", auto_update: true }),
    news_get: () => ({ items: [], cached: false, fetched_at: 0 }),
    update_check: () => null,
    mc_accounts: () => [],
    profiles_list: () => [],
    games_running: () => [],
    game_ends: () => [],
    data_dir_notice: () => null,
    set_aside_notice: () => [],
    auth_restore: () => ({ user: null, offline: false }),
    ...commands,
  });
}

const shellOps = (fake: ReturnType<typeof launcher>) => fake.ipc.shell.mock.calls.map(([op]) => op);

describe("startApp", () => {
  it("reads the facts and settings, shows the window, then loads the news and checks for an update", async () => {
    const fake = launcher();
    const { startApp, settingsStore, newsStore } = await import("./index");

    await startApp();
    await vi.waitFor(() => expect(fake.calls.map((call) => call.cmd)).toContain("update_check"));

    // The kept set-asides are read at the start and after each profile list, whenever that ends.
    const all = fake.calls.map((call) => call.cmd);
    expect(all.filter((cmd) => cmd === "set_aside_notice")).toHaveLength(2);
    const commands = all.filter((cmd) => cmd !== "set_aside_notice");
    expect(commands.slice(0, 2).sort()).toEqual(["app_info", "settings_get"]);
    expect(commands.slice(2, 7).sort()).toEqual(["auth_restore", "data_dir_notice", "games_running", "mc_accounts", "profiles_list"]);
    // The game store reads the ends of games that no page heard of once it knows the running ones.
    expect(commands.slice(7)).toEqual(["game_ends", "news_get", "update_check"]);
    expect(document.documentElement.lang).toBe("de");
    expect(settingsStore.value?.language).toBe("de");
    await vi.waitFor(() => expect(shellOps(fake)).toEqual(["window.show", "window.set_focus"]));
    await vi.waitFor(() => expect(newsStore.loading).toBe(false));
  });

  it("reads the profiles and the running games beside the session restore, not after it", async () => {
    const fake = launcher({ auth_restore: () => new Promise(() => {}) });
    const { startApp } = await import("./index");

    void startApp();

    await vi.waitFor(() =>
      expect(fake.calls.map((call) => call.cmd)).toEqual(expect.arrayContaining(["profiles_list", "games_running"])),
    );
  });

  it.each([
    { label: "shows a hidden window, which draws no frames, without waiting for one", visibility: "hidden", shown: true },
    { label: "waits for the next frame before showing a window that draws", visibility: "visible", shown: false },
  ])("$label", async ({ visibility, shown }) => {
    vi.useFakeTimers();
    // Frames never come here, as in a window that is not mapped.
    vi.stubGlobal("requestAnimationFrame", () => 0);
    Object.defineProperty(document, "visibilityState", { value: visibility, configurable: true });
    try {
      const fake = launcher();
      const { startApp } = await import("./index");
      await startApp();
      await vi.advanceTimersByTimeAsync(100);
      expect(shellOps(fake)).toEqual(shown ? ["window.show", "window.set_focus"] : []);
    } finally {
      vi.unstubAllGlobals();
      delete (document as { visibilityState?: string }).visibilityState;
    }
  });

  it("leaves the window hidden when the launcher started minimized", async () => {
    vi.useFakeTimers();
    const fake = launcher({ app_info: () => appInfo({ start_minimized: true }) });
    const { startApp } = await import("./index");
    await startApp();
    await vi.advanceTimersByTimeAsync(100);
    expect(shellOps(fake)).toEqual([]);
  });

  it("shows one error toast when the first reads fail, still shows the window, and checks no update", async () => {
    const fake = launcher({
      app_info: () => {
        throw "Command app_info not found";
      },
      settings_get: () => {
        throw "Command settings_get not found";
      },
    });
    const { startApp, toastStore } = await import("./index");

    await startApp();

    expect(toastStore.items.map((toast) => toast.title)).toEqual(["Command app_info not found"]);
    await vi.waitFor(() => expect(shellOps(fake)).toEqual(["window.show", "window.set_focus"]));
    expect(fake.calls.map((call) => call.cmd)).not.toContain("update_check");
  });

  // The page that saw the move end went with the restart that followed it at once.
  it.each([
    { label: "nothing kept: nothing shown", language: "en" as const, kept: null, toasts: [] },
    {
      label: "a folder others can change, kept before the entry was told",
      language: "en" as const,
      kept: { left_folder: "/srv/shared/vorn-data" },
      toasts: [
        {
          kind: "warning",
          title: "The old data folder is still there",
          body:
            "Other users can change /srv/shared/vorn-data, so the launcher moved only the Minecraft assets out of it " +
            "and removed nothing there: the builds and Java download again when you next launch the game, and the old " +
            "files still take their space. Delete the folder yourself once you no longer need it.",
          timeout: 0,
        },
      ],
    },
    {
      label: "an entry deep inside a private folder, in German",
      language: "de" as const,
      kept: { left_folder: "/home/me/vorn-data", open_to_others: "/home/me/vorn-data/cache" },
      toasts: [
        {
          kind: "warning",
          title: "Der alte Datenordner ist noch da",
          body:
            "Andere Benutzer können /home/me/vorn-data/cache ändern, darum hat der Launcher nur die Minecraft-Assets " +
            "aus /home/me/vorn-data übernommen und dort nichts entfernt: Builds und Java werden beim nächsten " +
            "Spielstart neu heruntergeladen, und die alten Dateien belegen weiter Platz. Lösche den Ordner selbst, " +
            "sobald du ihn nicht mehr brauchst.",
          timeout: 0,
        },
      ],
    },
    {
      label: "a build that changed since the install, in German",
      language: "de" as const,
      kept: { left_folder: "/home/me/vorn-data", open_to_others: null, left_changed: ["/home/me/vorn-data/builds/stable"] },
      toasts: [
        {
          kind: "warning",
          title: "Der alte Datenordner ist noch da",
          body:
            "Diese Ordner haben sich seit der Installation oder dem letzten „Verify files“ geändert, darum hat der " +
            "Launcher sie in /home/me/vorn-data gelassen: /home/me/vorn-data/builds/stable. Sie werden beim nächsten " +
            "Spielstart neu heruntergeladen; lösche sie selbst, sobald du sie nicht mehr brauchst.",
          timeout: 0,
        },
      ],
    },
  ])("tells what the last move left behind: $label", async ({ language, kept, toasts }) => {
    const fake = launcher({
      settings_get: () => defaultSettings({ language }),
      data_dir_notice: () => kept,
    });
    const { startApp, toastStore } = await import("./index");

    await startApp();

    expect(toastStore.items.map(({ kind, title, body, timeout }) => ({ kind, title, body, timeout }))).toEqual(toasts);
    expect(fake.calls.filter((call) => call.cmd === "data_dir_notice")).toHaveLength(1);
  });

  // The launcher restarts in place right after a move: the move's own "done" said it worked, and
  // only a folder left behind is told again.
  it.each([
    { label: "a move that left nothing behind", kept: null, told: [] },
    { label: "a folder left behind", kept: { left_folder: "/srv/shared/vorn-data" }, told: ["The old data folder is still there"] },
  ])("after a move: $label", async ({ kept, told }) => {
    launcher({
      settings_get: () => defaultSettings({ language: "en" }),
      data_dir_notice: () => kept,
    });
    const { startApp, toastStore } = await import("./index");

    await startApp();
    expect(toastStore.items.map((toast) => toast.title)).toEqual(told);
  });

  // The launcher keeps the notice for every page until then: a page that ends first loses nothing.
  it("lets the launcher forget the kept notice only when the user closes it", async () => {
    const fake = launcher({
      settings_get: () => defaultSettings({ language: "en" }),
      data_dir_notice: () => ({ left_folder: "/srv/shared/vorn-data" }),
      data_dir_notice_closed: () => null,
    });
    const { startApp, showKeptMoveNotice, toastStore } = await import("./index");
    const closed = () => fake.calls.filter((call) => call.cmd === "data_dir_notice_closed");
    const shownNotice = () => toastStore.items.find((toast) => toast.title === "The old data folder is still there");

    await startApp();
    const pushedOut = shownNotice();
    expect(pushedOut).toBeDefined();
    for (let i = 0; i < 5; i++) toastStore.info(`news ${i}`);
    expect(shownNotice()).toBeUndefined();
    toastStore.dismiss(toastStore.items[0]!.id);
    expect(closed()).toEqual([]);

    await showKeptMoveNotice();
    toastStore.dismiss(shownNotice()!.id);
    await vi.waitFor(() => expect(closed()).toHaveLength(1));
  });

  it("outside the launcher's window still settles, with the one fixed error shown", async () => {
    const { startApp, toastStore } = await import("./index");
    await startApp();
    expect(toastStore.items.map((toast) => toast.title)).toEqual(["Not running inside the Vorn launcher"]);
  });
});

describe("the automatic update the start wires up", () => {
  const UPDATE = { version: "0.2.0", current_version: "0.1.19", notes: null, date: null };
  const GAME = { instance_id: "i1", profile_id: "default", profile_name: "Vorn Client", pid: 42 };

  it.each([
    { label: "installs when nothing runs", games: [], busy: "none", installs: 1 },
    { label: "waits while a game runs", games: [GAME], busy: "none", installs: 0 },
    { label: "waits while a game install runs", games: [], busy: "install", installs: 0 },
    { label: "waits while a launch is starting", games: [], busy: "launch", installs: 0 },
  ])("$label", async ({ games, busy, installs }) => {
    let offered: typeof UPDATE | null = null;
    const fake = launcher({
      games_running: () => games,
      mc_accounts: () => [mcAccount()],
      update_check: () => offered,
      update_install: () => null,
      game_launch: () => new Promise(() => {}),
    });
    const { startApp, gameStore, updaterStore } = await import("./index");
    // The start's own tick finds nothing; the update turns up at a later one.
    await startApp();
    await vi.waitFor(() => expect(updaterStore.checking).toBe(false));
    offered = UPDATE;
    if (busy === "install") fake.emit("install://progress", { profile_id: "default", phase: "downloading", done_bytes: 1, total_bytes: 10, bytes_per_sec: 1 });
    if (busy === "launch") void gameStore.launch("default");

    await updaterStore.tick();

    expect(updaterStore.available).toEqual(UPDATE);
    expect(fake.calls.filter((call) => call.cmd === "update_install")).toHaveLength(installs);
  });
});

describe("a page loaded again in the same run (its process ended)", () => {
  const UPDATE = { version: "0.2.0", current_version: "0.1.19", notes: null, date: null };
  const NOTICE = "Mock mode: the update was simulated, nothing was installed.";

  // The launcher as mock mode runs it: an update is always offered, and its install always fails.
  function mockLauncher() {
    return launcher({
      update_check: () => UPDATE,
      update_install: () => {
        throw { kind: "invalid", message: NOTICE };
      },
    });
  }

  // A fresh page in the same window: the modules load again, the window's session storage stays.
  async function startPage(fake: ReturnType<typeof launcher>) {
    vi.resetModules();
    const page = await import("./index");
    await page.startApp();
    await vi.waitFor(() => expect(fake.calls.map((call) => call.cmd)).toContain("update_check"));
    await vi.waitFor(() => expect(page.updaterStore.checking).toBe(false));
    await new Promise((frame) => requestAnimationFrame(frame));
    return page;
  }

  it("leaves the window as it is and repeats no start notice", async () => {
    const first = mockLauncher();
    const firstPage = await startPage(first);
    await vi.waitFor(() => expect(firstPage.toastStore.items.map((toast) => toast.title)).toEqual([NOTICE]));
    await vi.waitFor(() => expect(shellOps(first)).toEqual(["window.show", "window.set_focus"]));

    const again = mockLauncher();
    const page = await startPage(again);
    // The automatic update's next round, a minute on.
    await page.updaterStore.tick();

    expect(shellOps(again)).toEqual([]);
    expect(again.calls.filter((call) => call.cmd === "update_install")).toEqual([]);
    expect(page.toastStore.items).toEqual([]);
    expect(page.updaterStore.available).toEqual(UPDATE);
  });

  it("a new run of the launcher shows its window and tries the update again", async () => {
    await startPage(mockLauncher());
    removeFakeBridge();

    const next = mockLauncher();
    const page = await startPage(next);
    await vi.waitFor(() => expect(shellOps(next)).toEqual(["window.show", "window.set_focus"]));
    await vi.waitFor(() => expect(page.toastStore.items.map((toast) => toast.title)).toEqual([NOTICE]));
  });
});

import { fireEvent, screen } from "@testing-library/svelte";
import { afterEach, describe, expect, it, onTestFinished, vi } from "vitest";
import { laidOutConsole } from "./test/consoleLayout";
import { installFakeBridge, removeFakeBridge, settle, type CommandHandler, type FakeBridge } from "./test/fakeBridge";
import { appInfo, defaultSettings, mcAccount, me, profile } from "./test/fixtures";

// The page's modules load afresh per test (the bridge decides at load whether it is in the window),
// so the renderer must come from the same fresh load as the component's Svelte runtime.
let library: typeof import("@testing-library/svelte") | null = null;

async function render(component: import("svelte").Component) {
  library = await import("@testing-library/svelte");
  return library.render(component);
}

afterEach(() => {
  library?.cleanup();
  library = null;
  removeFakeBridge();
  vi.resetModules();
});

// The page inside the launcher's window, loaded afresh and started until its main layout shows.
async function startPage(commands: Record<string, CommandHandler> = {}): Promise<{
  fake: FakeBridge;
  stores: typeof import("./lib/stores");
}> {
  const fake = installFakeBridge({
    app_info: () => appInfo(),
    settings_get: () => defaultSettings({ auto_update: false }),
    news_get: () => ({ items: [], cached: false, fetched_at: 0 }),
    mc_accounts: () => [mcAccount()],
    auth_restore: () => ({ user: null, offline: false }),
    auth_continue_offline: () => null,
    ...commands,
  });
  const { default: App } = await import("./App.svelte");
  const stores = await import("./lib/stores");
  await render(App);
  // Without a stored session the page asks for a sign-in; these tests go on without an account.
  await vi.waitFor(() => expect(stores.authStore.status).toBe("signed_out"));
  stores.authStore.continueOffline();
  await vi.waitFor(() => expect(document.getElementById("main")).not.toBeNull());
  await vi.waitFor(() => expect(fake.ipc.onFileDrop).toHaveBeenCalled());
  return { fake, stores };
}

describe("App", () => {
  it("shows the loading view until the start-up reads have settled, then the main layout", async () => {
    let answerInfo: ((info: unknown) => void) | null = null;
    installFakeBridge({
      app_info: () => new Promise((resolve) => (answerInfo = resolve)),
      settings_get: () => defaultSettings({ auto_update: false }),
      news_get: () => ({ items: [], cached: false, fetched_at: 0 }),
      mc_accounts: () => [mcAccount()],
      auth_restore: () => ({ user: null, offline: true }),
    });
    const { default: App } = await import("./App.svelte");
    const { container } = await render(App);

    await vi.waitFor(() => expect(container.querySelector("[aria-busy='true']")).not.toBeNull());
    expect(document.getElementById("main")).toBeNull();
    await vi.waitFor(() => expect(answerInfo).not.toBeNull());
    answerInfo!(appInfo());
    await vi.waitFor(() => expect(document.getElementById("main")).not.toBeNull());
    expect(screen.getByRole("navigation", { name: "Main navigation" })).toBeTruthy();
  });

  it("follows the native half's navigation requests to known views only", async () => {
    const { fake, stores } = await startPage();
    fake.emit("app://navigate", "friends");
    expect(stores.router.view).toBe("friends");
    fake.emit("app://navigate", "nowhere");
    fake.emit("app://navigate", "shop");
    expect(stores.router.view).toBe("friends");
  });
});

describe("App's keyboard shortcuts", () => {
  it.each([
    { label: "Ctrl+1 goes to the launchpad", key: "1", ctrl: true, view: "home", handled: true },
    { label: "Ctrl+3 goes to the mods", key: "3", ctrl: true, view: "mods", handled: true },
    { label: "Meta+5 goes to the friends", key: "5", meta: true, view: "friends", handled: true },
    { label: "Ctrl+8 opens the settings", key: "8", ctrl: true, view: "settings", handled: true },
    { label: "Ctrl+7 leaves the switched-off shop alone", key: "7", ctrl: true, view: "servers", handled: true },
    { label: "Ctrl+0 does nothing", key: "0", ctrl: true, view: "servers", handled: false },
    { label: "Ctrl+9 does nothing", key: "9", ctrl: true, view: "servers", handled: false },
    { label: "a digit without a modifier does nothing", key: "2", view: "servers", handled: false },
    { label: "Ctrl+Escape does nothing", key: "Escape", ctrl: true, view: "servers", handled: false },
    { label: "Ctrl+Enter without a selected profile does nothing", key: "Enter", ctrl: true, view: "servers", handled: false },
  ])("$label", async ({ key, ctrl = false, meta = false, view, handled }) => {
    const { stores } = await startPage();
    stores.router.go("servers");
    const history = stores.router.canBack;

    const notPrevented = await fireEvent.keyDown(window, { key, ctrlKey: ctrl, metaKey: meta });

    expect(stores.router.view).toBe(view);
    expect(notPrevented).toBe(!handled);
    if (view === "servers") expect(stores.router.canBack).toBe(history);
  });

  it("ignores every shortcut while a dialog is open", async () => {
    const { stores } = await startPage();
    stores.router.go("servers");
    const { default: Spinner } = await import("./lib/components/Spinner.svelte");
    void stores.modalStore.open(Spinner);

    const notPrevented = await fireEvent.keyDown(window, { key: "1", ctrlKey: true });

    expect(stores.router.view).toBe("servers");
    expect(notPrevented).toBe(true);
  });

  it("toggles the game console with Ctrl and the grave accent", async () => {
    const { stores } = await startPage();
    const toggle = vi.spyOn(stores.gameStore, "toggleConsole");
    await fireEvent.keyDown(window, { key: "`", ctrlKey: true });
    expect(toggle).toHaveBeenCalledOnce();
  });
});

describe("App's game console beside the settings", () => {
  const consoleShown = () => screen.queryByRole("region", { name: "Game console" }) !== null;
  const settingsShown = () => screen.queryByRole("dialog", { name: "Settings" }) !== null;

  it.each([
    { label: "the settings opened over the console", first: "console", closes: ["settings", "console"] },
    { label: "the console opened over the settings", first: "settings", closes: ["console", "settings"] },
  ])("closes only the top one with each Escape: $label", async ({ first, closes }) => {
    const { stores } = await startPage();
    const open = {
      console: () => fireEvent.keyDown(window, { key: "`", ctrlKey: true }),
      settings: () => fireEvent.keyDown(window, { key: "8", ctrlKey: true }),
    };
    const second = first === "console" ? "settings" : "console";
    // The settings' screen is fetched when first shown, which the first test pays for.
    const shownSoon = { timeout: 10_000 };
    await open[first as "console" | "settings"]();
    await vi.waitFor(() => expect(first === "console" ? consoleShown() : settingsShown()).toBe(true), shownSoon);
    await open[second]();
    await vi.waitFor(() => expect(consoleShown() && settingsShown()).toBe(true), shownSoon);

    for (const [count, closed] of closes.entries()) {
      await fireEvent.keyDown(window, { key: "Escape" });
      await settle();
      expect({ console: !consoleShown(), settings: !settingsShown() }).toEqual({
        console: closes.slice(0, count + 1).includes("console"),
        settings: closes.slice(0, count + 1).includes("settings"),
      });
      expect(closed === "console" ? stores.gameStore.consoleOpen : stores.router.view === "settings").toBe(false);
    }
  });

  it("opens the running game's console with its lines when the page was loaded during the game", async () => {
    laidOutConsole();
    await startPage({
      games_running: () => [
        { instance_id: "old", profile_id: "default", profile_name: "Survival", pid: 11, started_at: 100 },
        { instance_id: "i1", profile_id: "pvp", profile_name: "PvP", pid: 4242, started_at: 200 },
      ],
      game_log: (args) => [{ stream: "out", text: `first line of ${String(args?.instance_id)}`, seq: 0 }],
    });
    await fireEvent.keyDown(window, { key: "`", ctrlKey: true });
    const region = await screen.findByRole("region", { name: "Game console" });
    await vi.waitFor(() => expect(region.textContent).toContain("first line of i1"));
    expect(region.textContent).toContain("PvP");
    expect(region.textContent).toContain("PID 4242");
    expect(region.textContent).not.toContain("No output yet");
  });
});

describe("App after a game ended with no page to hear it", () => {
  const ended = (instance_id: string, state: string) => ({
    instance_id,
    profile_id: "pvp",
    state,
    exit_code: state === "crashed" ? 101 : 0,
    crash_report: state === "crashed" ? "/games/pvp/crash-reports/crash-1.txt" : null,
    lines: [{ stream: "err", text: `${instance_id} panicked`, seq: 0 }],
  });

  // The page's process ended while the window was put away for the game, which then crashed: the
  // page loaded next learns of it from the ends the launcher kept, and once its dialog was on
  // screen the launcher forgets it.
  it("shows the crash dialog of a game that crashed before the page loaded, and the next page does not", async () => {
    let kept = [ended("e1", "exited"), ended("c1", "crashed")];
    const commands = {
      profiles_list: () => [profile({ id: "pvp", name: "PvP" })],
      games_running: () => [],
      game_ends: () => kept,
      game_end_seen: (args?: Record<string, unknown>) => {
        kept = kept.filter((end) => end.instance_id !== args?.instance_id);
        return null;
      },
    };
    await startPage(commands);
    const dialog = await screen.findByRole("dialog", { name: "Vorn Client crashed" });
    expect(dialog.textContent).toContain("PvP exited with code 101");
    expect(screen.getAllByRole("dialog")).toHaveLength(1);
    await vi.waitFor(() => expect(kept).toEqual([]));

    library?.cleanup();
    removeFakeBridge();
    vi.resetModules();
    const next = await startPage(commands);
    await vi.waitFor(() => expect(next.fake.calls.map((call) => call.cmd)).toContain("game_ends"));
    await settle();
    expect(screen.queryByRole("dialog")).toBeNull();
  });
});

describe("App's file drop", () => {
  it("shows the drop layer while files are held over the window and hides it when they leave", async () => {
    const { fake } = await startPage();
    fake.drop([], true);
    expect(await screen.findByText("Drop to install")).toBeTruthy();
    fake.drop([], false);
    await vi.waitFor(() => expect(screen.queryByText("Drop to install")).toBeNull());
  });

  it.each([
    {
      label: "imports only the packages of a mix, in order, whatever the case of their extension",
      paths: ["/home/u/Fast.VORNM", "/home/u/notes.txt", "/home/u/maps.vornm"],
      imported: ["/home/u/Fast.VORNM", "/home/u/maps.vornm"],
      warnings: 0,
    },
    {
      label: "warns once and imports nothing when no package is among several files",
      paths: ["/home/u/a.zip", "/home/u/b.jar", "/home/u/vornm"],
      imported: null,
      warnings: 1,
    },
  ])("$label", async ({ paths, imported, warnings }) => {
    const { fake, stores } = await startPage();
    const importFiles = vi.spyOn(stores.modsStore, "importFiles");

    fake.drop([], true);
    fake.drop(paths, false);

    if (imported) expect(importFiles).toHaveBeenCalledExactlyOnceWith(imported);
    else expect(importFiles).not.toHaveBeenCalled();
    const shown = stores.toastStore.items.filter((toast) => toast.kind === "warning");
    expect(shown.map((toast) => toast.title)).toEqual(
      Array(warnings).fill("Only .vornm mod packages can be dropped here"),
    );
    await vi.waitFor(() => expect(screen.queryByText("Drop to install")).toBeNull());
  });
});

describe("App's launchpad", () => {
  // Whenever the main layout is in the document, so are the welcome and the launch button: the
  // reads that follow a sign-in reload stores behind a launchpad the user may already click.
  function watchLaunchpad(): { blanks: string[]; drawn: () => boolean; stop: () => void } {
    const blanks: string[] = [];
    let drawn = false;
    const check = () => {
      if (!document.getElementById("main")) {
        if (drawn) blanks.push("the main layout gone");
        return;
      }
      const welcome = document.querySelector("#main h1")?.textContent ?? "";
      const launch = [...document.querySelectorAll("#main button")].some((b) => /LAUNCH GAME/.test(b.textContent ?? ""));
      if (welcome.startsWith("Welcome back") && launch) drawn = true;
      else blanks.push(`welcome "${welcome}", launch button ${launch ? "shown" : "missing"}`);
    };
    const observer = new MutationObserver(check);
    observer.observe(document.body, { childList: true, subtree: true, characterData: true });
    return { blanks, drawn: () => drawn, stop: () => observer.disconnect() };
  }

  const SIGNED_IN = {
    app_info: () => appInfo(),
    settings_get: () => defaultSettings({ auto_update: false, consent_prompt_answered: true }),
    news_get: () => ({ items: [], cached: false, fetched_at: 0 }),
    auth_restore: () => ({ user: me(), offline: false }),
    profiles_list: () => [profile({ id: "default", name: "Vorn Client" })],
    games_running: () => [],
    // Answered a moment later, as over the network: the launchpad is drawn by then.
    friends_get: () => new Promise((resolve) => setTimeout(() => resolve({ friends: [], requests: [], blocked: [] }), 20)),
  };

  it.each([
    { label: "at a start that restores the session", accountsAtStart: [mcAccount()] },
    { label: "after a Microsoft sign-in through the gate", accountsAtStart: [] },
  ])("keeps what it drew $label", async ({ accountsAtStart }) => {
    let accounts = accountsAtStart;
    const fake = installFakeBridge({
      ...SIGNED_IN,
      mc_accounts: () => accounts,
      mc_add_account: async () => {
        accounts = [mcAccount()];
        return accounts[0];
      },
    });
    const watch = watchLaunchpad();
    onTestFinished(watch.stop);
    const { default: App } = await import("./App.svelte");
    await render(App);
    if (accountsAtStart.length === 0) {
      await fireEvent.click(await screen.findByRole("button", { name: "Sign in with Microsoft" }));
    }
    await vi.waitFor(() => expect(watch.drawn()).toBe(true));
    // The reads a signed-in launchpad starts: friends, privacy, the profile's channel, news.
    await vi.waitFor(() => expect(fake.calls.map((call) => call.cmd)).toContain("friends_get"));
    await new Promise((resolve) => setTimeout(resolve, 50));
    await settle();
    expect(watch.blanks).toEqual([]);
  });
});

describe("App's Microsoft gate under the privacy prompt", () => {
  const CONSENTS = {
    policy_version: "2026-01",
    ads_personalisation: false,
    analytics: false,
    marketing_emails: false,
    updated_at: null,
    personalised_ads_allowed: false,
    outdated: false,
  };

  // The prompt waits for the consents, which come over the network, and a slow window may draw it
  // seconds after it is in the page: a click on the gate's button meanwhile lands on the prompt and
  // is lost. So the gate's button comes once the prompt is answered, or once it is known not to come.
  it.each([
    { label: "is answered", consentsRead: "answered" as const },
    { label: "cannot come, the consents unread", consentsRead: "failed" as const },
  ])("shows the gate's button only once the prompt $label, and its first click signs in", async ({ consentsRead }) => {
    let answered = false;
    let answerConsents: ((consents: unknown) => void) | null = null;
    let refuseConsents: ((failure: unknown) => void) | null = null;
    let accounts: unknown[] = [];
    const fake = installFakeBridge({
      app_info: () => appInfo(),
      settings_get: () => defaultSettings({ auto_update: false, consent_prompt_answered: answered }),
      news_get: () => ({ items: [], cached: false, fetched_at: 0 }),
      auth_restore: () => ({ user: me(), offline: false }),
      profiles_list: () => [profile({ id: "default", name: "Vorn Client" })],
      games_running: () => [],
      friends_get: () => ({ friends: [], requests: [], blocked: [] }),
      ads_config: () => ({ enabled: false, slots: [] }),
      consents_get: () =>
        new Promise((resolve, reject) => {
          answerConsents = resolve;
          refuseConsents = reject;
        }),
      consents_set: () => {
        answered = true;
        return CONSENTS;
      },
      mc_accounts: () => accounts,
      mc_add_account: () => {
        accounts = [mcAccount()];
        return accounts[0];
      },
    });
    // The gate is fetched when first shown; loaded beforehand, it would show at once.
    await import("./lib/views/MicrosoftGate.svelte");
    const { default: App } = await import("./App.svelte");
    await render(App);
    const gateButton = () => screen.queryByRole("button", { name: "Sign in with Microsoft" });

    await vi.waitFor(() => expect(fake.calls.map((call) => call.cmd)).toContain("consents_get"));
    await new Promise((resolve) => setTimeout(resolve, 200));
    await settle();
    expect(gateButton()).toBeNull();

    if (consentsRead === "answered") {
      answerConsents!(CONSENTS);
      const prompt = await screen.findByRole("dialog", { name: "Your privacy choices" });
      await new Promise((resolve) => setTimeout(resolve, 200));
      await settle();
      expect(gateButton()).toBeNull();
      await fireEvent.click(library!.within(prompt).getByRole("button", { name: "Reject all" }));
      await vi.waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
    } else {
      refuseConsents!({ kind: "network", message: "Can't reach the Vorn servers (connection failed)" });
    }

    await vi.waitFor(() => expect(gateButton()).not.toBeNull());
    expect(screen.queryByRole("dialog")).toBeNull();
    await fireEvent.click(gateButton()!);
    await vi.waitFor(() => expect(fake.calls.filter((call) => call.cmd === "mc_add_account")).toHaveLength(1));
  });
});

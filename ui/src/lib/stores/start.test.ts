import { afterEach, describe, expect, it, vi } from "vitest";
import { installFakeBridge, removeFakeBridge, type CommandHandler } from "../../test/fakeBridge";
import { appInfo, defaultSettings } from "../../test/fixtures";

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

    expect(fake.calls.slice(0, 2).map((call) => call.cmd).sort()).toEqual(["app_info", "settings_get"]);
    expect(fake.calls.slice(2).map((call) => call.cmd)).toEqual([
      "auth_restore",
      "mc_accounts",
      "profiles_list",
      "games_running",
      "news_get",
      "update_check",
    ]);
    expect(document.documentElement.lang).toBe("de");
    expect(settingsStore.value?.language).toBe("de");
    await vi.waitFor(() => expect(shellOps(fake)).toEqual(["window.show", "window.set_focus"]));
    await vi.waitFor(() => expect(newsStore.loading).toBe(false));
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

  it("outside the launcher's window still settles, with the one fixed error shown", async () => {
    const { startApp, toastStore } = await import("./index");
    await startApp();
    expect(toastStore.items.map((toast) => toast.title)).toEqual(["Not running inside the Vorn launcher"]);
  });
});

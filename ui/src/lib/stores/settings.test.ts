import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { LauncherSettings } from "../bridge";
import { installFakeBridge, removeFakeBridge, type CommandHandler } from "../../test/fakeBridge";
import { defaultSettings } from "../../test/fixtures";

beforeEach(() => {
  vi.useFakeTimers();
});

afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
  removeFakeBridge();
  vi.resetModules();
});

// settings_set answers what it was sent; the native half's normalising is not the page's concern.
const echo: CommandHandler = (args) => args?.settings;

async function loadedStore(commands: Record<string, CommandHandler> = {}, stored = defaultSettings()) {
  const fake = installFakeBridge({ settings_get: () => stored, settings_set: echo, ...commands });
  const { settingsStore, toastStore } = await import("./index");
  await settingsStore.load();
  return { fake, settingsStore, toastStore, sets: () => fake.calls.filter((call) => call.cmd === "settings_set") };
}

describe("settingsStore", () => {
  it("applies the loaded settings: interface scale, motion and language", async () => {
    vi.stubGlobal("navigator", { ...navigator, language: "de-AT" });
    const { settingsStore } = await loadedStore({}, defaultSettings({ ui_scale: 130, reduce_motion: "on" }));
    const root = document.documentElement;
    expect(settingsStore.value?.ui_scale).toBe(130);
    expect(root.style.fontSize).toBe("130%");
    expect(root.dataset.reduceMotion).toBe("true");
    expect(root.lang).toBe("de");
  });

  it("saves a burst of changes once, 250 ms after the last, and adopts the answer", async () => {
    const { settingsStore, sets, fake } = await loadedStore();
    fake.commands.settings_set = (args) => ({ ...(args?.settings as LauncherSettings), ui_scale: 130 });

    settingsStore.update({ language: "de" });
    vi.advanceTimersByTime(100);
    settingsStore.update({ ui_scale: 140 });
    vi.advanceTimersByTime(249);
    settingsStore.update({ auto_update: false });
    expect(settingsStore.value).toMatchObject({ language: "de", ui_scale: 140, auto_update: false });
    vi.advanceTimersByTime(249);
    expect(sets()).toHaveLength(0);

    await vi.advanceTimersByTimeAsync(1);

    expect(sets()).toHaveLength(1);
    expect(sets()[0]?.args?.settings).toMatchObject({ language: "de", ui_scale: 140, auto_update: false });
    expect(settingsStore.value?.ui_scale).toBe(130);
    expect(document.documentElement.style.fontSize).toBe("130%");
  });

  it("changes nothing before the settings have loaded", async () => {
    const fake = installFakeBridge({ settings_set: echo });
    const { settingsStore } = await import("./index");
    settingsStore.update({ ui_scale: 120 });
    await vi.advanceTimersByTimeAsync(1_000);
    expect(settingsStore.value).toBeNull();
    expect(fake.calls).toEqual([]);
  });

  it("keeps the changes after a failed save, shows the error, and sends them with the next change", async () => {
    const { settingsStore, toastStore, sets, fake } = await loadedStore({
      settings_set: () => {
        throw { kind: "io", message: "File error: read-only file system" };
      },
    });

    settingsStore.update({ ui_scale: 120 });
    await vi.advanceTimersByTimeAsync(250);
    expect(settingsStore.value?.ui_scale).toBe(120);
    expect(toastStore.items.at(-1)?.title).toBe("File error: read-only file system");

    fake.commands.settings_set = echo;
    settingsStore.update({ language: "en" });
    await vi.advanceTimersByTimeAsync(250);
    expect(sets().at(-1)?.args?.settings).toMatchObject({ ui_scale: 120, language: "en" });
  });

  it("does not let a slow save's answer undo a change made while it was under way", async () => {
    let answer: (value: unknown) => void = () => {};
    const { settingsStore, sets, fake } = await loadedStore({
      settings_set: (args) => new Promise((resolve) => (answer = () => resolve(args?.settings))),
    });

    settingsStore.update({ ui_scale: 110 });
    await vi.advanceTimersByTimeAsync(250);
    settingsStore.update({ language: "de" });
    const slow = answer;
    fake.commands.settings_set = echo;
    slow(undefined);
    await vi.advanceTimersByTimeAsync(0);
    expect(settingsStore.value).toMatchObject({ ui_scale: 110, language: "de" });

    await vi.advanceTimersByTimeAsync(250);
    expect(sets().at(-1)?.args?.settings).toMatchObject({ ui_scale: 110, language: "de" });
    expect(settingsStore.value).toMatchObject({ ui_scale: 110, language: "de" });
  });

  it("adopts settings answered by another command without losing unsaved changes", async () => {
    const { settingsStore } = await loadedStore();
    settingsStore.update({ ui_scale: 90 });
    settingsStore.adopt(defaultSettings({ selected_profile: "p2" }));
    expect(settingsStore.value).toMatchObject({ selected_profile: "p2", ui_scale: 90 });
  });

  it.each([
    { setting: "on", system: false, reduce: true },
    { setting: "off", system: true, reduce: false },
    { setting: "system", system: true, reduce: true },
    { setting: "system", system: false, reduce: false },
  ])("reduce_motion $setting with the system asking $system reduces motion: $reduce", async ({ setting, system, reduce }) => {
    let listener: (event: { matches: boolean }) => void = () => {};
    vi.stubGlobal("matchMedia", () => ({
      matches: !system,
      addEventListener: (_: string, handler: typeof listener) => (listener = handler),
    }));
    const { settingsStore } = await loadedStore({}, defaultSettings({ reduce_motion: setting }));

    listener({ matches: system });

    expect(settingsStore.reduceMotion).toBe(reduce);
    expect(document.documentElement.dataset.reduceMotion).toBe(String(reduce));
  });
});

import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeBridge, removeFakeBridge, type CommandHandler } from "../../test/fakeBridge";
import { defaultSettings } from "../../test/fixtures";

const UPDATE = { version: "0.2.0", current_version: "0.1.19", notes: null, date: null };

beforeEach(() => {
  vi.useFakeTimers();
});

afterEach(() => {
  vi.useRealTimers();
  removeFakeBridge();
  vi.resetModules();
});

async function setup({ autoUpdate = true, commands = {} as Record<string, CommandHandler> } = {}) {
  const fake = installFakeBridge({
    settings_get: () => defaultSettings({ auto_update: autoUpdate }),
    update_check: () => UPDATE,
    update_install: () => null,
    ...commands,
  });
  const stores = await import("./index");
  await stores.settingsStore.load();
  const count = (cmd: string) => fake.calls.filter((call) => call.cmd === cmd).length;
  return { fake, ...stores, count };
}

describe("updaterStore.tick", () => {
  it.each([
    { label: "auto_update off: nothing", autoUpdate: true, offered: UPDATE, gameIdle: true, turnOff: true, checks: 0, installs: 0 },
    { label: "nothing known: checks quietly, then installs", autoUpdate: true, offered: UPDATE, gameIdle: true, turnOff: false, checks: 1, installs: 1 },
    { label: "no update offered: checks only", autoUpdate: true, offered: null, gameIdle: true, turnOff: false, checks: 1, installs: 0 },
    { label: "a game is busy: checks, does not install", autoUpdate: true, offered: UPDATE, gameIdle: false, turnOff: false, checks: 1, installs: 0 },
  ])("$label", async ({ offered, gameIdle, turnOff, checks, installs }) => {
    const { updaterStore, settingsStore, count } = await setup({ commands: { update_check: () => offered } });
    if (turnOff) settingsStore.update({ auto_update: false });
    updaterStore.setGameIdleCheck(() => gameIdle);

    await updaterStore.tick();

    expect([count("update_check"), count("update_install")]).toEqual([checks, installs]);
  });

  it("does not check again once an update is known, and installs it as soon as no game is busy", async () => {
    const { updaterStore, count } = await setup();
    let idle = false;
    updaterStore.setGameIdleCheck(() => idle);
    await updaterStore.tick();
    idle = true;
    await updaterStore.tick();
    expect([count("update_check"), count("update_install")]).toEqual([1, 1]);
  });

  it("never overlaps a running check", async () => {
    let answer: (value: unknown) => void = () => {};
    const { updaterStore, count } = await setup({
      commands: { update_check: () => new Promise((resolve) => (answer = resolve)) },
    });
    const first = updaterStore.tick();
    await updaterStore.tick();
    await vi.advanceTimersByTimeAsync(0);
    answer(null);
    await first;
    expect(count("update_check")).toBe(1);
  });

  it("runs every 60 seconds once started", async () => {
    const { updaterStore, count } = await setup({ commands: { update_check: () => null } });
    await updaterStore.init();
    await updaterStore.init();
    await vi.advanceTimersByTimeAsync(59_999);
    expect(count("update_check")).toBe(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(count("update_check")).toBe(1);
    await vi.advanceTimersByTimeAsync(60_000);
    expect(count("update_check")).toBe(2);
  });

  it.each([
    {
      label: "a failed install is shown once and not tried again for the same version",
      failure: { kind: "invalid", message: "Mock mode: the update was simulated, nothing was installed." },
      installs: 1,
    },
    {
      label: "a refusal for what the launcher was doing is tried again on the next tick",
      failure: { kind: "conflict", message: "Wait for the data folder move to finish before updating the launcher" },
      installs: 2,
    },
  ])("$label", async ({ failure, installs }) => {
    let refused = false;
    const { updaterStore, toastStore, count } = await setup({
      commands: {
        update_install: () => {
          if (refused) return null;
          refused = true;
          throw failure;
        },
      },
    });
    await updaterStore.tick();
    await updaterStore.tick();
    expect(count("update_install")).toBe(installs);
    expect(toastStore.items.map((toast) => toast.title)).toEqual([failure.message]);
    expect(updaterStore.available).toEqual(UPDATE);
  });
});

describe("updaterStore", () => {
  it("keeps each progress payload while installing and clears it afterwards", async () => {
    let finish: (value: unknown) => void = () => {};
    const { updaterStore, fake } = await setup({
      commands: { update_install: () => new Promise((resolve) => (finish = resolve)) },
    });
    await updaterStore.init();

    const install = updaterStore.install();
    await vi.advanceTimersByTimeAsync(0);
    fake.emit("update://progress", { downloaded: 1_000_000, total: 20_000_000 });
    expect([updaterStore.installing, updaterStore.progress]).toEqual([true, { downloaded: 1_000_000, total: 20_000_000 }]);
    finish(null);
    await install;
    expect([updaterStore.installing, updaterStore.progress]).toEqual([false, null]);
  });

  it.each([
    {
      label: "a manual check without an update says so",
      quiet: false,
      check: () => null,
      toast: { kind: "success", title: "You’re on the latest version" },
    },
    {
      label: "a manual check shows its failure",
      quiet: false,
      check: () => {
        throw { kind: "network", message: "Can't reach the Vorn servers (update: timeout)" };
      },
      toast: { kind: "error", title: "Can't reach the Vorn servers (update: timeout)" },
    },
    {
      label: "a quiet check shows no failure",
      quiet: true,
      check: () => {
        throw { kind: "network", message: "Can't reach the Vorn servers (update: timeout)" };
      },
      toast: undefined,
    },
  ])("$label", async ({ quiet, check, toast }) => {
    const { updaterStore, toastStore } = await setup({ commands: { update_check: check } });
    await updaterStore.check(quiet);
    expect(updaterStore.checking).toBe(false);
    expect(toastStore.items[0]).toEqual(toast === undefined ? undefined : expect.objectContaining(toast));
  });
});

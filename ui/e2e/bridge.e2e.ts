import { describe, expect, it, vi } from "vitest";
import { openPage, pageStarted, rigPerTest } from "./harness";

const rig = rigPerTest();

describe("the page against the native core", () => {
  it("reads the launcher's facts and settings through the dispatcher at start and applies them", async () => {
    const host = await rig.start({ settings: { language: "de", ui_scale: 120 } });
    const { page, errors, commands } = await openPage(rig.browser, host);
    await pageStarted(page);

    const seen = await page.evaluate(() => {
      const { appStore, settingsStore } = window.__vornRig!.stores;
      const root = document.documentElement;
      return {
        platform: appStore.info?.platform,
        mock: appStore.info?.mock,
        settings: { language: settingsStore.value?.language, ui_scale: settingsStore.value?.ui_scale },
        lang: root.lang,
        fontSize: root.style.fontSize,
      };
    });

    expect(commands.slice(0, 2).sort()).toEqual(["app_info", "settings_get"]);
    expect(seen).toEqual({
      platform: "linux-x86_64",
      mock: true,
      settings: { language: "de", ui_scale: 120 },
      lang: "de",
      fontSize: "120%",
    });
    expect(errors).toEqual([]);
  });

  it.each([
    { label: "shows and focuses the window itself", args: [], shown: true },
    { label: "leaves the window hidden when the launcher started minimized", args: ["--minimized"], shown: false },
  ])("$label once the first reads are done", async ({ args, shown }) => {
    const host = await rig.start({ args });
    const { page } = await openPage(rig.browser, host);
    await pageStarted(page);
    // A frame for the page's show, then a round trip that the host answers after handling it.
    await page.evaluate(() => new Promise((done) => requestAnimationFrame(done)));
    await page.evaluate(() => window.__vornRig!.invokeCommand("app_info"));

    const showing = [{ host: "window.show" }, { host: "window.set_focus" }];
    if (shown) await vi.waitFor(() => expect(host.records).toEqual(expect.arrayContaining(showing)));
    else expect(host.records).not.toContainEqual(showing[0]);
    expect(await page.evaluate(() => window.__vornRig!.stores.appStore.info?.start_minimized)).toBe(!shown);
  });

  it.each([
    {
      label: "an unknown command",
      cmd: "__no_such_command",
      args: undefined,
      message: "Command __no_such_command not found",
    },
    {
      label: "an ill-typed argument",
      cmd: "settings_set",
      args: { settings: { ui_scale: "big" } },
      message: expect.stringMatching(/^invalid args `settings` for command `settings_set`: /),
    },
  ])("hands $label's refusal to the caller as an AppError of kind internal", async ({ cmd, args, message }) => {
    const host = await rig.start();
    const { page } = await openPage(rig.browser, host);

    const failure = await page.evaluate(
      async ({ cmd, args }) => {
        const { invokeCommand, AppError } = window.__vornRig!;
        try {
          await invokeCommand(cmd, args);
          return null;
        } catch (error) {
          const e = error as InstanceType<typeof AppError>;
          return { isAppError: e instanceof AppError, name: e.name, kind: e.kind, message: e.message };
        }
      },
      { cmd, args },
    );

    expect(failure).toEqual({ isAppError: true, name: "AppError", kind: "internal", message });
  });

  it("delivers an event of the native half to the store that listens for it", async () => {
    // Without the automatic update, whose simulated download would send progress of its own.
    const host = await rig.start({ settings: { auto_update: false } });
    const { page } = await openPage(rig.browser, host);
    await pageStarted(page);

    await page.evaluate(() =>
      window.__vornRig!.invokeCommand("__rig_emit", {
        event: "update://progress",
        payload: { downloaded: 5_000_000, total: 20_000_000 },
      }),
    );

    await page.waitForFunction(() => window.__vornRig!.stores.updaterStore.progress !== null);
    expect(await page.evaluate(() => window.__vornRig!.stores.updaterStore.progress)).toEqual({
      downloaded: 5_000_000,
      total: 20_000_000,
    });
  });
});

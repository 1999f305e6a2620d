import { afterEach, describe, expect, it, vi } from "vitest";
import { installFakeBridge, removeFakeBridge } from "../../test/fakeBridge";
import { appInfo } from "../../test/fixtures";

afterEach(() => {
  removeFakeBridge();
  vi.resetModules();
  vi.doUnmock("../bridge/event");
  vi.restoreAllMocks();
});

describe("appStore", () => {
  it("holds the launcher's facts, also after a mock-mode switch", async () => {
    installFakeBridge({
      app_info: () => appInfo({ mock: false }),
      set_mock_mode: (args) => appInfo({ mock: args?.enabled === true }),
    });
    const { appStore } = await import("./index");
    expect(appStore.info).toBeNull();
    await appStore.load();
    expect(appStore.info?.mock).toBe(false);
    await appStore.setMock(true);
    expect(appStore.info?.mock).toBe(true);
  });

  it("reads the facts when the event part cannot load, and follows the tray at the next load", async () => {
    const fake = installFakeBridge({ app_info: () => appInfo({ start_minimized: true, tray_shown: true }) });
    vi.spyOn(console, "error").mockImplementation(() => {});
    vi.doMock("../bridge/event", () => {
      throw new Error("Importing a module script failed.");
    });
    const { appStore } = await import("./index");

    await appStore.load();
    expect(appStore.info?.start_minimized).toBe(true);
    expect(appStore.trayShown).toBe(true);

    vi.doUnmock("../bridge/event");
    await appStore.load();
    fake.emit("tray://changed", { shown: false });
    expect(appStore.trayShown).toBe(false);
  });

  it.each([
    { label: "answers: online", health: () => ({ status: "ok" }), online: true },
    {
      label: "fails: offline",
      health: () => {
        throw { kind: "network", message: "Can't reach the Vorn servers (connect)" };
      },
      online: false,
    },
  ])("probe when the service $label", async ({ health, online }) => {
    installFakeBridge({ api_health: health });
    const { appStore } = await import("./index");
    if (online) appStore.markOffline();
    expect(await appStore.probe()).toBe(online);
    expect(appStore.online).toBe(online);
  });
});

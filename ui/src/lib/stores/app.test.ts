import { afterEach, describe, expect, it, vi } from "vitest";
import { installFakeBridge, removeFakeBridge } from "../../test/fakeBridge";
import { appInfo } from "../../test/fixtures";

afterEach(() => {
  removeFakeBridge();
  vi.resetModules();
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

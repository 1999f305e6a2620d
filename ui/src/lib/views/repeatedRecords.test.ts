// Records that repeat a key (two packages of one mod, a copied profile file, a service answer that
// names someone twice) each get their row, and a record that a screen cannot draw leaves the
// screen's error line instead of an empty screen.
import type { Component } from "svelte";
import { afterEach, beforeAll, describe, expect, it, vi } from "vitest";
import { installFakeBridge, removeFakeBridge, type CommandHandler } from "../../test/fakeBridge";
import { defaultSettings, me, profile } from "../../test/fixtures";
import { freshPage, leavePage, type FreshPage } from "../../test/freshPage";
import { installedMod, modSummary, modUpdate, selectProfile, SURVIVAL } from "../../test/mods";
import { friend } from "../../test/social";

type Screen = "mods" | "profiles" | "friends";

const SCREENS: Record<Screen, () => Promise<{ default: Component }>> = {
  mods: () => import("./ModsPage.svelte"),
  profiles: () => import("./VersionsPage.svelte"),
  friends: () => import("./FriendsPage.svelte"),
};

// The screens compile once here, so no single test pays for it against its own time limit.
beforeAll(async () => {
  installFakeBridge();
  await Promise.all([...Object.values(SCREENS).map((screen) => screen()), import("../components/LazyScreen.svelte")]);
  removeFakeBridge();
  vi.resetModules();
}, 120_000);

afterEach(() => {
  vi.restoreAllMocks();
  leavePage();
});

const catalogue = (...items: ReturnType<typeof modSummary>[]) => () => ({ items, page: 1, per_page: 20, total: items.length });

// Draws a screen the way the page does, through its lazy loader.
async function show(view: Screen, param: string | null, commands: Record<string, CommandHandler>): Promise<FreshPage> {
  const page = await freshPage({
    auth_restore: () => ({ user: me(), offline: false }),
    settings_get: () => defaultSettings(),
    profiles_list: () => [SURVIVAL],
    friends_get: () => ({ friends: [], requests: [], blocked: [] }),
    mods_search: catalogue(),
    mods_installed: () => [],
    mods_updates: () => [],
    games_running: () => [],
    ...commands,
  });
  const { stores } = page;
  await Promise.all([stores.authStore.init(), stores.settingsStore.load(), stores.friendsStore.init()]);
  await Promise.all([stores.profilesStore.load(), stores.friendsStore.load()]);
  if (view === "mods") selectProfile(page, SURVIVAL);
  stores.router.go(view, param);
  const { default: LazyScreen } = await import("../components/LazyScreen.svelte");
  const { lazyScreen } = await import("../lazyScreen");
  page.lib.render(LazyScreen, { screen: lazyScreen(SCREENS[view]) });
  return page;
}

interface RepeatCase {
  label: string;
  view: Screen;
  param: string | null;
  commands: Record<string, CommandHandler>;
  /** Selects the screen's rows. */
  rows: string;
}

describe("records that repeat a key", () => {
  it.each<RepeatCase>([
    {
      label: "two packages of one mod on the installed tab",
      view: "mods",
      param: "installed",
      commands: {
        mods_installed: () => [
          installedMod("zoom"),
          installedMod("zoom", { slug: null, source: "local", file_name: "zoom (1).vornm" }),
        ],
      },
      rows: "[data-installed-mod]",
    },
    {
      label: "two update rows of one mod",
      view: "mods",
      param: "updates",
      commands: { mods_updates: () => [modUpdate("zoom"), modUpdate("zoom", { current: "0.9.0" })] },
      rows: "[data-mod-update]",
    },
    {
      label: "a catalogue entry that repeats a category",
      view: "mods",
      param: null,
      commands: { mods_search: catalogue(modSummary("hud", { categories: ["hud", "hud"] }), modSummary("pvp")) },
      rows: "[data-mod-card]",
    },
    {
      label: "a copied profile file beside its original",
      view: "profiles",
      param: null,
      commands: { profiles_list: () => [profile({ id: "p1", name: "Main" }), profile({ id: "p1", name: "Main copy" })] },
      rows: "li:has(> div > button)",
    },
    {
      label: "a friend the service names twice",
      view: "friends",
      param: null,
      commands: { friends_get: () => ({ friends: [friend("u1", "online"), friend("u1", "online")], requests: [], blocked: [] }) },
      rows: "[data-friend]",
    },
  ])("each get a row: $label", async ({ view, param, commands, rows }) => {
    const failures = vi.spyOn(console, "error").mockImplementation(() => {});
    await show(view, param, commands);
    await vi.waitFor(() => expect(document.querySelectorAll(rows)).toHaveLength(2));
    expect(failures).not.toHaveBeenCalled();
  });
});

describe("a screen's error boundary", () => {
  it("shows the error line in place of a screen that cannot draw a record, and tries again on Retry", async () => {
    const failures = vi.spyOn(console, "error").mockImplementation(() => {});
    let categories: unknown = null;
    const page = await show("mods", null, {
      mods_search: () => ({ items: [{ ...modSummary("broken"), categories }], page: 1, per_page: 20, total: 1 }),
    });
    const { screen, fireEvent } = page.lib;
    await screen.findByText("Something on this page could not be shown");
    expect(failures).toHaveBeenCalledWith("[app] a screen failed to draw:", expect.any(TypeError));

    categories = ["hud"];
    await page.stores.modsStore.search();
    await fireEvent.click(screen.getByRole("button", { name: "Retry" }));
    await vi.waitFor(() => expect(document.querySelectorAll("[data-mod-card]")).toHaveLength(1));
    expect(screen.queryByText("Something on this page could not be shown")).toBeNull();
  });
});

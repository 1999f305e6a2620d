import { afterEach, describe, expect, it, vi } from "vitest";
import type { CommandHandler } from "../../test/fakeBridge";
import { appInfo, defaultSettings } from "../../test/fixtures";
import { freshPage, leavePage, toastTitles, type FreshPage } from "../../test/freshPage";
import { COMMUNITY_INVITE_URL } from "../links";

afterEach(leavePage);

async function openMenu({
  inApp = true,
  info = appInfo(),
  commands = {} as Record<string, CommandHandler>,
  game = {} as { running?: number; installing?: boolean; consoleInstance?: string | null },
} = {}) {
  const page = await freshPage({
    app_info: () => info,
    settings_get: () => defaultSettings(),
    open_url: () => null,
    open_logs_folder: () => null,
    restart_launcher: () => null,
    update_check: () => null,
    ...commands,
  });
  await page.stores.appStore.load();
  const store = page.stores.gameStore;
  store.running = Array.from({ length: game.running ?? 0 }, (_, n) => ({ instance_id: `i-${n}`, profile_id: `p-${n}` }));
  if (game.installing)
    store.progress = { profile_id: "p", phase: "downloading", done_bytes: 0, total_bytes: 0, bytes_per_sec: 0 };
  store.consoleInstance = game.consoleInstance ?? null;
  const { default: MainMenu } = await import("./MainMenu.svelte");
  page.lib.render(MainMenu, { inApp });
  await page.lib.fireEvent.click(page.lib.screen.getByRole("button", { name: /Vorn Client/ }));
  await vi.waitFor(() => page.lib.screen.getByRole("menu"));
  return page;
}

const entries = (page: FreshPage) =>
  page.lib.screen.getAllByRole("menuitem").map((item) => item.textContent?.replace(/\s+/g, " ").trim());
const item = (page: FreshPage, name: string) => page.lib.screen.getByRole("menuitem", { name }) as HTMLButtonElement;

async function choose(page: FreshPage, name: string) {
  await page.lib.fireEvent.click(item(page, name));
  expect(page.lib.screen.queryByRole("menu")).toBeNull();
}

describe("MainMenu", () => {
  it("lists every entry in the application, in order", async () => {
    const page = await openMenu();
    expect(entries(page)).toEqual([
      "About Vorn Client",
      "Check for updates",
      "Open-source licences",
      "Game console",
      "Open logs folder",
      "Support",
      "Discord",
      "Report a bug",
      "Privacy policy",
      "Terms of service",
      "Restart launcher",
      "Settings",
    ]);
  });

  it("lists only what works without an account on the sign-in screens", async () => {
    const page = await openMenu({ inApp: false });
    expect(entries(page)).toEqual([
      "Check for updates",
      "Support",
      "Discord",
      "Report a bug",
      "Privacy policy",
      "Terms of service",
    ]);
    expect(page.lib.screen.getAllByRole("separator")).toHaveLength(1);
  });

  it.each([
    { label: "About goes to the about section", entry: "About Vorn Client", view: "settings", param: "about" },
    { label: "the licences go to the about section", entry: "Open-source licences", view: "settings", param: "about" },
    { label: "Settings opens the settings", entry: "Settings", view: "settings", param: null },
  ])("$label and closes the menu", async ({ entry, view, param }) => {
    const page = await openMenu();
    await choose(page, entry);
    expect([page.stores.router.view, page.stores.router.param]).toEqual([view, param]);
  });

  it.each([
    { label: "Support opens the website's support page", entry: "Support", web_base: "https://vorn.example/", url: "https://vorn.example/support" },
    { label: "Discord opens the community invite", entry: "Discord", web_base: "https://vorn.example", url: COMMUNITY_INVITE_URL },
    { label: "Report a bug opens the community invite", entry: "Report a bug", web_base: "https://vorn.example", url: COMMUNITY_INVITE_URL },
  ])("$label", async ({ entry, web_base, url }) => {
    const page = await openMenu({ info: appInfo({ web_base }) });
    await choose(page, entry);
    await vi.waitFor(() => expect(page.fake.calls.filter((call) => call.cmd === "open_url").map((call) => call.args)).toEqual([{ url }]));
  });

  it("opens nothing for Support when the build has no website", async () => {
    const page = await openMenu({ info: appInfo({ web_base: "" }) });
    await choose(page, "Support");
    expect(page.fake.calls.some((call) => call.cmd === "open_url")).toBe(false);
  });

  it.each([
    { entry: "Open logs folder", cmd: "open_logs_folder", message: "File error: permission denied" },
    { entry: "Discord", cmd: "open_url", message: "Only https links can be opened" },
    { entry: "Restart launcher", cmd: "restart_launcher", message: "Close the game before restarting the launcher" },
  ])("$entry calls $cmd and shows its failure as an error toast", async ({ entry, cmd, message }) => {
    const page = await openMenu({
      commands: {
        [cmd]: () => {
          throw { kind: "invalid", message };
        },
      },
    });
    await choose(page, entry);
    await vi.waitFor(() => expect(toastTitles(page, "error")).toEqual([message]));
    expect(page.fake.calls.filter((call) => call.cmd === cmd)).toHaveLength(1);
  });

  it("checks for updates by hand and says when the launcher is up to date", async () => {
    const page = await openMenu();
    await choose(page, "Check for updates");
    await vi.waitFor(() => expect(toastTitles(page, "success")).toEqual(["You’re on the latest version"]));
  });

  it.each([
    { entry: "Privacy policy", kind: "privacy" },
    { entry: "Terms of service", kind: "terms" },
  ])("$entry opens the legal document of kind $kind", async ({ entry, kind }) => {
    const page = await openMenu();
    await choose(page, entry);
    expect(page.stores.modalStore.stack.map((dialog) => dialog.props)).toEqual([{ kind }]);
  });

  it.each([
    { label: "nothing runs and no console is known", game: {}, console: false, restart: true },
    { label: "a console instance is known", game: { consoleInstance: "i-1" }, console: true, restart: true },
    { label: "a game runs", game: { running: 1 }, console: true, restart: false },
    { label: "a game install runs", game: { installing: true }, console: false, restart: false },
  ])("while $label: console enabled $console, restart enabled $restart", async ({ game, console, restart }) => {
    const page = await openMenu({ game });
    expect(item(page, "Game console").disabled).toBe(!console);
    expect(item(page, "Restart launcher").disabled).toBe(!restart);
  });
});

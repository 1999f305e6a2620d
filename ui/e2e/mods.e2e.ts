// The mods road by clicks: find a mod, open it, install an older version with its dependency, see
// both installed, find and apply the update, remove the dependency others need and then the mod,
// and add a package by dropping its file onto the window. Each screen is kept as a screenshot in
// two window sizes.
import { copyFile, mkdir, readdir, writeFile } from "node:fs/promises";
import path from "node:path";
import { fileURLToPath } from "node:url";
import type { Page } from "playwright-core";
import { describe, expect, it } from "vitest";
import { enterWithoutAccount, openPage, pageStarted, rigPerTest } from "./harness";

const ARTIFACTS = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../../build/e2e-artifacts");
const SIZES = [
  { width: 1280, height: 800 },
  { width: 1024, height: 680 },
];
// Without the automatic update check, whose simulated install would cover the screens with toasts.
const QUIET = { auto_update: false };
// Installs, updates and removals each go through the native core; the road as a whole takes a while.
const ROAD_TIMEOUT_MS = 180_000;
const POLL = { timeout: 15_000 };

const rig = rigPerTest();

async function keep(page: Page, name: string): Promise<void> {
  await mkdir(ARTIFACTS, { recursive: true });
  for (const size of SIZES) {
    await page.setViewportSize(size);
    await page.screenshot({ path: path.join(ARTIFACTS, `mods-${name}-${size.width}x${size.height}.png`) });
  }
  await page.setViewportSize(SIZES[0]!);
}

async function dismissToasts(page: Page): Promise<void> {
  await page.evaluate(() => {
    const toasts = window.__vornRig!.stores.toastStore;
    for (const toast of [...toasts.items]) toasts.dismiss(toast.id);
  });
}

async function toasts(page: Page): Promise<string[]> {
  return page.evaluate(() =>
    window.__vornRig!.stores.toastStore.items.map((toast) => [toast.title, toast.body].filter(Boolean).join(": ")),
  );
}

function navigate(page: Page, view: string): Promise<void> {
  return page.locator("nav[aria-label='Main navigation']").getByRole("button", { name: view, exact: true }).click();
}

async function chooseTab(page: Page, tab: string): Promise<void> {
  await page.locator("#main [data-dropdown-trigger]").first().click();
  await page.getByRole("menuitem", { name: new RegExp(`^${tab}`) }).click();
}

/** The selected profile's mods folder, where the launcher keeps the package files. */
async function modsFolder(page: Page): Promise<string> {
  const folder = await page.evaluate(async () => {
    const profiles = (await window.__vornRig!.api.profilesList()) as { resolved_game_dir: string }[];
    return profiles[0]!.resolved_game_dir;
  });
  return path.join(folder, "mods");
}

function drop(page: Page, paths: string[]): Promise<void> {
  return page.evaluate((dropped) => {
    const deliver = (window as unknown as { __VORN_RIG_DROP__: (paths: string[], hovering: boolean) => void })
      .__VORN_RIG_DROP__;
    deliver([], true);
    deliver(dropped, false);
  }, paths);
}

describe("the mods screens against the native core", () => {
  it("finds, installs, updates and removes a mod with its dependency, and imports a dropped package", async () => {
    const host = await rig.start({ settings: QUIET });
    const { page, errors } = await openPage(rig.browser, host);
    await page.setViewportSize(SIZES[0]!);
    await pageStarted(page);
    await enterWithoutAccount(page);
    await page.locator("#main").waitFor();

    await navigate(page, "Mods");
    await page.locator("[data-mod-card]").first().waitFor();
    await keep(page, "browse");

    // A search for the mod, sent once the typing has stopped.
    await page.getByRole("searchbox", { name: "Search mods…" }).fill("zoom");
    await expect
      .poll(() => page.locator("[data-mod-card]").evaluateAll((cards) => cards.map((c) => c.getAttribute("data-mod-card"))), POLL)
      .toEqual(["zoom"]);

    // Its dialog: the dependency it needs, and its versions.
    await page.locator("[data-mod-card='zoom']").getByRole("button", { name: "View" }).click();
    const dialog = page.getByRole("dialog");
    await dialog.locator("[data-mod-requires]").waitFor();
    expect(await dialog.locator("[data-mod-requires]").textContent()).toContain("vorn-lib >=1.2");
    await keep(page, "detail");
    await dialog.getByRole("tab", { name: /^Versions/ }).click();
    await dialog.locator("[data-mod-version='2.0.3']").getByRole("button", { name: "Install" }).click();
    // The notice names the mod and the dependency that came with it. Notices are read while they
    // show: their time runs from the step's end, and a busy machine may use it up before the row
    // is seen.
    let installed: string | undefined;
    const installedNotice = async () =>
      (installed = (await toasts(page)).find((toast) => toast.startsWith("Installed into")));
    await expect.poll(installedNotice, POLL).toBeDefined();
    expect(installed).toMatch(/zoom/i);
    expect(installed).toMatch(/vorn.lib/i);
    await dialog.locator("[data-mod-version='2.0.3']").getByText("Installed").waitFor();
    await keep(page, "detail-versions");
    await dialog.getByRole("button", { name: "Close" }).last().click();
    await dismissToasts(page);

    // Both are installed, the library as a dependency.
    await chooseTab(page, "Installed");
    const lib = page.locator("[data-installed-mod='vorn-lib']");
    await lib.getByText("Dependency").waitFor();
    await page.locator("[data-installed-mod='zoom']").waitFor();
    await keep(page, "installed");
    const folder = await modsFolder(page);
    const zoomFile = (await readdir(folder)).find((name) => name.startsWith("zoom"))!;
    const dropped = path.join(host.dirs.home, "zoom.vornm");
    await copyFile(path.join(folder, zoomFile), dropped);

    // The update check runs when the view opens for its profile.
    await navigate(page, "Launchpad");
    await navigate(page, "Mods");
    await chooseTab(page, "Updates");
    await page.locator("[data-mod-update='zoom']").getByText("2.0.3 → 2.1.0").waitFor();
    await keep(page, "updates");
    await page.locator("[data-mod-update='zoom']").getByRole("button", { name: "Update" }).click();
    await page.getByText("Everything is up to date").waitFor();

    // The library is needed by the mod: removing it asks first.
    await chooseTab(page, "Installed");
    await page.locator("[data-installed-mod='vorn-lib']").getByRole("button", { name: "Remove" }).click();
    const confirm = page.getByRole("dialog");
    await confirm.getByText("Other mods need this one").waitFor();
    await keep(page, "remove-confirm");
    await confirm.getByRole("button", { name: "Remove anyway" }).click();
    await expect.poll(() => page.locator("[data-installed-mod='vorn-lib']").count(), POLL).toBe(0);
    await page.locator("[data-installed-mod='zoom']").getByRole("button", { name: "Remove" }).click();
    await page.getByText("No mods in this profile").waitFor();
    await dismissToasts(page);

    // A dropped package joins the profile; another kind of file beside it is passed over.
    const notes = path.join(host.dirs.home, "notes.txt");
    await writeFile(notes, "not a mod");
    await drop(page, [dropped, notes]);
    await expect.poll(() => toasts(page), POLL).toEqual([expect.stringMatching(/^zoom added to /i)]);
    await page.locator("[data-installed-mod='zoom']").getByText("Local").waitFor();
    await keep(page, "imported");
    await dismissToasts(page);
    await drop(page, [notes]);
    await expect.poll(() => toasts(page), POLL).toEqual(["Only .vornm mod packages can be dropped here"]);

    expect(errors).toEqual([]);
  }, ROAD_TIMEOUT_MS);
});

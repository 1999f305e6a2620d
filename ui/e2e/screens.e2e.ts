import { mkdir, readFile, rm, writeFile } from "node:fs/promises";
import path from "node:path";
import { fileURLToPath } from "node:url";
import type { Page } from "playwright-core";
import { describe, expect, it, vi } from "vitest";
import { APP_IDENTIFIER, enterWithoutAccount, openPage, pageStarted, rigPerTest, type RigHost } from "./harness";

const rig = rigPerTest();
// Screenshots for a person to look at (the build folder is not tracked).
const ARTIFACTS = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../../build/e2e-artifacts");

async function startedPage(host: RigHost) {
  const opened = await openPage(rig.browser, host);
  await pageStarted(opened.page);
  await enterWithoutAccount(opened.page);
  await opened.page.locator("#main").waitFor();
  return opened;
}

// The title bar's menu button, its first; the update banner also names the product.
const mainMenu = (page: Page) => page.locator("header [data-dropdown-trigger]").first();

// Without the automatic update check, which in mock mode always finds an update and installs it.
const QUIET = { settings: { auto_update: false } };

async function storedSettings(host: RigHost): Promise<Record<string, unknown>> {
  const file = path.join(host.dirs.data, APP_IDENTIFIER, "settings.json");
  return JSON.parse(await readFile(file, "utf8")) as Record<string, unknown>;
}

describe("the launcher screens against the native core", () => {
  it("lists the main menu's entries in the application and opens the about section from it", async () => {
    const host = await rig.start(QUIET);
    const { page, errors } = await startedPage(host);

    await mainMenu(page).click();
    const entries = await page.getByRole("menuitem").allTextContents();
    expect(entries.map((entry) => entry.trim())).toEqual([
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

    await page.getByRole("menuitem", { name: "About Vorn Client" }).click();
    await expect.poll(() => page.getByRole("menu").count()).toBe(0);
    await page.getByRole("heading", { name: "About", level: 2 }).waitFor();
    expect(errors).toEqual([]);
  });

  it("saves a choice of the general section into settings.json and applies it", async () => {
    const host = await rig.start(QUIET);
    const { page, errors } = await startedPage(host);
    await mainMenu(page).click();
    await page.getByRole("menuitem", { name: "Settings" }).click();
    await page.getByRole("button", { name: "General", exact: true }).click();

    await page.getByLabel("Text and interface size").selectOption({ label: "120%" });
    await page.getByLabel("Animations").selectOption({ label: "Reduce motion" });

    await vi.waitFor(async () => expect(await storedSettings(host)).toMatchObject({ ui_scale: 120, reduce_motion: "on" }), {
      timeout: 5_000,
    });
    expect(await page.evaluate(() => document.documentElement.style.fontSize)).toBe("120%");
    expect(await page.evaluate(() => document.documentElement.dataset.reduceMotion)).toBe("true");
    expect(errors).toEqual([]);
  });

  it("switches mock mode from the developer block, remembered in settings.json", async () => {
    const host = await rig.start(QUIET);
    const { page, errors } = await startedPage(host);
    await mainMenu(page).click();
    await page.getByRole("menuitem", { name: "Settings" }).click();
    await page.getByRole("button", { name: "Launcher", exact: true }).click();

    const toggle = page.getByRole("switch", { name: "Mock mode" });
    const badge = page.locator("header").getByText("mock", { exact: true });
    await expect.poll(() => toggle.getAttribute("aria-checked")).toBe("true");
    await badge.waitFor();

    await toggle.click();
    await page.getByText("Mock mode off").first().waitFor();
    await expect.poll(() => badge.count()).toBe(0);
    await vi.waitFor(async () => expect(await storedSettings(host)).toMatchObject({ mock_mode: false }), {
      timeout: 5_000,
    });
    // Real and mock sessions live apart: the other mode has none, so the sign-in screen is back.
    await page.getByRole("heading", { name: "Welcome back" }).waitFor();
    await enterWithoutAccount(page);
    await mainMenu(page).click();
    await page.getByRole("menuitem", { name: "Settings" }).click();
    await page.getByRole("button", { name: "Launcher", exact: true }).click();
    expect(await toggle.getAttribute("aria-checked")).toBe("false");

    await toggle.click();
    await page.getByText("Mock mode on").first().waitFor();
    await badge.waitFor();
    expect(await storedSettings(host)).toMatchObject({ mock_mode: true });
    expect(errors).toEqual([]);
  });
});

describe("the data folder and the self-update against the native core", () => {
  async function openLauncherSection(page: Page) {
    await mainMenu(page).click();
    await page.getByRole("menuitem", { name: "Settings" }).click();
    await page.getByRole("button", { name: "Launcher", exact: true }).click();
  }

  it("checks a typed folder while the user types, then moves the data and restarts", async () => {
    const host = await rig.start(QUIET);
    const appDir = path.join(host.dirs.data, APP_IDENTIFIER);
    await mkdir(path.join(appDir, "cache"), { recursive: true });
    await writeFile(path.join(appDir, "cache", "news.json"), JSON.stringify({ items: [] }));
    const target = path.join(host.dirs.home, "vorn-data");
    const { page, errors } = await startedPage(host);
    await openLauncherSection(page);

    await page.getByText(appDir, { exact: true }).waitFor();
    await page.getByRole("button", { name: "Change..." }).click();
    const field = page.getByLabel("New data folder");
    const move = page.getByRole("button", { name: "Move data" });

    await field.pressSequentially("relative/folder");
    await page.getByText("Enter a full path, e.g. /home/you/VornClient-data").waitFor();
    expect(await move.isDisabled()).toBe(true);

    await field.fill(appDir);
    await page.getByText("That is already the data folder").waitFor();

    await field.fill(target);
    await expect.poll(() => move.isEnabled()).toBe(true);
    await move.click();

    // The form gives way to the move's bar at once, and the bar stays until the restart.
    await page.getByRole("progressbar").waitFor();
    expect(await field.count()).toBe(0);
    await page.getByText("Data moved - restarting the launcher").first().waitFor();
    expect(await page.getByRole("button", { name: "Change..." }).isEnabled()).toBe(true);
    await vi.waitFor(() => expect(host.records).toContainEqual({ host: "restart" }), { timeout: 10_000 });
    const pointer = JSON.parse(await readFile(path.join(appDir, "data_location.json"), "utf8")) as unknown;
    expect(JSON.stringify(pointer)).toContain(target);
    expect(JSON.parse(await readFile(path.join(target, "cache", "news.json"), "utf8"))).toEqual({ items: [] });
    expect(errors).toEqual([]);
  });

  // A kill mid-copy left a half copy in the folder the user picks again. Once the user has deleted
  // what the refusal names, coming back to the window finds the folder fine without the path typed
  // again.
  it("asks about a refused half copy again when the window gets the focus back", async () => {
    const host = await rig.start(QUIET);
    const appDir = path.join(host.dirs.data, APP_IDENTIFIER);
    await mkdir(path.join(appDir, "cache"), { recursive: true });
    await writeFile(path.join(appDir, "cache", "news.json"), JSON.stringify({ items: [] }));
    const target = path.join(host.dirs.home, "half-copy");
    await mkdir(path.join(target, "builds", "stable"), { recursive: true, mode: 0o700 });
    await writeFile(path.join(target, "vorn-unfinished-move.txt"), "unfinished");
    const { page, errors } = await startedPage(host);
    await openLauncherSection(page);
    await page.getByRole("button", { name: "Change..." }).click();

    await page.getByLabel("New data folder").fill(target);
    const refusal = page.getByText(
      'That folder holds an unfinished copy from a data-folder move that was cut off - delete "builds" and ' +
        '"vorn-unfinished-move.txt" from it, then pick it again',
    );
    await refusal.waitFor();
    const move = page.getByRole("button", { name: "Move data" });
    // However long the current folder's path, the button stands in the window, uncovered.
    const moveInView = () =>
      move.evaluate((button) => {
        const box = button.getBoundingClientRect();
        const onTop = document.elementFromPoint(box.left + box.width / 2, box.top + box.height / 2);
        return box.right <= window.innerWidth && onTop !== null && button.contains(onTop);
      });
    const sizes = [
      { width: 1280, height: 800 },
      { width: 1024, height: 680 },
    ];
    // The refusal and the button beside it, as they stand at the window's usual and smallest sizes.
    for (const size of sizes) {
      await page.setViewportSize(size);
      await refusal.scrollIntoViewIfNeeded();
      expect(await move.isDisabled()).toBe(true);
      expect(await refusal.isVisible()).toBe(true);
      await page.screenshot({ path: path.join(ARTIFACTS, `data-folder-half-copy-refused-${size.width}x${size.height}.png`) });
    }
    await rm(path.join(target, "builds"), { recursive: true });
    await rm(path.join(target, "vorn-unfinished-move.txt"));

    await page.evaluate(() => window.dispatchEvent(new Event("focus")));
    await refusal.waitFor({ state: "detached" });
    await page.getByText(/^Enter a full path, e\.g\. \/home\/you\/VornClient-data .* free$/).waitFor();
    for (const size of sizes) {
      await page.setViewportSize(size);
      await move.scrollIntoViewIfNeeded();
      expect(await move.isEnabled()).toBe(true);
      expect(await moveInView(), `Move data at ${size.width}x${size.height}`).toBe(true);
      await page.screenshot({ path: path.join(ARTIFACTS, `data-folder-half-copy-cleared-${size.width}x${size.height}.png`) });
    }
    await move.click();
    await page.getByText("Data moved - restarting the launcher").first().waitFor();
    await vi.waitFor(() => expect(host.records).toContainEqual({ host: "restart" }), { timeout: 10_000 });
    expect(JSON.parse(await readFile(path.join(target, "cache", "news.json"), "utf8"))).toEqual({ items: [] });
    expect(errors).toEqual([]);
  });

  it("offers the mock update in the banner and reports the simulated install", async () => {
    const host = await rig.start(QUIET);
    const { page, errors } = await startedPage(host);

    await mainMenu(page).click();
    await page.getByRole("menuitem", { name: "Check for updates" }).click();
    const banner = page.getByRole("button", { name: "Vorn Client 0.2.0 is ready - click to restart and update" });
    await banner.waitFor();

    await openLauncherSection(page);
    await page.getByText("Vorn Launcher 0.2.0 is available").waitFor();
    await page.getByRole("button", { name: "Install & restart" }).click();
    // The simulated package is 20,000,000 bytes.
    await page.getByText(/^[\d.]+ MB \/ 19\.1 MB$/).waitFor();
    await page.getByText("Mock mode: the update was simulated, nothing was installed.").waitFor();
    expect(await page.getByRole("progressbar").count()).toBe(0);
    expect(errors).toEqual([]);
  });
});

import { readFile } from "node:fs/promises";
import path from "node:path";
import type { Page } from "playwright-core";
import { afterAll, afterEach, beforeAll, describe, expect, it, vi } from "vitest";
import { openBrowser, openPage, pageStarted, startHost, type RigBrowser, type RigHost } from "./harness";

const APP_IDENTIFIER = "com.vornclient.launcher";

let browser: RigBrowser;
let host: RigHost | null = null;

beforeAll(async () => {
  browser = await openBrowser();
});

afterAll(async () => {
  await browser?.close();
});

afterEach(async () => {
  await host?.stop();
  host = null;
});

async function startedPage(started: RigHost) {
  const opened = await openPage(browser, started);
  await pageStarted(opened.page);
  await opened.page.locator("#main").waitFor();
  return opened;
}

// The title bar's menu button; the update banner also names the product.
const mainMenu = (page: Page) => page.locator("header [data-dropdown-trigger]");

// Without the automatic update check, which in mock mode always finds an update and installs it.
const QUIET = { settings: { auto_update: false } };

async function storedSettings(started: RigHost): Promise<Record<string, unknown>> {
  const file = path.join(started.dirs.data, APP_IDENTIFIER, "settings.json");
  return JSON.parse(await readFile(file, "utf8")) as Record<string, unknown>;
}

describe("the launcher screens against the native core", () => {
  it("lists the main menu's entries in the application and opens the about section from it", async () => {
    host = await startHost(QUIET);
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
    host = await startHost(QUIET);
    const { page, errors } = await startedPage(host);
    await mainMenu(page).click();
    await page.getByRole("menuitem", { name: "Settings" }).click();
    await page.getByRole("button", { name: "General", exact: true }).click();

    await page.getByLabel("Text and interface size").selectOption({ label: "120%" });
    await page.getByLabel("Animations").selectOption({ label: "Reduce motion" });

    const started = host;
    await vi.waitFor(async () => expect(await storedSettings(started)).toMatchObject({ ui_scale: 120, reduce_motion: "on" }), {
      timeout: 5_000,
    });
    expect(await page.evaluate(() => document.documentElement.style.fontSize)).toBe("120%");
    expect(await page.evaluate(() => document.documentElement.dataset.reduceMotion)).toBe("true");
    expect(errors).toEqual([]);
  });
});

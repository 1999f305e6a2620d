import { mkdir } from "node:fs/promises";
import path from "node:path";
import { fileURLToPath } from "node:url";
import type { Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { enterWithoutAccount, openBrowser, openPage, pageStarted, startHost, type RigBrowser, type RigHost } from "./harness";

// Screenshots of every main view, kept for a person to look at; the build folder is not tracked.
const ARTIFACTS = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../../build/e2e-artifacts");

let browser: RigBrowser;
let host: RigHost;

beforeAll(async () => {
  await mkdir(ARTIFACTS, { recursive: true });
  browser = await openBrowser();
  // Without the automatic update: its simulated install would cover the screenshots with toasts.
  host = await startHost({ settings: { auto_update: false } });
});

afterAll(async () => {
  await host?.stop();
  await browser?.close();
});

async function framePage(size: { width: number; height: number }): Promise<{ page: Page; errors: Error[] }> {
  const { page, errors } = await openPage(browser, host);
  await page.setViewportSize(size);
  await pageStarted(page);
  await enterWithoutAccount(page);
  await page.locator("#main").waitFor();
  return { page, errors };
}

const crumbs = (page: Page) => page.locator("nav[aria-label='Location'] li:not([aria-hidden])").allTextContents();

// Anything wider or taller than the window, or a bar whose content is cut off.
function overflow(page: Page) {
  return page.evaluate(() => {
    const root = document.documentElement;
    const cut = (selector: string) => {
      const element = document.querySelector(selector);
      return element ? element.scrollWidth > element.clientWidth || element.scrollHeight > element.clientHeight : null;
    };
    // The navigation's tooltips and current-page bar stick out sideways on purpose; its buttons
    // must fit in its height.
    const toolbar = document.querySelector("nav[aria-label='Main navigation'] [role='toolbar']")!;
    const lastButton = [...toolbar.querySelectorAll("button")].at(-1)!;
    return {
      page: root.scrollWidth > window.innerWidth || root.scrollHeight > window.innerHeight,
      titleBar: cut("header"),
      sideNav: toolbar.scrollHeight > toolbar.clientHeight || lastButton.getBoundingClientRect().bottom > window.innerHeight,
      main: document.getElementById("main")!.getBoundingClientRect().right <= window.innerWidth,
    };
  });
}

describe("the page's frame in Chromium", () => {
  it.each([
    { width: 1280, height: 800 },
    { width: 1024, height: 680 },
  ])("lays out title bar, navigation and content at $width x $height without overflow", async (size) => {
    const { page, errors } = await framePage(size);

    expect(await overflow(page)).toEqual({ page: false, titleBar: false, sideNav: false, main: true });
    const box = await page.locator("#main").boundingBox();
    expect(box!.y + box!.height).toBeLessThanOrEqual(size.height - 8);
    await page.screenshot({ path: path.join(ARTIFACTS, `frame-${size.width}x${size.height}.png`) });
    expect(errors).toEqual([]);
    await page.close();
  });

  it("moves between the views by clicking the navigation, one screenshot each", async () => {
    const { page, errors } = await framePage({ width: 1280, height: 800 });
    const nav = page.locator("nav[aria-label='Main navigation']");
    const back = page.getByRole("button", { name: "Back" });
    expect(await back.isDisabled()).toBe(true);
    const views = [
      { name: "Versions", file: "profiles" },
      { name: "Mods", file: "mods" },
      { name: "Servers", file: "servers" },
      { name: "Friends", file: "friends" },
      { name: "Cosmetics", file: "cosmetics" },
      { name: "Launchpad", file: "home" },
    ];
    for (const { name, file } of views) {
      await nav.getByRole("button", { name, exact: true }).click();
      expect(await crumbs(page)).toEqual([name]);
      await expect.poll(() => nav.getByRole("button", { name, exact: true }).getAttribute("aria-current")).toBe("page");
      // A screen's code arrives on its first visit; the picture is of the screen, not of its wait.
      await page.locator("[data-screen-loading]").waitFor({ state: "detached" });
      await page.mouse.move(640, 400);
      await page.screenshot({ path: path.join(ARTIFACTS, `view-${file}.png`) });
    }
    await back.click();
    expect(await crumbs(page)).toEqual(["Cosmetics"]);
    await page.getByRole("button", { name: "Forward" }).click();
    expect(await crumbs(page)).toEqual(["Launchpad"]);
    expect(errors).toEqual([]);
    await page.close();
  });

  it("moves between the views with Ctrl+1 to Ctrl+8, Ctrl+7 leaving the switched-off shop alone", async () => {
    const { page } = await framePage({ width: 1280, height: 800 });
    const expected = ["Launchpad", "Versions", "Mods", "Servers", "Friends", "Cosmetics"];
    for (const [index, name] of expected.entries()) {
      await page.keyboard.press(`Control+${index + 1}`);
      expect(await crumbs(page)).toEqual([name]);
    }
    await page.keyboard.press("Control+7");
    expect(await crumbs(page)).toEqual(["Cosmetics"]);
    await page.keyboard.press("Control+8");
    await page.getByRole("dialog", { name: "Settings" }).waitFor();
    expect(await crumbs(page)).toEqual(["Settings"]);
    await page.close();
  });

  it("opens the settings over the current page and closes them by Escape, the close button and the dark area", async () => {
    const { page, errors } = await framePage({ width: 1280, height: 800 });
    const settings = page.getByRole("dialog", { name: "Settings" });
    const nav = page.locator("nav[aria-label='Main navigation']");

    await nav.getByRole("button", { name: "Mods", exact: true }).click();
    await nav.getByRole("button", { name: "Settings", exact: true }).click();
    await settings.waitFor();
    await settings.getByRole("button", { name: "About", exact: true }).click();
    expect(await crumbs(page)).toEqual(["Settings", "About"]);
    await expect.poll(() => settings.getByRole("cell", { name: /svelte/ }).count()).toBeGreaterThan(0);
    await page.screenshot({ path: path.join(ARTIFACTS, "view-settings-about.png") });

    await page.keyboard.press("Escape");
    await settings.waitFor({ state: "detached" });
    expect(await crumbs(page)).toEqual(["Mods"]);

    await page.keyboard.press("Control+8");
    await settings.getByRole("button", { name: "Close" }).click();
    await settings.waitFor({ state: "detached" });

    await page.keyboard.press("Control+8");
    await settings.waitFor();
    await page.mouse.click(640, 790);
    await settings.waitFor({ state: "detached" });
    expect(await crumbs(page)).toEqual(["Mods"]);
    expect(errors).toEqual([]);
    await page.close();
  });

  it("scales every rem size with ui_scale while pixel sizes stay, and stills the motion when asked", async () => {
    const scaled = await startHost({ settings: { ui_scale: 130, reduce_motion: "on" } });
    try {
      const { page } = await openPage(browser, scaled);
      await page.setViewportSize({ width: 1280, height: 800 });
      await pageStarted(page);
      await enterWithoutAccount(page);
      await page.locator("#main").waitFor();
      const seen = await page.evaluate(() => {
        const button = document.querySelector("nav[aria-label='Main navigation'] button")!;
        return {
          titleBar: document.querySelector("header")!.getBoundingClientRect().height,
          sideNav: document.querySelector("nav[aria-label='Main navigation']")!.getBoundingClientRect().width,
          motion: document.documentElement.dataset.reduceMotion,
          transition: getComputedStyle(button).transitionDuration,
        };
      });
      // The title bar is 2.5 rem high; the side navigation is 60 px wide at any scale.
      expect(seen).toEqual({ titleBar: 52, sideNav: 60, motion: "true", transition: expect.stringMatching(/^1e-06s$|^0\.000001s$/) });
      await page.screenshot({ path: path.join(ARTIFACTS, "frame-scale-130.png") });
      await page.close();
    } finally {
      await scaled.stop();
    }
  });
});

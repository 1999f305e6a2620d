// The main road of a new player, by clicks alone: add a Minecraft account, create and edit a
// profile, install and play it, watch the console, stop the game, see a crash, save a server and
// join it. Each screen is kept as a screenshot in two window sizes.
import { mkdir } from "node:fs/promises";
import path from "node:path";
import { fileURLToPath } from "node:url";
import type { Locator, Page } from "playwright-core";
import { describe, expect, it } from "vitest";
import { enterWithoutAccount, openPage, pageStarted, reloadPage, rigPerTest } from "./harness";

const ARTIFACTS = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../../build/e2e-artifacts");
const SIZES = [
  { width: 1280, height: 800 },
  { width: 1024, height: 680 },
];
// Without the automatic update check, whose simulated install would cover the screens with toasts.
const QUIET = { auto_update: false };
// The mock game runs its fixture lines, then about a minute of server lines: long enough to stop it.
const GAME_TIMEOUT_MS = 30_000;
// How long a click waits for its target to take it: far more than a free button needs.
const CLICK_TIMEOUT_MS = 5_000;

const rig = rigPerTest();

async function keep(page: Page, name: string): Promise<void> {
  await mkdir(ARTIFACTS, { recursive: true });
  for (const size of SIZES) {
    await page.setViewportSize(size);
    await page.screenshot({ path: path.join(ARTIFACTS, `game-${name}-${size.width}x${size.height}.png`) });
  }
  await page.setViewportSize(SIZES[0]!);
}

async function dismissToasts(page: Page): Promise<void> {
  await page.evaluate(() => {
    const toasts = window.__vornRig!.stores.toastStore;
    for (const toast of [...toasts.items]) toasts.dismiss(toast.id);
  });
}

function navigate(page: Page, view: string): Promise<void> {
  return page.locator("nav[aria-label='Main navigation']").getByRole("button", { name: view, exact: true }).click();
}

async function createProfile(page: Page, name: string): Promise<void> {
  await page.getByRole("button", { name: "New profile" }).first().click();
  const dialog = page.getByRole("dialog");
  await dialog.getByLabel("Name").fill(name);
  await dialog.getByRole("button", { name: "Create profile" }).click();
  await expect.poll(() => dialog.count()).toBe(0);
}

describe("the main road against the native core", () => {
  it("goes from the first screen to a running game, its console, a crash and a server join", async () => {
    const host = await rig.start({ settings: QUIET, accounts: [] });
    const { page, errors } = await openPage(rig.browser, host);
    await page.setViewportSize(SIZES[0]!);
    await pageStarted(page);
    await enterWithoutAccount(page);

    // A Minecraft account through the Microsoft gate.
    await page.getByRole("button", { name: "Sign in with Microsoft" }).click();
    await page.locator("#main").waitFor();
    await dismissToasts(page);
    await page.getByTestId("launch-status").waitFor();
    await keep(page, "home");

    // A new profile becomes the selected one.
    await page.getByRole("button", { name: "New profile" }).first().click();
    await page.getByRole("dialog").getByLabel("Name").waitFor();
    await keep(page, "profile-editor-new");
    await page.getByRole("dialog").getByLabel("Name").fill("  PvP  ");
    await page.getByRole("dialog").getByRole("button", { name: "Create profile" }).click();
    await expect.poll(() => page.getByRole("dialog").count()).toBe(0);
    await expect.poll(() => page.locator("footer").textContent()).toContain("PvP");

    // Editing it from the home view's footer.
    await page.getByRole("button", { name: "Profile options" }).click();
    const editor = page.getByRole("dialog");
    await editor.getByLabel("Memory limit (MB)").fill("4096");
    await editor.getByLabel(/Environment variables/).fill("A=1\n=broken");
    await editor.getByRole("button", { name: "Save" }).click();
    await editor.getByText("Each environment line must look like KEY=value").waitFor();
    await keep(page, "profile-editor-error");
    await editor.getByLabel(/Environment variables/).fill("A=1");
    await editor.getByRole("button", { name: "Save" }).click();
    await expect.poll(() => page.getByRole("dialog").count()).toBe(0);
    const saved = await page.evaluate(() => window.__vornRig!.stores.profilesStore.selected);
    expect(saved).toMatchObject({ name: "PvP", memory_mb: 4096, env: { A: "1" } });

    // The versions view with the new profile selected.
    await navigate(page, "Versions");
    await page.getByRole("heading", { name: "Your profiles" }).waitFor();
    await page.getByText("Minecraft versions").waitFor();
    await dismissToasts(page);
    await keep(page, "versions");

    // Play: the launch installs first, then the game runs and the console follows it.
    await page.evaluate(() => window.__vornRig!.stores.settingsStore.update({ open_console_on_launch: true }));
    await navigate(page, "Launchpad");
    await page.getByRole("button", { name: /LAUNCH GAME/ }).click();
    await page.getByRole("button", { name: "PLAYING" }).waitFor({ timeout: GAME_TIMEOUT_MS });
    const console = page.getByRole("region", { name: "Game console" });
    await console.waitFor();
    await console.getByText(/\[mock\] Launching/).waitFor({ timeout: GAME_TIMEOUT_MS });
    await dismissToasts(page);
    await keep(page, "console");

    // Stop from the console: the game ends as killed and the console says so.
    await console.getByRole("button", { name: "Stop" }).click();
    await console.getByText("Game ended").waitFor({ timeout: GAME_TIMEOUT_MS });
    await page.keyboard.press("Escape");
    await expect.poll(() => console.count()).toBe(0);
    await page.getByRole("button", { name: /LAUNCH GAME/ }).waitFor();

    // A profile whose name asks the mock game to crash opens the crash dialog.
    await createProfile(page, "Crash test");
    await page.getByRole("button", { name: /LAUNCH GAME/ }).click();
    const crash = page.getByRole("dialog");
    await crash.getByText("Vorn Client crashed").waitFor({ timeout: GAME_TIMEOUT_MS });
    await crash.getByText("Crash test exited with code 101").waitFor();
    await crash.getByText(/crash-mock-\d+\.txt/).waitFor();
    await keep(page, "crash");
    await crash.getByRole("button", { name: "View log" }).click();
    await console.getByText(/mock crash/).waitFor();
    await page.keyboard.press("Escape");

    // Back to the first profile on the versions view, then save a server and join it with that one.
    await navigate(page, "Versions");
    await page.getByRole("button", { name: /PvP$/ }).click();
    await expect.poll(() => page.evaluate(() => window.__vornRig!.stores.profilesStore.selected?.name)).toBe("PvP");
    await navigate(page, "Servers");
    await page.getByRole("button", { name: "Add server" }).click();
    await page.getByLabel("Name").fill("Hub");
    await page.getByRole("textbox", { name: "Address" }).fill(" hub.example.net ");
    await page.getByRole("button", { name: "Save" }).click();
    await page.getByText("hub.example.net").waitFor();
    await page.getByRole("button", { name: "Add server" }).click();
    await page.getByRole("textbox", { name: "Address" }).fill("HUB.EXAMPLE.NET");
    await page.getByRole("button", { name: "Save" }).click();
    expect(await page.getByRole("button", { name: "Play on this server" }).count()).toBe(1);
    const stored = await page.evaluate(() => localStorage.getItem("vorn.servers"));
    expect(JSON.parse(stored ?? "[]")).toMatchObject([{ name: "Hub", address: "hub.example.net" }]);
    await dismissToasts(page);
    await keep(page, "servers");

    await page.getByRole("button", { name: "Play on this server" }).click();
    await expect
      .poll(() => page.evaluate(() => window.__vornRig!.stores.gameStore.running.length), { timeout: GAME_TIMEOUT_MS })
      .toBeGreaterThan(0);
    // The profile keeps no server once the launch has answered.
    await expect
      .poll(() => page.evaluate(() => window.__vornRig!.stores.gameStore.launching))
      .toBeNull();
    const profiles = await page.evaluate(() => window.__vornRig!.api.profilesList());
    expect(profiles.every((profile) => !profile.quick_join)).toBe(true);
    expect(errors).toEqual([]);
  });
});

describe("the game console beside the rest of the window", () => {
  it("leaves the side bar's buttons in reach while it is open", async () => {
    const host = await rig.start({ settings: QUIET });
    const { page, errors } = await openPage(rig.browser, host);
    await page.setViewportSize(SIZES[0]!);
    await pageStarted(page);
    await enterWithoutAccount(page);
    await page.keyboard.press("Control+`");
    await page.getByRole("region", { name: "Game console" }).waitFor();
    await dismissToasts(page);

    // A button under the console would never take the click: the click waits until it gives up.
    const sideBar = page.locator("nav[aria-label='Main navigation']");
    await sideBar.getByRole("button", { name: "Settings", exact: true }).click({ timeout: CLICK_TIMEOUT_MS });
    await page.getByRole("dialog", { name: "Settings" }).waitFor();
    await page.keyboard.press("Escape");
    await sideBar.getByRole("button", { name: "New profile" }).click({ timeout: CLICK_TIMEOUT_MS });
    await page.getByRole("dialog").getByRole("button", { name: "Create profile" }).waitFor();
    expect(errors).toEqual([]);
  });

  it("keeps the settings above the console, and Escape closes only the one on top", async () => {
    const host = await rig.start({ settings: QUIET });
    const { page, errors } = await openPage(rig.browser, host);
    await page.setViewportSize(SIZES[0]!);
    await pageStarted(page);
    // Signed in, the account section shows the display name and "Sign out" low in the settings.
    await page.getByLabel("Email").fill("ada@example.com");
    await page.getByLabel("Password", { exact: true }).fill("correct horse");
    await page.getByRole("button", { name: "Sign in", exact: true }).click();
    const consents = page.getByRole("dialog", { name: "Your privacy choices" });
    await consents.getByRole("button", { name: "Reject all" }).click();
    await consents.waitFor({ state: "detached" });
    await page.locator("#main").waitFor();
    await dismissToasts(page);

    const console = page.getByRole("region", { name: "Game console" });
    const settings = page.getByRole("dialog", { name: "Settings" });
    await page.keyboard.press("Control+`");
    await console.waitFor();
    await page.locator("nav[aria-label='Main navigation']").getByRole("button", { name: "Settings", exact: true }).click();
    await settings.waitFor();
    await settings.getByRole("button", { name: "Sign out" }).waitFor();

    // What a click at the middle of each control would reach, at both window sizes.
    const reached = (control: Locator) =>
      control.evaluate((element) => {
        element.scrollIntoView({ block: "nearest" });
        const box = element.getBoundingClientRect();
        const hit = document.elementFromPoint(box.left + box.width / 2, box.top + box.height / 2);
        return hit !== null && (hit === element || element.contains(hit));
      });
    for (const size of SIZES) {
      await page.setViewportSize(size);
      for (const control of [
        settings.getByRole("button", { name: "Sign out" }),
        settings.getByLabel("Display name"),
        settings.getByRole("button", { name: "About", exact: true }),
      ]) {
        expect(await reached(control)).toBe(true);
      }
    }
    await page.setViewportSize(SIZES[0]!);
    await keep(page, "settings-over-console");

    await page.keyboard.press("Escape");
    await settings.waitFor({ state: "detached" });
    expect(await console.count()).toBe(1);

    // Opened while the settings are shown, the console comes in front of them and takes Escape.
    await page.keyboard.press("Control+8");
    await settings.waitFor();
    await page.keyboard.press("Control+`");
    await console.waitFor({ state: "detached" });
    await page.keyboard.press("Control+`");
    await console.waitFor();
    expect(await reached(console.getByRole("searchbox", { name: "Filter log…" }))).toBe(true);
    await console.evaluate((element) => Promise.all(element.getAnimations().map((animation) => animation.finished)));
    await keep(page, "console-over-settings");
    await page.keyboard.press("Escape");
    await console.waitFor({ state: "detached" });
    expect(await settings.count()).toBe(1);
    await page.keyboard.press("Escape");
    await settings.waitFor({ state: "detached" });
    expect(errors).toEqual([]);
  });

  it("comes back offline beside its running game after the page is loaded again", async () => {
    const host = await rig.start({ settings: QUIET });
    const { page, errors } = await openPage(rig.browser, host);
    await pageStarted(page);
    await page.waitForFunction(() => window.__vornRig?.stores.authStore.status === "signed_out");
    await page.evaluate(() => window.__vornRig!.stores.authStore.continueOffline());
    await page.getByRole("button", { name: /LAUNCH GAME/ }).click();
    await page.getByRole("button", { name: "PLAYING" }).waitFor({ timeout: GAME_TIMEOUT_MS });

    await reloadPage(page, errors);
    await pageStarted(page);
    // No sign-in on the way: the Launchpad, offline, with the game that still runs.
    await page.getByRole("button", { name: "PLAYING" }).waitFor();
    expect(await page.getByRole("button", { name: "Sign in", exact: true }).count()).toBe(0);
    expect(await page.evaluate(() => window.__vornRig!.stores.authStore.status)).toBe("offline");
    expect(await page.evaluate(() => window.__vornRig!.stores.gameStore.running.length)).toBe(1);
    await keep(page, "offline-after-reload");
    await page.getByRole("button", { name: "Open console" }).click();
    await page.getByRole("region", { name: "Game console" }).getByRole("button", { name: "Stop" }).click();
    expect(errors).toEqual([]);
  });

  it("shows a running game's whole output after the page is loaded again", async () => {
    const host = await rig.start({ settings: QUIET });
    const first = await openPage(rig.browser, host);
    await pageStarted(first.page);
    await enterWithoutAccount(first.page);
    await first.page.getByRole("button", { name: /LAUNCH GAME/ }).click();
    await first.page.getByRole("button", { name: "PLAYING" }).waitFor({ timeout: GAME_TIMEOUT_MS });

    const { page, errors } = first;
    await reloadPage(page, errors);
    await pageStarted(page);
    await enterWithoutAccount(page);
    // Output has come by event since the load, and the launcher's buffer holds the game's start.
    await page.waitForFunction(() => Object.values(window.__vornRig!.stores.gameStore.logs).some((kept) => kept.length > 0), null, {
      timeout: GAME_TIMEOUT_MS,
    });
    // The shortcut opens the running game's console, as it did before the load.
    const console = page.getByRole("region", { name: "Game console" });
    await page.keyboard.press("Control+`");
    await console.getByText(/\[mock\] Launching/).waitFor();
    await console.getByRole("button", { name: "Stop" }).waitFor();
    await page.keyboard.press("Escape");
    await console.waitFor({ state: "detached" });

    await page.getByRole("button", { name: "Open console" }).click();
    await console.getByText(/\[mock\] Launching/).waitFor();
    const numbers = await page.evaluate(() => {
      const store = window.__vornRig!.stores.gameStore;
      return (store.logs[store.consoleInstance ?? ""] ?? []).map((line) => line.seq);
    });
    expect(numbers).toEqual(numbers.map((_, index) => index));
    await console.getByRole("button", { name: "Stop" }).click();
    expect(errors).toEqual([]);
  });
});

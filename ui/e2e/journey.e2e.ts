// The whole journey of a new player in Chromium: the same driver (journey/journey.js) that the
// window test walks through the real launcher window, here answered by Playwright. This is the
// quick check; the window test is the proof in the launcher itself.
import { mkdir, readFile, rm } from "node:fs/promises";
import path from "node:path";
import { fileURLToPath } from "node:url";
import type { Page, Route } from "playwright-core";
import { describe, expect, it } from "vitest";
import { APP_IDENTIFIER, openBrowser, startHost, type RigHost } from "./harness";

const here = path.dirname(fileURLToPath(import.meta.url));
const DRIVER = path.join(here, "journey", "journey.js");
const ARTIFACTS = path.resolve(here, "../../build/e2e-artifacts/journey");
const SIZES = [
  { width: 1280, height: 800 },
  { width: 1024, height: 680 },
];
// A first start, without the automatic update check, whose simulated install would cover the
// screens with toasts.
const QUIET = { auto_update: false };
// Sixteen steps through the native core, one of them waiting for the mock presence's invite.
const JOURNEY_TIMEOUT_MS = 300_000;

interface Ask {
  action: "hello" | "click" | "type" | "key" | "shot" | "done" | "restarting" | "fail" | "finish";
  step?: string | number;
  steps?: string[];
  rect?: { x: number; y: number; width: number; height: number };
  text?: string;
  key?: string;
  name?: string;
  message?: string;
}

/**
 * Answers the driver's asks on `page` as a user at the browser would act. `restart` stands in for
 * the launcher's restart: the host ends when asked to restart, so a new one opens the page again.
 */
function runner(page: Page, dataFolder: string, restart: () => Promise<void>) {
  let steps: string[] = [];
  let next = 0;
  let shots = 0;
  const log: string[] = [];
  let settle: (failure: string | null) => void = () => {};
  const ended = new Promise<string | null>((resolve) => (settle = resolve));

  async function act(ask: Ask): Promise<unknown> {
    // What was typed stays out of the record: one of the texts is a password.
    log.push(JSON.stringify(ask.text === undefined ? ask : { ...ask, text: "(typed text)" }));
    switch (ask.action) {
      case "hello":
        steps = ask.steps ?? [];
        return { next, dataFolder };
      case "click": {
        const { x, y, width, height } = ask.rect!;
        await page.mouse.click(x + width / 2, y + height / 2);
        return {};
      }
      case "type":
        await page.keyboard.type(ask.text ?? "");
        return {};
      case "key":
        await page.keyboard.press(ask.key ?? "");
        return {};
      case "shot": {
        ++shots;
        const stem = `${String(shots).padStart(2, "0")}-${ask.name}`;
        for (const size of SIZES) {
          await page.setViewportSize(size);
          await page.screenshot({ path: path.join(ARTIFACTS, `${stem}-${size.width}x${size.height}.png`) });
        }
        await page.setViewportSize(SIZES[0]!);
        return {};
      }
      case "done":
        next = Number(ask.step) + 1;
        return {};
      case "restarting":
        // After the answer: the page is still waiting for it.
        setTimeout(() => restart().catch((error: Error) => settle(`the restart failed: ${error.message}`)), 0);
        return {};
      case "fail":
        settle(`${ask.step}: ${ask.message}`);
        return {};
      case "finish":
        settle(next === steps.length ? null : `finished after step ${next} of ${steps.length}`);
        return {};
    }
  }

  const handle = async (route: Route) => {
    try {
      const answer = await act(route.request().postDataJSON() as Ask);
      await route.fulfill({ status: 200, contentType: "application/json", body: JSON.stringify(answer) });
    } catch (error) {
      settle(`the runner failed: ${(error as Error).message}`);
      await route.fulfill({ status: 500, body: "" });
    }
  };
  return { handle, ended, log };
}

describe("the whole journey in Chromium", () => {
  it("goes from the first start through the game, mods, friends, cosmetics and news to signing out", async () => {
    await rm(ARTIFACTS, { recursive: true, force: true });
    await mkdir(ARTIFACTS, { recursive: true });
    const host = await startHost({ settings: QUIET, accounts: [] });
    let restarted = null as RigHost | null;
    const browser = await openBrowser();
    try {
      const page = await browser.context.newPage();
      const errors: Error[] = [];
      page.on("pageerror", (error) => errors.push(error));
      await page.setViewportSize(SIZES[0]!);
      const dataFolder = path.join(host.dirs.home, "Vorn data");
      const journey = runner(page, dataFolder, async () => {
        await expect.poll(() => host.records, { timeout: 10_000 }).toContainEqual({ host: "restart" });
        restarted = await startHost({ reuse: host.dirs });
        await page.goto(restarted.url);
      });
      await page.route("**/__journey", journey.handle);
      await page.addInitScript({ content: await readFile(DRIVER, "utf8") });
      await page.goto(host.url);

      const failure = await journey.ended;
      expect(failure, journey.log.slice(-5).join("\n")).toBeNull();
      // The data moved to the typed folder and the launcher came back on it.
      const pointer = await readFile(path.join(host.dirs.data, APP_IDENTIFIER, "data_location.json"), "utf8");
      expect(pointer).toContain(dataFolder);
      // The record of the game the journey installed went with it.
      const installed = JSON.parse(await readFile(path.join(dataFolder, "installed.json"), "utf8")) as object;
      expect(Object.keys(installed)).not.toEqual([]);
      expect(errors).toEqual([]);
    } finally {
      await browser.close();
      await restarted?.stop();
      await host.stop();
    }
  }, JOURNEY_TIMEOUT_MS);
});

import { access, chmod, mkdir, readFile, writeFile } from "node:fs/promises";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { describe, expect, it } from "vitest";
import { APP_IDENTIFIER, enterWithoutAccount, openPage, pageStarted, reloadPage, rigPerTest, type RigHost } from "./harness";

// What the launcher tells at start about its data folder, as it stands on screen; the screenshots
// are kept for a person to look at (the build folder is not tracked).
const ARTIFACTS = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../../build/e2e-artifacts");
const SIZES = [
  { width: 1280, height: 800 },
  { width: 1024, height: 680 },
];

const rig = rigPerTest();

const appDir = (dirs: RigHost["dirs"]) => path.join(dirs.data, APP_IDENTIFIER);

// Whether the element `css` names lies inside the window with nothing else over its middle.
function inView(css: string): boolean {
  const element = document.querySelector(css);
  if (!element) return false;
  const box = element.getBoundingClientRect();
  const onTop = document.elementFromPoint(box.left + box.width / 2, box.top + box.height / 2);
  return box.bottom <= window.innerHeight && box.right <= window.innerWidth && !!onTop && element.contains(onTop);
}

// How a data folder is spoiled before the start: the pointer names a folder the run cannot fill, or
// one it cannot even make.
const UNUSABLE = [
  {
    label: "a folder it cannot fill",
    // A file where the data folder needs its builds folder.
    spoil: async (home: string) => {
      const blocked = path.join(home, "blocked-data");
      await mkdir(blocked, { recursive: true });
      await writeFile(path.join(blocked, "builds"), "not a folder");
      return blocked;
    },
  },
  {
    label: "a folder it cannot make",
    // A path under a plain file, as an unplugged disk's path cannot be made either.
    spoil: async (home: string) => {
      await writeFile(path.join(home, "afile"), "a plain file");
      return path.join(home, "afile", "vorn-data");
    },
  },
];

describe("the data folder's notices at start", () => {
  it.each(SIZES.flatMap((size) => UNUSABLE.map((unusable) => ({ ...size, ...unusable }))))(
    "names $label and the way to move it, at $width x $height",
    async ({ width, height, label, spoil }) => {
      let named = "";
      const host = await rig.start({
        settings: { auto_update: false },
        prepare: async (dirs) => {
          named = await spoil(dirs.home);
          await writeFile(path.join(appDir(dirs), "data_location.json"), JSON.stringify({ path: named }));
        },
      });
      const { page, errors } = await openPage(rig.browser, host);
      await page.setViewportSize({ width, height });
      await pageStarted(page);
      await enterWithoutAccount(page);
      await page.locator("#main").waitFor();

      const banner = page.getByRole("alert").filter({ hasText: "The data folder can’t be used" });
      await banner.waitFor();
      const text = await banner.innerText();
      expect(text).toContain(`The launcher couldn’t make its folders in ${named} (Not a directory).`);
      expect(text).toContain("Move the data folder in Settings > Launcher > Data folder.");
      expect(await page.evaluate(inView, "[role=alert]")).toBe(true);
      const name = label.replaceAll(" ", "-");
      await page.screenshot({ path: path.join(ARTIFACTS, `notice-unusable-data-folder-${name}-${width}x${height}.png`) });
      expect(errors).toEqual([]);
      await page.close();
    },
  );

  it.each(SIZES)(
    "tells of the old folder the last move left full until the user closes it, through a reload, at $width x $height",
    async (size) => {
      const left = "/home/me/old-vorn-data";
      const open = "/home/me/old-vorn-data/builds/stable/lib";
      const host = await rig.start({
        settings: { auto_update: false },
        prepare: async (dirs) => {
          await writeFile(
            path.join(appDir(dirs), "data_move_notice.json"),
            JSON.stringify({ left_folder: left, open_to_others: open }),
          );
        },
      });
      const kept = path.join(appDir(host.dirs), "data_move_notice.json");
      const { page, errors } = await openPage(rig.browser, host);
      await page.setViewportSize(size);
      await pageStarted(page);
      await enterWithoutAccount(page);

      const toast = page.locator("[data-toast=warning]").filter({ hasText: "The old data folder is still there" });
      await toast.waitFor();
      expect(await toast.innerText()).toContain(
        `Other users can change ${open}, so the launcher moved only the Minecraft assets out of ${left}`,
      );
      expect(await toast.innerText()).toContain("the builds and Java download again when you next launch the game");
      expect(await page.evaluate(inView, "[data-toast=warning]")).toBe(true);
      await page.screenshot({ path: path.join(ARTIFACTS, `notice-old-data-folder-left-${size.width}x${size.height}.png`) });

      // The page ends before the user has read it: the next one tells it again.
      await reloadPage(page, errors);
      await pageStarted(page);
      await enterWithoutAccount(page);
      await toast.waitFor();
      await access(kept);

      // Closed by the user, it is gone for good.
      await toast.getByRole("button", { name: "Dismiss" }).click();
      await toast.waitFor({ state: "detached" });
      await expect.poll(() => access(kept).then(() => "kept", () => "gone")).toBe("gone");
      await reloadPage(page, errors);
      await pageStarted(page);
      await enterWithoutAccount(page);
      await page.locator("#main").waitFor();
      expect(await toast.count()).toBe(0);
      expect(errors).toEqual([]);
      await page.close();
    },
  );
  it.each(SIZES)(
    "tells of settings the start set aside, where they are and how to get them back, until closed, at $width x $height",
    async (size) => {
      const host = await rig.start({
        settings: { auto_update: false, ui_scale: 150 },
        prepare: async (dirs) => {
          await chmod(path.join(appDir(dirs), "settings.json"), 0o666);
        },
      });
      const settings = path.join(appDir(host.dirs), "settings.json");
      const aside = `${settings}.set-aside`;
      const kept = path.join(appDir(host.dirs), "set_aside_notice.json");
      const { page, errors } = await openPage(rig.browser, host);
      await page.setViewportSize(size);
      await pageStarted(page);
      await enterWithoutAccount(page);

      const toast = page.locator("[data-toast=warning]").filter({ hasText: "A file was set aside" });
      await toast.waitFor();
      const text = await toast.innerText();
      expect(text).toContain("Other users could change this file, so the launcher set it aside");
      expect(text).toContain(
        `The launcher’s settings, now ${aside}: the launcher starts from the default settings. To get your choices ` +
          "back, choose again in Settings.",
      );
      expect(await page.evaluate(inView, "[data-toast=warning]")).toBe(true);
      await page.screenshot({ path: path.join(ARTIFACTS, `notice-settings-set-aside-${size.width}x${size.height}.png`) });
      expect(JSON.parse(await readFile(aside, "utf8")).ui_scale).toBe(150);

      // The page ends before the user has read it: the next one tells it again.
      await reloadPage(page, errors);
      await pageStarted(page);
      await enterWithoutAccount(page);
      await toast.waitFor();

      // Closed by the user, it is gone for good; what was set aside stays.
      await toast.getByRole("button", { name: "Dismiss" }).click();
      await toast.waitFor({ state: "detached" });
      await expect.poll(() => access(kept).then(() => "kept", () => "gone")).toBe("gone");
      await access(aside);
      await reloadPage(page, errors);
      await pageStarted(page);
      await enterWithoutAccount(page);
      await page.locator("#main").waitFor();
      expect(await toast.count()).toBe(0);
      expect(errors).toEqual([]);
      await page.close();
    },
  );
});

import { access, mkdir, writeFile } from "node:fs/promises";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { describe, expect, it } from "vitest";
import { APP_IDENTIFIER, enterWithoutAccount, openPage, pageStarted, rigPerTest, type RigHost } from "./harness";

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

describe("the data folder's notices at start", () => {
  it.each(SIZES)("names a data folder the run cannot use and the way to move it, at $width x $height", async (size) => {
    const host = await rig.start({
      settings: { auto_update: false },
      // A file where the data folder needs its builds folder: the run falls back to the launcher's own.
      prepare: async (dirs) => {
        const blocked = path.join(dirs.home, "blocked-data");
        await mkdir(blocked, { recursive: true });
        await writeFile(path.join(blocked, "builds"), "not a folder");
        await writeFile(path.join(appDir(dirs), "data_location.json"), JSON.stringify({ path: blocked }));
      },
    });
    const { page, errors } = await openPage(rig.browser, host);
    await page.setViewportSize(size);
    await pageStarted(page);
    await enterWithoutAccount(page);
    await page.locator("#main").waitFor();

    const banner = page.getByRole("alert").filter({ hasText: "The data folder can’t be used" });
    await banner.waitFor();
    expect(await banner.innerText()).toContain("Move the data folder in Settings > Launcher > Data folder.");
    expect(await banner.innerText()).toContain(path.join(host.dirs.home, "blocked-data"));
    expect(await page.evaluate(inView, "[role=alert]")).toBe(true);
    await page.screenshot({ path: path.join(ARTIFACTS, `notice-unusable-data-folder-${size.width}x${size.height}.png`) });
    expect(errors).toEqual([]);
    await page.close();
  });

  it.each(SIZES)("tells once of the old folder the last move left full, at $width x $height", async (size) => {
    const left = "/srv/shared/old-vorn-data";
    const host = await rig.start({
      settings: { auto_update: false },
      prepare: async (dirs) => {
        await writeFile(path.join(appDir(dirs), "data_move_notice.json"), JSON.stringify({ left_folder: left }));
      },
    });
    const { page, errors } = await openPage(rig.browser, host);
    await page.setViewportSize(size);
    await pageStarted(page);
    await enterWithoutAccount(page);

    const toast = page.getByText("The old data folder is still there");
    await toast.waitFor();
    expect(await page.getByText(`Other users can change ${left}, so the launcher removed nothing from it`).isVisible()).toBe(
      true,
    );
    await page.screenshot({ path: path.join(ARTIFACTS, `notice-old-data-folder-left-${size.width}x${size.height}.png`) });
    // Told once: the launcher has let the notice go.
    await expect(access(path.join(appDir(host.dirs), "data_move_notice.json"))).rejects.toThrow();
    expect(errors).toEqual([]);
    await page.close();
  });
});

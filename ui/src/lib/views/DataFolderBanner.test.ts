import { afterEach, describe, expect, it } from "vitest";
import { appInfo } from "../../test/fixtures";
import { freshPage, leavePage } from "../../test/freshPage";
import type { UnusableDataDir } from "../bridge";

afterEach(leavePage);

async function openBanner(unusable: UnusableDataDir | null, language: "en" | "de" = "en") {
  const page = await freshPage({ app_info: () => appInfo({ unusable_data_dir: unusable }) });
  const { localeStore } = await import("../i18n");
  localeStore.set(language);
  await page.stores.appStore.load();
  const { default: DataFolderBanner } = await import("./DataFolderBanner.svelte");
  page.lib.render(DataFolderBanner);
  return page;
}

const unusable = { path: "/home/me/VornData", reason: "Operation not permitted" };

describe("DataFolderBanner", () => {
  it("draws nothing while the data folder is in use", async () => {
    const page = await openBanner(null);
    expect(page.lib.screen.queryByRole("alert")).toBeNull();
  });

  it.each([
    {
      language: "en" as const,
      title: "The data folder can’t be used",
      body:
        "The launcher couldn’t make its folders in /home/me/VornData (Operation not permitted). This run keeps its " +
        "builds and downloads in the launcher’s own folder. Move the data folder in Settings > Launcher > Data folder.",
    },
    {
      language: "de" as const,
      title: "Der Datenordner kann nicht verwendet werden",
      body:
        "Der Launcher konnte seine Ordner in /home/me/VornData nicht anlegen (Operation not permitted). Dieser Start " +
        "legt Versionen und Downloads im eigenen Ordner des Launchers ab. Verschiebe den Datenordner unter " +
        "Einstellungen > Launcher > Datenordner.",
    },
  ])("says in words what failed where, the system's reason, and how to move the folder ($language)", async ({
    language,
    title,
    body,
  }) => {
    const page = await openBanner(unusable, language);
    const alert = await page.lib.screen.findByRole("alert");
    const lines = [...alert.querySelectorAll(":scope > div > div")].map((line) => line.textContent?.trim());
    expect(lines).toEqual([title, body]);
  });
});

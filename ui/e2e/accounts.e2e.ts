import { readFile } from "node:fs/promises";
import path from "node:path";
import { describe, expect, it } from "vitest";
import { APP_IDENTIFIER, enterWithoutAccount, openPage, pageStarted, rigPerTest, type RigHost, SAMPLE_ACCOUNTS } from "./harness";

// Without the automatic update check, which in mock mode always finds an update and installs it.
const QUIET_SETTINGS = { auto_update: false };

const rig = rigPerTest();

async function storedAccounts(host: RigHost): Promise<{ uuid: string; mock: boolean }[]> {
  const file = path.join(host.dirs.data, APP_IDENTIFIER, "accounts.json");
  return JSON.parse(await readFile(file, "utf8")) as { uuid: string; mock: boolean }[];
}

describe("the Minecraft accounts against the native core", () => {
  it("puts the Microsoft gate in front of a player without an account until it is skipped", async () => {
    const host = await rig.start({ settings: QUIET_SETTINGS, accounts: [] });
    const { page, errors } = await openPage(rig.browser, host);
    await pageStarted(page);
    await enterWithoutAccount(page);

    await page.getByRole("heading", { name: "Sign in with Microsoft" }).waitFor();
    expect(await page.locator("#main").count()).toBe(0);
    await page.getByRole("button", { name: "Skip for now" }).click();
    await page.locator("#main").waitFor();
    expect(errors).toEqual([]);
  });

  it("adds the first sample account through the gate's sign-in and makes it the selected one", async () => {
    const host = await rig.start({ settings: QUIET_SETTINGS, accounts: [] });
    const { page, errors } = await openPage(rig.browser, host);
    await pageStarted(page);
    await enterWithoutAccount(page);

    await page.getByRole("button", { name: "Sign in with Microsoft" }).click();
    await page.getByText("Continue in your browser…").waitFor();
    expect(await page.getByRole("button", { name: "Skip for now" }).isDisabled()).toBe(true);
    await page.locator("#main").waitFor();
    await page.getByText("AlexisCrafts added").waitFor();
    const trigger = page.locator("header [data-dropdown-trigger]").last();
    await expect.poll(() => trigger.textContent()).toContain("AlexisCrafts");
    const added = "3f8c2a6d9b1e4c7fa05d8e2b6c9f1a47";
    expect((await storedAccounts(host)).map((account) => account.uuid)).toEqual([added]);
    const settings = JSON.parse(await readFile(path.join(host.dirs.data, APP_IDENTIFIER, "settings.json"), "utf8"));
    expect(settings.selected_account).toBe(added);
    expect(errors).toEqual([]);
  });

  it("lists the accounts of the mode in the menu and removes one from this PC after confirming", async () => {
    const host = await rig.start({ settings: QUIET_SETTINGS });
    const { page, errors } = await openPage(rig.browser, host);
    await pageStarted(page);
    await enterWithoutAccount(page);
    await page.locator("#main").waitFor();

    // The account menu is the title bar's last dropdown; mock mode shows only the mock account.
    const trigger = page.locator("header [data-dropdown-trigger]").last();
    await expect.poll(() => trigger.textContent()).toContain("Steve");
    await trigger.click();
    const entries = await page.getByRole("menuitem").allTextContents();
    expect(entries.map((entry) => entry.replace(/\s+/g, " ").trim())).toEqual([
      "Steve",
      "Add Microsoft account",
      "Manage accounts",
      "Sign in",
    ]);

    await page.getByRole("menuitem", { name: "Manage accounts" }).click();
    await page.getByRole("heading", { name: "Minecraft accounts", level: 3 }).waitFor();
    await page.getByRole("button", { name: "Remove from this PC" }).click();
    // The confirmation opens over the settings, which are a dialog themselves.
    const dialog = page.getByRole("dialog").last();
    await dialog.getByText("Remove Steve?").waitFor();
    await dialog.getByRole("button", { name: "Remove from this PC" }).click();

    // Without any account left the gate stands in front again.
    await page.getByRole("heading", { name: "Sign in with Microsoft" }).waitFor();
    // The real account of the other mode stays.
    expect((await storedAccounts(host)).map((account) => account.uuid)).toEqual([SAMPLE_ACCOUNTS[1]!.uuid]);
    expect(errors).toEqual([]);
  });
});

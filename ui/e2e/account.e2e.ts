import { access, mkdir, readFile } from "node:fs/promises";
import path from "node:path";
import { fileURLToPath } from "node:url";
import type { Page } from "playwright-core";
import { beforeAll, describe, expect, it } from "vitest";
import { APP_IDENTIFIER, openPage, pageStarted, rigPerTest, type RigHost } from "./harness";

// Screenshots for a person to look at, at the window's usual size and at a small one; the build
// folder is not tracked.
const here = path.dirname(fileURLToPath(import.meta.url));
const ARTIFACTS = path.resolve(here, "../../build/e2e-artifacts");
const PICTURES = path.join(here, "pictures");
const SIZES = [
  { width: 1280, height: 800 },
  { width: 1024, height: 680 },
];

// Without the automatic update check, which in mock mode always finds an update and installs it.
const QUIET = { settings: { auto_update: false } };
const PASSWORD = "correct horse";

const rig = rigPerTest();

beforeAll(async () => {
  await mkdir(ARTIFACTS, { recursive: true });
});

async function shoot(page: Page, name: string): Promise<void> {
  for (const size of SIZES) {
    await page.setViewportSize(size);
    await page.screenshot({ path: path.join(ARTIFACTS, `account-${name}-${size.width}x${size.height}.png`) });
  }
  await page.setViewportSize(SIZES[0]!);
}

async function open(host: RigHost) {
  const opened = await openPage(rig.browser, host);
  await opened.page.setViewportSize(SIZES[0]!);
  await pageStarted(opened.page);
  await opened.page.getByRole("heading", { name: "Welcome back" }).waitFor();
  return opened;
}

async function signIn(page: Page, email: string): Promise<void> {
  await page.getByLabel("Email").fill(email);
  await page.getByLabel("Password", { exact: true }).fill(PASSWORD);
  await page.getByRole("button", { name: "Sign in", exact: true }).click();
}

/** The first-run consent prompt after a sign-in, answered with one of its buttons. */
async function answerConsents(page: Page, button: string): Promise<void> {
  const dialog = page.getByRole("dialog", { name: "Your privacy choices" });
  await dialog.waitFor();
  await dialog.getByRole("button", { name: button }).click();
  await dialog.waitFor({ state: "detached" });
  await page.locator("#main").waitFor();
}

async function openSettings(page: Page, section: string): Promise<void> {
  await page.keyboard.press("Control+8");
  await page.getByRole("dialog", { name: "Settings" }).getByRole("button", { name: section, exact: true }).click();
}

async function storedSettings(host: RigHost): Promise<Record<string, unknown>> {
  return JSON.parse(await readFile(path.join(host.dirs.data, APP_IDENTIFIER, "settings.json"), "utf8"));
}

describe("the account on the page against the native core", () => {
  it("registers, verifies the address and reaches the launcher through the consent prompt", async () => {
    const host = await rig.start(QUIET);
    const { page, errors } = await open(host);
    await shoot(page, "sign-in");

    await page.getByRole("button", { name: "Create account" }).click();
    await page.getByRole("heading", { name: "Create account" }).waitFor();
    await page.getByLabel("Display name").fill("NewPlayer");
    await page.getByLabel("Email").fill("new.player@example.com");
    await page.getByLabel("Password", { exact: true }).fill(PASSWORD);
    await page.getByLabel("Confirm password").fill(PASSWORD);
    await page.getByLabel("Year of birth").selectOption({ label: "2000" });
    await page.getByLabel("Country of residence").selectOption({ label: "Germany" });
    await page.getByRole("checkbox").check();
    await shoot(page, "register");
    await page.getByRole("button", { name: "Create account" }).last().click();

    await page.getByRole("heading", { name: "Verify your email" }).waitFor();
    await page.getByText("new.player@example.com").waitFor();
    // Before the code the service still calls the address unverified.
    await page.getByRole("button", { name: "I’ve verified my email" }).click();
    await page.getByText("Not verified yet - check your inbox (and spam folder).").waitFor();
    await shoot(page, "verify");
    await page.getByLabel("Verification code (optional)").fill("abcd");
    await page.getByRole("button", { name: "I’ve verified my email" }).click();

    const dialog = page.getByRole("dialog", { name: "Your privacy choices" });
    await dialog.waitFor();
    await shoot(page, "consent-prompt");
    await dialog.getByRole("button", { name: "Customise" }).click();
    await dialog.getByRole("switch", { name: "Product analytics" }).click();
    await dialog.getByRole("button", { name: "Save choices" }).click();
    await dialog.waitFor({ state: "detached" });
    await page.locator("#main").waitFor();
    expect((await storedSettings(host)).consent_prompt_answered).toBe(true);

    await openSettings(page, "Vorn account");
    await page.getByLabel("Display name").waitFor();
    expect(await page.getByLabel("Display name").inputValue()).toBe("NewPlayer");
    expect(errors).toEqual([]);
  });

  it("signs in with a second factor", async () => {
    const host = await rig.start(QUIET);
    const { page, errors } = await open(host);
    await signIn(page, "ada.2fa@example.com");
    await page.getByRole("heading", { name: "Two-factor authentication" }).waitFor();
    await page.getByLabel("Code").fill("123 456");
    await shoot(page, "two-factor");
    await page.getByRole("button", { name: "Verify" }).click();
    await answerConsents(page, "Reject all");
    expect(errors).toEqual([]);
  });

  it("changes the display name and the picture, sets up two-factor and signs another device out", async () => {
    const host = await rig.start(QUIET);
    const { page, errors } = await open(host);
    await signIn(page, "ada@example.com");
    await answerConsents(page, "Accept all");
    await openSettings(page, "Vorn account");

    await page.getByLabel("Display name").fill("Ada_New");
    await page.getByRole("button", { name: "Save", exact: true }).click();
    await page.locator("[data-toast]").filter({ hasText: "Saved" }).waitFor();
    await page.getByRole("dialog", { name: "Settings" }).getByText("Ada_New", { exact: true }).waitFor();

    const chooser = page.locator("input[type=file]");
    await chooser.setInputFiles(path.join(PICTURES, "narrow-15x200.png"));
    await page.getByText("That picture is too small - use at least 16x16 pixels.").waitFor();
    await chooser.setInputFiles(path.join(PICTURES, "not-a-picture.png"));
    await page.getByText("That image could not be read. Try another file.").waitFor();
    await chooser.setInputFiles(path.join(PICTURES, "square-64.png"));
    await page.getByRole("button", { name: "Use this picture" }).waitFor();
    await shoot(page, "avatar-preview");
    await page.getByRole("button", { name: "Use this picture" }).click();
    await page.locator("[data-toast]").filter({ hasText: "Profile picture updated" }).waitFor();
    await page.getByRole("button", { name: "Remove picture" }).waitFor();
    await shoot(page, "settings-account");

    await openSettings(page, "Security");
    const rows = page.locator("[data-session]");
    await expect.poll(() => rows.count()).toBe(3);
    await rows.filter({ hasText: "Firefox" }).getByRole("button", { name: "Sign out" }).click();
    await expect.poll(() => rows.count()).toBe(2);
    await shoot(page, "settings-security");

    await page.getByRole("button", { name: "Set up two-factor authentication" }).click();
    const dialog = page.getByRole("dialog", { name: "Set up two-factor authentication" });
    await dialog.getByLabel("Password").fill(PASSWORD);
    await dialog.getByRole("button", { name: "Continue" }).click();
    const qr = dialog.getByRole("img", { name: "QR code for your authenticator app" });
    await qr.waitFor();
    // The picture the launcher drew decodes: a square of at least 200 pixels.
    const drawn = await qr.evaluate((image: HTMLImageElement) => [image.naturalWidth, image.naturalHeight]);
    expect(drawn[0]).toBe(drawn[1]);
    expect(drawn[0]).toBeGreaterThanOrEqual(200);
    await shoot(page, "two-factor-scan");
    await dialog.getByLabel("Code").fill("123456");
    await dialog.getByRole("button", { name: "Turn on" }).click();
    await dialog.getByText("Save these recovery codes somewhere safe.", { exact: false }).waitFor();
    await shoot(page, "two-factor-codes");
    await dialog.getByRole("button", { name: "I saved them" }).click();
    await page.getByText("Two-factor authentication is on").first().waitFor();
    expect(errors).toEqual([]);
  });

  it("changes the consents, reads the terms, exports the data and signs out", async () => {
    const host = await rig.start(QUIET);
    const { page, errors } = await open(host);
    await signIn(page, "ada@example.com");
    await answerConsents(page, "Reject all");
    await openSettings(page, "Privacy");

    await page.getByRole("switch", { name: "News emails" }).click();
    await page.getByText(/^Last changed .* \(policy .+\)$/).waitFor();
    expect(await page.getByRole("switch", { name: "News emails" }).getAttribute("aria-checked")).toBe("true");
    await shoot(page, "settings-privacy");

    await page.getByRole("button", { name: "Terms of service" }).click();
    const legal = page.getByRole("dialog", { name: "Terms of service" });
    await legal.locator(".markdown h2").first().waitFor();
    await shoot(page, "legal-terms");
    await legal.getByRole("button", { name: "Close" }).last().click();
    await legal.waitFor({ state: "detached" });

    await page.getByRole("button", { name: "Export my data" }).click();
    const toast = page.locator("[data-toast]").filter({ hasText: "Your data was saved" });
    await toast.waitFor();
    const written = (await toast.textContent())?.match(/(\/\S+\.json)/)?.[1];
    expect(written).toMatch(/\/vorn-data-export-\d{4}-\d{2}-\d{2}\.json$/);
    await access(written!);
    expect(JSON.parse(await readFile(written!, "utf8"))).toBeTypeOf("object");

    await openSettings(page, "Vorn account");
    await page.getByRole("button", { name: "Sign out" }).click();
    await page.getByRole("heading", { name: "Welcome back" }).waitFor();
    expect(errors).toEqual([]);
  });
});

import { afterEach, describe, expect, it, vi } from "vitest";
import type { CommandHandler } from "../../test/fakeBridge";
import { appInfo, defaultSettings, mcAccount, me } from "../../test/fixtures";
import { freshPage, leavePage, toastTitles, type FreshPage } from "../../test/freshPage";

afterEach(leavePage);

const refusal = (kind: string, message: string, extra: Record<string, unknown> = {}) => () => {
  throw { kind, message, ...extra };
};

// The whole page without a stored session, so the root shows the sign-in area.
async function openSignIn(commands: Record<string, CommandHandler> = {}): Promise<FreshPage> {
  const page = await freshPage({
    app_info: () => appInfo(),
    settings_get: () => defaultSettings({ auto_update: false, consent_prompt_answered: true }),
    news_get: () => ({ items: [], cached: false, fetched_at: 0 }),
    mc_accounts: () => [mcAccount()],
    auth_restore: () => ({ user: null, offline: false }),
    auth_continue_offline: () => null,
    consents_get: () => null,
    ads_config: () => null,
    ...commands,
  });
  const { default: App } = await import("../../App.svelte");
  page.lib.render(App);
  await page.lib.screen.findByRole("heading", { name: "Welcome back" });
  return page;
}

const { fireEvent } = await import("@testing-library/svelte");

async function type(page: FreshPage, label: string, value: string): Promise<void> {
  await page.lib.fireEvent.input(page.lib.screen.getByLabelText(label), { target: { value } });
}

function button(page: FreshPage, name: string): HTMLButtonElement {
  return page.lib.screen.getByRole("button", { name }) as HTMLButtonElement;
}

async function signIn(page: FreshPage, email = "ada@example.com", password = "secret"): Promise<void> {
  await type(page, "Email", email);
  await type(page, "Password", password);
  await page.lib.fireEvent.click(button(page, "Sign in"));
}

const sent = (page: FreshPage, cmd: string) => page.fake.calls.filter((call) => call.cmd === cmd).map((call) => call.args);
const mainShown = () => vi.waitFor(() => expect(document.getElementById("main")).not.toBeNull());

describe("the page's start", () => {
  it("opens on the main layout when the session is restored", async () => {
    const page = await freshPage({
      app_info: () => appInfo(),
      settings_get: () => defaultSettings({ auto_update: false, consent_prompt_answered: true }),
      news_get: () => ({ items: [], cached: false, fetched_at: 0 }),
      mc_accounts: () => [mcAccount()],
      auth_restore: () => ({ user: me(), offline: false }),
      consents_get: () => null,
      ads_config: () => null,
    });
    const { default: App } = await import("../../App.svelte");
    page.lib.render(App);
    await mainShown();
    expect(page.lib.screen.queryByRole("heading", { name: "Welcome back" })).toBeNull();
    // A signed-in user's privacy choices are read at once.
    await vi.waitFor(() => expect(page.fake.calls.map((call) => call.cmd)).toContain("consents_get"));
  });

  it("asks for the consents once after a first sign-in, and not again", async () => {
    const page = await openSignIn({
      settings_get: () => defaultSettings({ auto_update: false, consent_prompt_answered: false }),
      auth_login: () => me(),
      consents_get: () => ({ policy_version: "3", ads_personalisation: false, analytics: false, marketing_emails: false, updated_at: null, personalised_ads_allowed: false, outdated: true }),
    });
    await signIn(page);
    const dialog = await page.lib.screen.findByRole("dialog", { name: "Your privacy choices" });
    // The first-run prompt cannot be dismissed.
    expect(page.lib.within(dialog).queryByRole("button", { name: "Close" })).toBeNull();
    await fireEvent.keyDown(dialog, { key: "Escape" });
    expect(page.lib.screen.getByRole("dialog", { name: "Your privacy choices" })).toBeTruthy();
    expect(page.stores.modalStore.openCount).toBe(1);
  });
});

describe("LoginForm", () => {
  it("keeps Sign in disabled until both fields have text", async () => {
    const page = await openSignIn();
    expect(button(page, "Sign in").disabled).toBe(true);
    await type(page, "Email", "ada@example.com");
    expect(button(page, "Sign in").disabled).toBe(true);
    await type(page, "Password", " ");
    expect(button(page, "Sign in").disabled).toBe(false);
  });

  it("signs in and opens the launcher", async () => {
    const page = await openSignIn({ auth_login: () => me() });
    await signIn(page, "ada@example.com", " pw ");
    await mainShown();
    expect(sent(page, "auth_login")).toEqual([
      { email: "ada@example.com", password: " pw ", two_factor_code: null, restore: false },
    ]);
  });

  it.each([
    { label: "a wrong password shows the service's message", failure: refusal("api", "Wrong email or password", { code: "invalid_credentials" }), alert: "Wrong email or password", link: null },
    { label: "rate limiting shows the wait", failure: refusal("rate_limited", "Slow down", { retry_after: 30 }), alert: "Too many attempts. Wait a minute and try again. (30s)", link: null },
    { label: "a network failure offers to go on offline", failure: refusal("network", "Could not reach the Vorn service"), alert: "Could not reach the Vorn service", link: "Continue offline (launch installed builds)" },
    { label: "a pending deletion offers to keep the account", failure: refusal("api", "This account is scheduled for deletion", { code: "account_pending_deletion" }), alert: "This account is scheduled for deletion", link: "Keep my account (cancel the deletion)" },
  ])("$label and keeps both fields", async ({ failure, alert, link }) => {
    const page = await openSignIn({ auth_login: failure });
    await signIn(page);
    const shown = await page.lib.screen.findByRole("alert");
    expect(shown.textContent).toContain(alert);
    expect((page.lib.screen.getByLabelText("Email") as HTMLInputElement).value).toBe("ada@example.com");
    expect((page.lib.screen.getByLabelText("Password") as HTMLInputElement).value).toBe("secret");
    const links = [...shown.querySelectorAll("button")].map((element) => element.textContent?.trim());
    expect(links).toEqual(link ? [link] : []);
  });

  it("goes on without an account after a network failure", async () => {
    const page = await openSignIn({ auth_login: refusal("network", "Could not reach the Vorn service") });
    await signIn(page);
    await page.lib.fireEvent.click(await page.lib.screen.findByRole("button", { name: /Continue offline/ }));
    await mainShown();
    expect(page.stores.authStore.status).toBe("offline");
  });

  it("keeps a pending account when asked, and says so", async () => {
    const page = await openSignIn({
      auth_login: (args) => {
        if (args?.restore) return me();
        throw { kind: "api", message: "Scheduled for deletion", code: "account_pending_deletion" };
      },
    });
    await signIn(page);
    await page.lib.fireEvent.click(await page.lib.screen.findByRole("button", { name: /Keep my account/ }));
    await mainShown();
    expect(sent(page, "auth_login").map((args) => args?.restore)).toEqual([false, true]);
    expect(toastTitles(page, "success")).toEqual(["Welcome back - your account will not be deleted"]);
  });
});

describe("TwoFactorForm", () => {
  it("asks for the code without an alert, sends it without spaces and shows a wrong code under the field", async () => {
    const page = await openSignIn({
      auth_login: (args) => {
        if (args?.two_factor_code === null) throw { kind: "two_factor_required", message: "Code needed" };
        if (args?.two_factor_code !== "123456") throw { kind: "api", message: "That code is not valid", code: "invalid_two_factor" };
        return me();
      },
    });
    await signIn(page);
    await page.lib.screen.findByRole("heading", { name: "Two-factor authentication" });
    expect(page.lib.screen.queryByRole("alert")).toBeNull();

    await type(page, "Code", "12345");
    expect(button(page, "Verify").disabled).toBe(true);
    await type(page, "Code", "654 321");
    await page.lib.fireEvent.click(button(page, "Verify"));
    expect(await page.lib.screen.findByText("That code is not valid")).toBeTruthy();
    expect(page.lib.screen.getByRole("heading", { name: "Two-factor authentication" })).toBeTruthy();

    await type(page, "Code", " 123 456 ");
    await page.lib.fireEvent.click(button(page, "Verify"));
    await mainShown();
    expect(sent(page, "auth_login").map((args) => args?.two_factor_code)).toEqual([null, "654321", "123456"]);
  });
});

describe("VerifyEmailScreen", () => {
  async function unverified(login: CommandHandler, extra: Record<string, CommandHandler> = {}) {
    const page = await openSignIn({ auth_login: login, ...extra });
    await signIn(page, "  new@example.com ", "long enough!");
    await page.lib.screen.findByRole("heading", { name: "Verify your email" });
    return page;
  }
  const notVerified = refusal("api", "Verify your email first", { code: "email_not_verified" });

  it("names the trimmed address and keeps asking while the service still refuses", async () => {
    const page = await unverified(notVerified, { auth_resend_verification: () => null });
    expect(page.lib.screen.getByText(/We sent a verification link to new@example.com\./)).toBeTruthy();
    await page.lib.fireEvent.click(button(page, "I’ve verified my email"));
    expect(await page.lib.screen.findByText("Not verified yet - check your inbox (and spam folder).")).toBeTruthy();
    expect(sent(page, "auth_verify_email")).toEqual([]);

    await page.lib.fireEvent.click(button(page, "Resend email"));
    await vi.waitFor(() => expect(sent(page, "auth_resend_verification")).toEqual([{ email: "new@example.com" }]));
    expect(toastTitles(page, "success")).toEqual(["Verification email sent"]);
  });

  it("confirms a typed code, then signs in with the kept credentials", async () => {
    let verified = false;
    const page = await unverified(
      (args) => {
        if (!verified) throw { kind: "api", message: "Verify first", code: "email_not_verified" };
        return me({ email: String(args?.email).trim() });
      },
      { auth_verify_email: () => ((verified = true), null) },
    );
    await type(page, "Verification code (optional)", "  abcd ");
    await page.lib.fireEvent.click(button(page, "I’ve verified my email"));
    await mainShown();
    expect(sent(page, "auth_verify_email")).toEqual([{ token: "abcd" }]);
    expect(sent(page, "auth_login").at(-1)).toEqual({
      email: "new@example.com",
      password: "long enough!",
      two_factor_code: null,
      restore: false,
    });
  });

  it("shows a refused code under the field and goes back to the sign-in form", async () => {
    const page = await unverified(notVerified, {
      auth_verify_email: refusal("api", "The link is invalid or has expired", { code: "invalid_or_expired_token" }),
    });
    await type(page, "Verification code (optional)", "zz");
    await page.lib.fireEvent.click(button(page, "I’ve verified my email"));
    expect(await page.lib.screen.findByText("The link is invalid or has expired")).toBeTruthy();
    await page.lib.fireEvent.click(button(page, "Back to sign in"));
    await page.lib.screen.findByRole("heading", { name: "Welcome back" });
    expect([page.stores.authStore.pending, page.stores.authStore.verifyEmail]).toEqual([null, null]);
  });
});

describe("RegisterForm", () => {
  async function openRegister(commands: Record<string, CommandHandler> = {}) {
    const page = await openSignIn(commands);
    await page.lib.fireEvent.click(button(page, "Create account"));
    await page.lib.screen.findByRole("heading", { name: "Create account" });
    return page;
  }

  async function choose(page: FreshPage, label: string, value: string): Promise<void> {
    const select = page.lib.screen.getByLabelText(label) as HTMLSelectElement;
    const index = [...select.options].findIndex((option) => option.textContent === value);
    expect(index).toBeGreaterThan(0);
    select.selectedIndex = index;
    await page.lib.fireEvent.change(select);
  }

  async function fill(page: FreshPage, year: string, country: string): Promise<void> {
    await type(page, "Display name", "  Ada_99 ");
    await type(page, "Email", " ada@example.com ");
    await type(page, "Password", " long enough");
    await type(page, "Confirm password", " long enough");
    await choose(page, "Year of birth", year);
    await choose(page, "Country of residence", country);
    await page.lib.fireEvent.click(page.lib.screen.getByRole("checkbox"));
  }

  it("sends the name and address trimmed, the password as typed, then waits for the verification", async () => {
    const page = await openRegister({ auth_register: () => ({ status: "verification_sent" }) });
    await fill(page, "2000", "Germany");
    const create = page.lib.screen.getAllByRole("button", { name: "Create account" }).at(-1) as HTMLButtonElement;
    expect(create.disabled).toBe(false);
    await page.lib.fireEvent.click(create);
    await page.lib.screen.findByRole("heading", { name: "Verify your email" });
    expect(sent(page, "auth_register")).toEqual([
      {
        request: {
          email: "ada@example.com",
          password: " long enough",
          display_name: "Ada_99",
          birth_year: 2000,
          country: "DE",
          accept_terms: true,
        },
      },
    ]);
  });

  it("shows the age alert for the chosen country and a refusal of the service in the alert", async () => {
    const year = new Date().getUTCFullYear();
    const page = await openRegister({ auth_register: refusal("api", "That display name is taken", { code: "display_name_taken" }) });
    await fill(page, String(year - 15), "Germany");
    expect(page.lib.screen.getByRole("alert").textContent).toContain("You must be at least 16");
    const create = () => page.lib.screen.getAllByRole("button", { name: "Create account" }).at(-1) as HTMLButtonElement;
    expect(create().disabled).toBe(true);

    await choose(page, "Country of residence", "United States");
    expect(page.lib.screen.queryByRole("alert")).toBeNull();
    await page.lib.fireEvent.click(create());
    expect((await page.lib.screen.findByRole("alert")).textContent).toContain("That display name is taken");
    expect((page.lib.screen.getByLabelText("Display name") as HTMLInputElement).value).toBe("  Ada_99 ");
  });

  it("explains the display name and password rules as soon as the fields have text", async () => {
    const page = await openRegister();
    await type(page, "Display name", "a-b");
    await type(page, "Password", "short");
    await type(page, "Confirm password", "shorter");
    expect(page.lib.screen.getByText("3-16 letters, digits or underscores. Shown to your friends.")).toBeTruthy();
    expect(page.lib.screen.getByText("At least 10 characters")).toBeTruthy();
    expect(page.lib.screen.getByText("Passwords don’t match")).toBeTruthy();
    expect((page.lib.screen.getByLabelText("Display name") as HTMLInputElement).maxLength).toBe(16);
  });
});

describe("the password-reset forms", () => {
  it("asks for the reset e-mail once the address has an @, then offers only the code", async () => {
    const page = await openSignIn({ auth_password_forgot: () => null });
    await page.lib.fireEvent.click(button(page, "Forgot password?"));
    await page.lib.screen.findByRole("heading", { name: "Reset your password" });
    await type(page, "Email", "ada.example.com");
    expect(button(page, "Send reset email").disabled).toBe(true);
    await type(page, "Email", "ada@example.com");
    await page.lib.fireEvent.click(button(page, "Send reset email"));
    await page.lib.screen.findByText("If an account exists for that address, a reset email is on its way.");
    expect(page.lib.screen.queryByLabelText("Email")).toBeNull();
    expect(sent(page, "auth_password_forgot")).toEqual([{ email: "ada@example.com" }]);
  });

  it("sets the new password with the trimmed code and returns to the sign-in form", async () => {
    const page = await openSignIn({ auth_password_reset: () => null });
    page.stores.authStore.screen = "reset";
    await page.lib.screen.findByRole("heading", { name: "Choose a new password" });
    await type(page, "New password", "long enough!");
    await type(page, "Confirm password", "long enough!");
    await type(page, "Reset code", " abc ");
    expect(button(page, "Set new password").disabled).toBe(true);
    await type(page, "Reset code", " abcd ");
    await page.lib.fireEvent.click(button(page, "Set new password"));
    await page.lib.screen.findByRole("heading", { name: "Welcome back" });
    expect(sent(page, "auth_password_reset")).toEqual([{ token: "abcd", password: "long enough!" }]);
    expect(toastTitles(page, "success")).toEqual(["Password changed - sign in with your new password"]);
  });

  it("shows a refused code in the alert and keeps the form", async () => {
    const page = await openSignIn({
      auth_password_reset: refusal("api", "The link is invalid or has expired", { code: "invalid_or_expired_token" }),
    });
    page.stores.authStore.screen = "reset";
    await page.lib.screen.findByRole("heading", { name: "Choose a new password" });
    await type(page, "Reset code", "abcd");
    await type(page, "New password", "long enough!");
    await type(page, "Confirm password", "long enough!");
    await page.lib.fireEvent.click(button(page, "Set new password"));
    expect((await page.lib.screen.findByRole("alert")).textContent).toContain("The link is invalid or has expired");
    expect(page.stores.authStore.screen).toBe("reset");
  });
});

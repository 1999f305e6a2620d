import { afterEach, describe, expect, it, vi } from "vitest";
import type { CommandHandler } from "../../test/fakeBridge";
import { me } from "../../test/fixtures";
import { freshPage, leavePage, toastTitles, type FreshPage } from "../../test/freshPage";

afterEach(leavePage);

const refusal = (kind: string, message: string, extra: Record<string, unknown> = {}) => () => {
  throw { kind, message, ...extra };
};

async function start(commands: Record<string, CommandHandler> = {}): Promise<FreshPage> {
  const page = await freshPage({ auth_restore: () => ({ user: null, offline: false }), ...commands });
  await page.stores.authStore.init();
  return page;
}

const loginArgs = (page: FreshPage) => page.fake.calls.filter((call) => call.cmd === "auth_login").map((call) => call.args);

describe("authStore.restore", () => {
  it.each([
    { label: "a restored user signs in", answer: () => ({ user: me(), offline: false }), status: "signed_in", online: true },
    { label: "an unreachable service is offline", answer: () => ({ user: null, offline: true }), status: "offline", online: false },
    { label: "no session is signed out", answer: () => ({ user: null, offline: false }), status: "signed_out", online: true },
    {
      label: "a user who went on offline before the page was loaded again is offline again",
      answer: () => ({ user: null, offline: false, offline_chosen: true }),
      status: "offline",
      online: true,
    },
    { label: "a network failure is offline", answer: refusal("network", "No connection"), status: "offline", online: false },
    { label: "any other failure is signed out", answer: refusal("keychain", "Locked"), status: "signed_out", online: true },
    { label: "a missing command is signed out", answer: undefined, status: "signed_out", online: true },
  ])("$label", async ({ answer, status, online }) => {
    const page = await freshPage(answer ? { auth_restore: answer } : {});
    const { authStore, appStore } = page.stores;
    expect(authStore.status).toBe("loading");
    await authStore.init();
    expect(authStore.status).toBe(status);
    expect(authStore.signedIn).toBe(status === "signed_in");
    expect(appStore.online).toBe(online);
  });
});

describe("authStore.continueOffline", () => {
  it("goes on at once and has the native half keep the choice for a page loaded again", async () => {
    const page = await start({ auth_continue_offline: () => null });
    const { authStore, appStore } = page.stores;
    authStore.continueOffline();
    expect(authStore.status).toBe("offline");
    expect(appStore.online).toBe(true);
    await vi.waitFor(() => expect(page.fake.calls.filter((call) => call.cmd === "auth_continue_offline")).toHaveLength(1));
  });
});

describe("authStore.showSignIn", () => {
  it("ends the offline choice, so a page loaded again on the sign-in screen comes back to it", async () => {
    // The native half keeps the choice for the run, as auth_restore tells it.
    let chosen = false;
    const native: Record<string, CommandHandler> = {
      auth_restore: () => ({ user: null, offline: false, offline_chosen: chosen }),
      auth_continue_offline: () => ((chosen = true), null),
      auth_forget_offline_choice: () => ((chosen = false), null),
    };
    const first = await start(native);
    first.stores.authStore.continueOffline();
    first.stores.authStore.showSignIn();
    expect(first.stores.authStore.status).toBe("signed_out");
    await vi.waitFor(() => expect(first.fake.calls.map((call) => call.cmd)).toContain("auth_forget_offline_choice"));
    leavePage();

    const again = await start(native);
    expect(again.stores.authStore.status).toBe("signed_out");
    expect(again.stores.authStore.screen).toBe("login");
  });
});

describe("authStore and the signed-out event", () => {
  it("tells a signed-in user once that the session expired and returns to the sign-in form", async () => {
    const page = await start({ auth_restore: () => ({ user: me(), offline: false }) });
    const { authStore } = page.stores;
    authStore.screen = "two_factor";
    page.fake.emit("auth://signed-out");
    expect(authStore.status).toBe("signed_out");
    expect(authStore.user).toBeNull();
    expect(authStore.screen).toBe("login");
    page.fake.emit("auth://signed-out");
    expect(toastTitles(page, "info")).toEqual(["Your session expired - please sign in again"]);
  });

  it("shows nothing when it arrives while nobody is signed in", async () => {
    const page = await start();
    page.fake.emit("auth://signed-out");
    expect(page.stores.toastStore.items).toEqual([]);
    expect(page.stores.authStore.status).toBe("signed_out");
  });
});

describe("authStore.login", () => {
  it("signs in, clears the second step and marks the launcher online", async () => {
    const page = await start({ auth_login: () => me({ display_name: "Ada" }) });
    const { authStore, appStore } = page.stores;
    appStore.markOffline();
    authStore.pending = { email: "a@b.c", password: "pw", restore: false };
    authStore.verifyEmail = "a@b.c";
    await authStore.login(" a@b.c ", "pw");
    expect(loginArgs(page)).toEqual([{ email: " a@b.c ", password: "pw", two_factor_code: null, restore: false }]);
    expect(authStore.signedIn).toBe(true);
    expect(authStore.user?.display_name).toBe("Ada");
    expect([authStore.pending, authStore.verifyEmail, authStore.screen]).toEqual([null, null, "login"]);
    expect(appStore.online).toBe(true);
    expect(page.stores.toastStore.items).toEqual([]);
  });

  it("asks for a second factor, keeping the credentials and the restore flag, then signs in with the code", async () => {
    const page = await start({ auth_login: refusal("two_factor_required", "Enter your code") });
    const { authStore } = page.stores;
    await authStore.login("a2fa@b.c", "pw", null, true);
    expect(authStore.screen).toBe("two_factor");
    expect(authStore.pending).toEqual({ email: "a2fa@b.c", password: "pw", restore: true });
    expect(authStore.status).toBe("signed_out");

    // A wrong code is the caller's to show; the second step stays.
    page.fake.commands.auth_login = refusal("two_factor_required", "Wrong code");
    await expect(authStore.login("a2fa@b.c", "pw", "123456", true)).rejects.toMatchObject({ message: "Wrong code" });
    expect(authStore.screen).toBe("two_factor");

    page.fake.commands.auth_login = () => me();
    await authStore.login("a2fa@b.c", "pw", "123456", true);
    expect(authStore.signedIn).toBe(true);
    expect(toastTitles(page, "success")).toEqual(["Welcome back - your account will not be deleted"]);
  });

  it("moves an unverified address to the verify screen with the trimmed address", async () => {
    const page = await start({ auth_login: refusal("api", "Verify first", { code: "email_not_verified" }) });
    const { authStore } = page.stores;
    await authStore.login("  new@b.c ", "pw");
    expect(authStore.screen).toBe("verify");
    expect(authStore.verifyEmail).toBe("new@b.c");
    expect(authStore.pending).toEqual({ email: "  new@b.c ", password: "pw", restore: false });
  });

  it.each([
    { label: "a wrong password", failure: refusal("api", "Wrong email or password", { code: "invalid_credentials" }) },
    { label: "a pending deletion", failure: refusal("api", "Pending deletion", { code: "account_pending_deletion" }) },
    { label: "a network failure", failure: refusal("network", "No connection") },
  ])("passes $label to the caller and changes nothing", async ({ failure }) => {
    const page = await start({ auth_login: failure });
    const { authStore } = page.stores;
    await expect(authStore.login("a@b.c", "pw")).rejects.toBeInstanceOf(Error);
    expect([authStore.status, authStore.screen, authStore.pending]).toEqual(["signed_out", "login", null]);
  });
});

describe("authStore's other actions", () => {
  it("after a registration waits for the verification with the typed credentials", async () => {
    const page = await start({ auth_register: () => ({ status: "verification_sent" }) });
    const { authStore } = page.stores;
    const request = {
      email: " new@b.c",
      password: "long enough!",
      display_name: "Ada",
      birth_year: 2000,
      country: "DE",
      accept_terms: true,
    };
    await authStore.register(request);
    expect(page.fake.calls.at(-1)).toEqual({ cmd: "auth_register", args: { request } });
    expect([authStore.screen, authStore.verifyEmail]).toEqual(["verify", "new@b.c"]);
    expect(authStore.pending).toEqual({ email: " new@b.c", password: "long enough!", restore: false });
    expect(toastTitles(page, "success")).toEqual(["Account created - check your email to verify it"]);
  });

  it("signs out here even when the native half fails, and passes the failure on", async () => {
    const page = await start({ auth_restore: () => ({ user: me(), offline: false }), auth_logout: refusal("keychain", "Locked") });
    const { authStore } = page.stores;
    await expect(authStore.logout()).rejects.toMatchObject({ message: "Locked" });
    expect([authStore.status, authStore.user, authStore.screen]).toEqual(["signed_out", null, "login"]);
  });

  it("refreshes the user, marking the launcher offline only for a network failure", async () => {
    const page = await start({ auth_restore: () => ({ user: me(), offline: false }), me_get: () => me({ two_factor_enabled: true }) });
    const { authStore, appStore } = page.stores;
    await authStore.refreshMe();
    expect(authStore.user?.two_factor_enabled).toBe(true);
    page.fake.commands.me_get = refusal("internal", "malformed data");
    await authStore.refreshMe();
    expect(appStore.online).toBe(true);
    page.fake.commands.me_get = refusal("network", "No connection");
    await authStore.refreshMe();
    expect(appStore.online).toBe(false);
    expect(authStore.user?.two_factor_enabled).toBe(true);
  });
});

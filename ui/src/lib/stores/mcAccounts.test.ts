import { afterEach, describe, expect, it, vi } from "vitest";
import { settle } from "../../test/fakeBridge";
import { appInfo, defaultSettings, mcAccount, me } from "../../test/fixtures";
import { freshPage, leavePage, toastTitles, type FreshPage } from "../../test/freshPage";
import type { CommandHandler } from "../../test/fakeBridge";

afterEach(leavePage);

const STEVE = mcAccount({ uuid: "a1", name: "Steve" });
const ALEX = mcAccount({ uuid: "b2", name: "Alex" });

async function start(commands: Record<string, CommandHandler> = {}, info = appInfo({ mock: false })) {
  const page = await freshPage({
    app_info: () => info,
    settings_get: () => defaultSettings(),
    mc_accounts: () => [STEVE, ALEX],
    ...commands,
  });
  await Promise.all([page.stores.appStore.load(), page.stores.settingsStore.load()]);
  await page.stores.mcAccountsStore.init();
  return page;
}

const calls = (page: FreshPage) => page.fake.calls.map((call) => call.cmd);

describe("mcAccountsStore's choice of account and gate", () => {
  it.each([
    { label: "the account the settings name", selected: "b2", list: [STEVE, ALEX], shown: "b2" },
    { label: "the first account when the named one is gone", selected: "gone", list: [STEVE, ALEX], shown: "a1" },
    { label: "the first account when none is named", selected: null, list: [STEVE, ALEX], shown: "a1" },
    { label: "none without accounts", selected: "a1", list: [], shown: null },
  ])("selects $label", async ({ selected, list, shown }) => {
    const page = await start({
      settings_get: () => defaultSettings({ selected_account: selected }),
      mc_accounts: () => list,
    });
    expect(page.stores.mcAccountsStore.selected?.uuid ?? null).toBe(shown);
  });

  it.each([
    { label: "sign-in is configured", info: appInfo({ mock: false, ms_configured: true }), needed: true },
    { label: "only mock mode offers it", info: appInfo({ mock: true, ms_configured: false }), needed: true },
    { label: "sign-in is not possible", info: appInfo({ mock: false, ms_configured: false }), needed: false },
  ])("without accounts needs the gate when $label", async ({ info, needed }) => {
    const page = await start({ mc_accounts: () => [] }, info);
    expect(page.stores.mcAccountsStore.gateNeeded).toBe(needed);
  });

  it("stays away once skipped and returns when a launch asks for an account", async () => {
    const page = await start({ mc_accounts: () => [] });
    const store = page.stores.mcAccountsStore;
    store.gateSkipped = true;
    expect(store.gateNeeded).toBe(false);
    store.requireSignIn();
    expect(store.gateNeeded).toBe(true);
  });
});

describe("mcAccountsStore.add", () => {
  it("follows the sign-in's phases, then reloads and names the new account", async () => {
    let finish: (account: unknown) => void = () => {};
    let accounts = [STEVE];
    const page = await start({
      mc_accounts: () => accounts,
      mc_add_account: () => new Promise((resolve) => (finish = resolve)),
    });
    const store = page.stores.mcAccountsStore;

    // A phase that arrives while no sign-in of this page runs is not one.
    page.fake.emit("ms://status", "xbox");
    expect(store.signIn).toBeNull();

    const added = store.add();
    expect(store.signIn).toBe("browser");
    page.fake.emit("ms://status", "exchanging");
    expect(store.signIn).toBe("exchanging");

    accounts = [STEVE, ALEX];
    await vi.waitFor(() => expect(calls(page)).toContain("mc_add_account"));
    finish(ALEX);
    expect(await added).toEqual(ALEX);
    expect(store.signIn).toBeNull();
    expect(store.list.map((account) => account.name)).toEqual(["Steve", "Alex"]);
    expect(toastTitles(page, "success")).toEqual(["Alex added"]);
    expect(calls(page).slice(-3).sort()).toEqual(["mc_accounts", "mc_add_account", "settings_get"].sort());
  });

  // The native message of a Microsoft failure begins with the words the page would put before it.
  it.each([
    { kind: "cancelled", message: "Cancelled", lastError: null, errorToasts: [] },
    {
      kind: "microsoft",
      message: "Microsoft sign-in failed: could not open the browser: Operation not supported",
      lastError: "Microsoft sign-in failed: could not open the browser: Operation not supported",
      errorToasts: [{ title: "Microsoft sign-in failed: could not open the browser: Operation not supported", body: null }],
    },
    {
      kind: "network",
      message: "Can't reach the Vorn servers (connection failed)",
      lastError: "Microsoft sign-in failed: Can't reach the Vorn servers (connection failed)",
      errorToasts: [{ title: "Microsoft sign-in failed", body: "Can't reach the Vorn servers (connection failed)" }],
    },
  ])("after a failure of kind $kind tells it once as $lastError", async (failure) => {
    const { kind, message, lastError, errorToasts } = failure;
    const page = await start({
      mc_add_account: () => {
        throw { kind, message };
      },
    });
    const store = page.stores.mcAccountsStore;
    store.lastError = "an older failure";
    expect(await store.add()).toBeNull();
    expect(store.lastError).toBe(lastError);
    expect(store.signIn).toBeNull();
    const shown = page.stores.toastStore.items.filter((toast) => toast.kind === "error");
    expect(shown.map(({ title, body }) => ({ title, body }))).toEqual(errorToasts);
    for (const told of [lastError ?? "", ...shown.map(({ title, body }) => `${title} ${body ?? ""}`)]) {
      expect(told.split("Microsoft sign-in failed").length).toBeLessThanOrEqual(2);
    }
  });

  it("only explains itself when sign-in is not possible", async () => {
    const page = await start({}, appInfo({ mock: false, ms_configured: false }));
    expect(await page.stores.mcAccountsStore.add()).toBeNull();
    expect(toastTitles(page, "info")).toEqual(["Microsoft sign-in is coming soon."]);
    expect(calls(page)).not.toContain("mc_add_account");
  });
});

describe("mcAccountsStore's changes", () => {
  it("links and unlinks with the uuid busy meanwhile, taking the user the service answers", async () => {
    let answer: (user: unknown) => void = () => {};
    const page = await start({ mc_link: () => new Promise((resolve) => (answer = resolve)) });
    const store = page.stores.mcAccountsStore;
    const auth = page.stores.authStore;
    auth.status = "signed_in";
    auth.user = me();

    const linking = store.link("a1");
    expect(store.busy).toBe("a1");
    await vi.waitFor(() => expect(calls(page)).toContain("mc_link"));
    answer(me({ minecraft: [{ uuid: "a1", name: "Steve" }] }));
    await linking;
    expect(store.busy).toBeNull();
    expect(store.isLinked("a1")).toBe(true);
    expect(toastTitles(page, "success")).toEqual(["Minecraft account linked to your Vorn account"]);

    page.fake.commands.mc_unlink = () => {
      throw { kind: "api", message: "Not linked" };
    };
    await store.unlink("a1");
    expect(store.busy).toBeNull();
    expect(store.isLinked("a1")).toBe(true);
    expect(toastTitles(page, "error")).toEqual(["Not linked"]);
  });

  it("titles a failed link as such, with the reason below", async () => {
    const page = await start({
      mc_link: () => {
        throw { kind: "reauth_required", message: "Sign in to Steve again" };
      },
    });
    await page.stores.mcAccountsStore.link("a1");
    expect(page.stores.toastStore.items.map(({ title, body }) => [title, body])).toEqual([
      ["Linking failed", "Sign in to Steve again"],
    ]);
  });

  it("selects and removes through the settings the native half answers", async () => {
    let accounts = [STEVE, ALEX];
    const page = await start({
      mc_accounts: () => accounts,
      mc_select_account: (args) => defaultSettings({ selected_account: String(args?.uuid) }),
      mc_remove_account: () => {
        accounts = [STEVE];
        return defaultSettings({ selected_account: null });
      },
    });
    const store = page.stores.mcAccountsStore;
    await store.select("b2");
    expect(store.selected?.name).toBe("Alex");
    await store.remove("b2");
    await settle();
    expect(store.list.map((account) => account.uuid)).toEqual(["a1"]);
    expect(store.selected?.name).toBe("Steve");
  });
});

// The three places that show the Minecraft accounts: the title bar's account menu, the settings
// section and the Microsoft gate.
import { afterEach, describe, expect, it, vi } from "vitest";
import type { CommandHandler } from "../../test/fakeBridge";
import { appInfo, defaultSettings, mcAccount, me } from "../../test/fixtures";
import { freshPage, leavePage, toastTitles, type FreshPage } from "../../test/freshPage";
import type { McAccount, Me } from "../bridge";

afterEach(leavePage);

const STEVE = mcAccount({ uuid: "a1", name: "Steve" });
const ALEX = mcAccount({ uuid: "b2", name: "Alex", needs_reauth: true });

interface Setup {
  accounts?: McAccount[];
  selected?: string | null;
  info?: ReturnType<typeof appInfo>;
  user?: Me | null;
  commands?: Record<string, CommandHandler>;
}

async function page(setup: Setup) {
  const { accounts = [STEVE, ALEX], selected = null, info = appInfo(), user = null, commands = {} } = setup;
  const loaded = await freshPage({
    app_info: () => info,
    settings_get: () => defaultSettings({ selected_account: selected }),
    mc_accounts: () => accounts,
    ...commands,
  });
  await Promise.all([loaded.stores.appStore.load(), loaded.stores.settingsStore.load()]);
  await loaded.stores.mcAccountsStore.init();
  if (user) {
    loaded.stores.authStore.user = user;
    loaded.stores.authStore.status = "signed_in";
  }
  return loaded;
}

const text = (element: Element | null) => element?.textContent?.replace(/\s+/g, " ").trim() ?? "";
const buttonNames = (view: FreshPage, within: Element) =>
  view.lib
    .within(within as HTMLElement)
    .queryAllByRole("button")
    .map((button) => text(button) || button.getAttribute("aria-label"));

describe("AccountMenu", () => {
  async function openMenu(setup: Setup) {
    const view = await page(setup);
    const { default: AccountMenu } = await import("./AccountMenu.svelte");
    view.lib.render(AccountMenu);
    const trigger = view.lib.screen.getByRole("button", { expanded: false });
    await view.lib.fireEvent.click(trigger);
    await vi.waitFor(() => view.lib.screen.getByRole("menu"));
    return { view, trigger };
  }

  it("shows the first account when the settings name none of the list, with each account's hint", async () => {
    const user = me({ minecraft: [{ uuid: "a1", name: "Steve" }] });
    const { view, trigger } = await openMenu({ selected: "gone", user });
    expect(text(trigger)).toBe("Steve");
    const items = view.lib.screen.getAllByRole("menuitem").map(text);
    expect(items).toEqual([
      "Steve Linked",
      "Alex Sign in again",
      "Add Microsoft account",
      "Manage accounts",
      "Sign out",
    ]);
    expect(view.lib.screen.getByText("ada@example.com")).toBeTruthy();
  });

  it("offers sign-in and shows no account without a Vorn user or Minecraft account", async () => {
    const { view, trigger } = await openMenu({ accounts: [] });
    expect(text(trigger)).toBe("No account");
    expect(view.lib.screen.getAllByRole("menuitem").map(text)).toEqual([
      "Add Microsoft account",
      "Manage accounts",
      "Sign in",
    ]);
  });

  it("replaces the add entry with the sign-in's phase and a way to cancel it", async () => {
    let finish: (failure: unknown) => void = () => {};
    const { view } = await openMenu({
      commands: {
        mc_add_account: () => new Promise((_, reject) => (finish = reject)),
        mc_cancel_sign_in: () => {
          finish({ kind: "cancelled", message: "Cancelled" });
          return null;
        },
      },
    });
    await view.lib.fireEvent.click(view.lib.screen.getByRole("menuitem", { name: /Add Microsoft account/ }));
    await vi.waitFor(() => view.lib.screen.getByText("Continue in your browser…"));
    view.fake.emit("ms://status", "xbox");
    await vi.waitFor(() => view.lib.screen.getByText("Connecting to Xbox Live…"));

    await view.lib.fireEvent.click(view.lib.screen.getByRole("button", { name: "Cancel" }));
    await vi.waitFor(() => view.lib.screen.getByRole("menuitem", { name: /Add Microsoft account/ }));
    expect(view.stores.toastStore.items).toEqual([]);
  });

  it("chooses an account and closes", async () => {
    const { view, trigger } = await openMenu({
      commands: { mc_select_account: (args) => defaultSettings({ selected_account: String(args?.uuid) }) },
    });
    await view.lib.fireEvent.click(view.lib.screen.getByRole("menuitem", { name: /Alex/ }));
    expect(view.lib.screen.queryByRole("menu")).toBeNull();
    await vi.waitFor(() => expect(text(trigger)).toBe("Alex"));
  });
});

describe("MinecraftAccountsSection", () => {
  async function openSection(setup: Setup) {
    const view = await page(setup);
    const { default: Section } = await import("./MinecraftAccountsSection.svelte");
    view.lib.render(Section);
    return view;
  }
  const row = (view: FreshPage, uuid: string) => view.lib.screen.getByText(uuid).closest("li")!;

  it("shows each account's badges and only the actions that fit it", async () => {
    const view = await openSection({ selected: "b2", user: me({ minecraft: [{ uuid: "a1", name: "Steve" }] }) });
    expect(text(row(view, "a1"))).toContain("Linked");
    expect(buttonNames(view, row(view, "a1"))).toEqual(["Use", "Unlink", "Remove from this PC"]);
    // Needing a new sign-in wins over being the one to use.
    expect(text(row(view, "b2"))).toContain("Active");
    expect(text(row(view, "b2"))).toContain("Sign in again");
    expect(buttonNames(view, row(view, "b2"))).toEqual(["Sign in again", "Link to Vorn", "Remove from this PC"]);
  });

  it("lists accounts linked from another PC with only an unlink button", async () => {
    const view = await openSection({
      accounts: [STEVE],
      user: me({ minecraft: [{ uuid: "a1", name: "Steve" }, { uuid: "c3", name: "Notch" }] }),
    });
    expect(view.lib.screen.getByText("Linked from another PC")).toBeTruthy();
    const elsewhere = view.lib.screen.getByText("Notch").closest("li")!;
    expect(buttonNames(view, elsewhere)).toEqual(["Unlink"]);
  });

  it("removes an account only after the user confirms", async () => {
    let accounts = [STEVE, ALEX];
    const view = await openSection({
      commands: {
        mc_accounts: () => accounts,
        mc_remove_account: () => {
          accounts = [ALEX];
          return defaultSettings();
        },
      },
    });
    const confirm = vi.spyOn(view.stores.modalStore, "confirm");
    confirm.mockResolvedValueOnce(false).mockResolvedValueOnce(true);
    const trash = () => view.lib.within(row(view, "a1")).getByRole("button", { name: "Remove from this PC" });

    await view.lib.fireEvent.click(trash());
    await vi.waitFor(() => expect(confirm).toHaveBeenCalledTimes(1));
    expect(confirm.mock.calls[0]![0]).toMatchObject({
      title: "Remove Steve?",
      confirm: "Remove from this PC",
      danger: true,
    });
    expect(view.fake.calls.map((call) => call.cmd)).not.toContain("mc_remove_account");

    await view.lib.fireEvent.click(trash());
    await vi.waitFor(() => expect(view.lib.screen.queryByText("a1")).toBeNull());
  });

  it.each([
    { label: "the row's Sign in again", start: "Sign in again" },
    { label: "Add Microsoft account", start: "Add Microsoft account" },
  ])("runs one sign-in at a time: started by $label, every add gives way to its phase and Cancel", async ({ start }) => {
    const view = await openSection({ commands: { mc_add_account: () => new Promise(() => {}) } });
    const { screen, fireEvent } = view.lib;
    await fireEvent.click(screen.getByRole("button", { name: start }));
    await vi.waitFor(() => expect(view.stores.mcAccountsStore.signIn).toBe("browser"));

    expect(buttonNames(view, row(view, "b2"))).toEqual(["Cancel", "Remove from this PC"]);
    expect(text(row(view, "b2"))).toContain("Continue in your browser…");
    expect(screen.queryByRole("button", { name: "Add Microsoft account" })).toBeNull();
    // What else offers a sign-in (a launch's "Sign in again" toast) starts none beside it.
    await view.stores.mcAccountsStore.add();
    expect(view.fake.calls.filter((call) => call.cmd === "mc_add_account")).toHaveLength(1);
    expect(view.stores.mcAccountsStore.signIn).toBe("browser");
  });

  it("warns that sign-in is not available and only explains when asked to add", async () => {
    const view = await openSection({ accounts: [], info: appInfo({ mock: false, ms_configured: false }) });
    expect(view.lib.screen.getAllByText("Microsoft sign-in is coming soon.")).toHaveLength(1);
    expect(view.lib.screen.getByText("No Minecraft accounts yet")).toBeTruthy();
    await view.lib.fireEvent.click(view.lib.screen.getByRole("button", { name: "Add Microsoft account" }));
    expect(toastTitles(view, "info")).toEqual(["Microsoft sign-in is coming soon."]);
    expect(view.fake.calls.map((call) => call.cmd)).not.toContain("mc_add_account");
  });

  it("saves the in-game interface choice", async () => {
    const view = await openSection({});
    const select = view.lib.screen.getByLabelText("Interface") as HTMLSelectElement;
    expect(select.selectedOptions[0]?.text).toBe("Vorn UI");
    await view.lib.fireEvent.change(select, { target: { value: "1" } });
    expect(view.stores.settingsStore.value?.ui_mode).toBe("vanilla");
  });
});

describe("MicrosoftGate", () => {
  async function openGate(setup: Setup) {
    const view = await page({ accounts: [], ...setup });
    const { default: Gate } = await import("./MicrosoftGate.svelte");
    view.lib.render(Gate);
    return view;
  }

  it("adds an account and links it to the signed-in user", async () => {
    let accounts: McAccount[] = [];
    const view = await openGate({
      user: me(),
      commands: {
        mc_accounts: () => accounts,
        mc_add_account: () => {
          accounts = [STEVE];
          return STEVE;
        },
        mc_link: () => me({ minecraft: [{ uuid: "a1", name: "Steve" }] }),
      },
    });
    expect(view.stores.mcAccountsStore.gateNeeded).toBe(true);
    await view.lib.fireEvent.click(view.lib.screen.getByRole("button", { name: "Sign in with Microsoft" }));
    await vi.waitFor(() => expect(view.stores.mcAccountsStore.isLinked("a1")).toBe(true));
    expect(view.fake.calls.map((call) => call.cmd)).toContain("mc_link");
    expect(view.stores.mcAccountsStore.gateNeeded).toBe(false);
  });

  it("offers another try after a failure and cannot be skipped while a sign-in runs", async () => {
    let attempt = 0;
    let finish: (account: unknown) => void = () => {};
    const view = await openGate({
      commands: {
        mc_add_account: () => {
          attempt += 1;
          if (attempt === 1) throw { kind: "xbox", message: "This Microsoft account has no Xbox profile", code: "1" };
          return new Promise((resolve) => (finish = resolve));
        },
      },
    });
    await view.lib.fireEvent.click(view.lib.screen.getByRole("button", { name: "Sign in with Microsoft" }));
    await vi.waitFor(() => view.lib.screen.getByRole("alert"));
    expect(text(view.lib.screen.getByRole("alert"))).toBe(
      "Microsoft sign-in failed: This Microsoft account has no Xbox profile",
    );

    await view.lib.fireEvent.click(view.lib.screen.getByRole("button", { name: "Try again" }));
    await vi.waitFor(() => view.lib.screen.getByText("Continue in your browser…"));
    expect(view.lib.screen.queryByRole("alert")).toBeNull();
    expect((view.lib.screen.getByRole("button", { name: "Skip for now" }) as HTMLButtonElement).disabled).toBe(true);

    await vi.waitFor(() => expect(attempt).toBe(2));
    finish(STEVE);
    await vi.waitFor(() => expect(view.stores.mcAccountsStore.signIn).toBeNull());
    await view.lib.fireEvent.click(view.lib.screen.getByRole("button", { name: "Skip for now" }));
    expect(view.stores.mcAccountsStore.gateSkipped).toBe(true);
  });
});

import { afterEach, describe, expect, it, vi } from "vitest";
import type { CommandHandler } from "../../test/fakeBridge";
import { defaultSettings, me } from "../../test/fixtures";
import { freshPage, leavePage, toastTitles, type FreshPage } from "../../test/freshPage";
import type { Me } from "../bridge";

afterEach(leavePage);

const refusal = (kind: string, message: string, extra: Record<string, unknown> = {}) => () => {
  throw { kind, message, ...extra };
};

const consents = (changes: Record<string, unknown> = {}) => ({
  policy_version: "3",
  ads_personalisation: false,
  analytics: false,
  marketing_emails: false,
  updated_at: null,
  personalised_ads_allowed: true,
  outdated: false,
  ...changes,
});

async function open(user: Me | null, commands: Record<string, CommandHandler> = {}): Promise<FreshPage> {
  const page = await freshPage({
    settings_get: () => defaultSettings(),
    consents_get: () => consents(),
    ads_config: () => null,
    consents_set: (args) => consents({ ...(args?.update as object), updated_at: "2026-02-01T09:30:00Z" }),
    ...commands,
  });
  await page.stores.settingsStore.load();
  if (user) {
    page.stores.authStore.user = user;
    page.stores.authStore.status = "signed_in";
    await page.stores.privacyStore.load();
  } else {
    page.stores.authStore.status = "offline";
  }
  const { default: DialogHost } = await import("../components/DialogHost.svelte");
  page.lib.render(DialogHost);
  return page;
}

async function openDialog(page: FreshPage, file: "ConsentDialog" | "DeleteAccountDialog" | "LegalDialog", props = {}) {
  const components = {
    ConsentDialog: () => import("./ConsentDialog.svelte"),
    DeleteAccountDialog: () => import("./DeleteAccountDialog.svelte"),
    LegalDialog: () => import("./LegalDialog.svelte"),
  };
  const { default: component } = await components[file]();
  const closed = page.stores.modalStore.open(component, props);
  const dialog = await page.lib.screen.findByRole("dialog");
  return { dialog, within: page.lib.within(dialog), closed };
}

const updates = (page: FreshPage) => page.fake.calls.filter((call) => call.cmd === "consents_set").map((call) => call.args?.update);

describe("ConsentDialog", () => {
  it.each([
    { label: "Accept all for an adult", over_16: true, press: "Accept all", sent: [true, true, false] },
    { label: "Accept all for a minor", over_16: false, press: "Accept all", sent: [false, true, false] },
    { label: "Reject all", over_16: true, press: "Reject all", sent: [false, false, false] },
  ])("$label sends the matching choices and closes with true", async ({ over_16, press, sent }) => {
    const page = await open(me({ over_16 }));
    const { within, closed } = await openDialog(page, "ConsentDialog", { firstRun: true });
    await page.lib.fireEvent.click(within.getByRole("button", { name: press }));
    expect(await closed).toBe(true);
    const [ads_personalisation, analytics, marketing_emails] = sent;
    expect(updates(page)).toEqual([{ ads_personalisation, analytics, marketing_emails, policy_version: "3" }]);
  });

  it("saves the switches when customised, never personalised ads for a minor", async () => {
    const page = await open(me({ over_16: false }));
    const { within, closed } = await openDialog(page, "ConsentDialog", { firstRun: true });
    await page.lib.fireEvent.click(within.getByRole("button", { name: "Customise" }));
    const adsSwitch = within.getByRole("switch", { name: "Personalised ads" }) as HTMLButtonElement;
    expect(adsSwitch.disabled).toBe(true);
    expect(within.getByText("Not available for accounts under 16.")).toBeTruthy();
    await page.lib.fireEvent.click(within.getByRole("switch", { name: "News emails" }));
    await page.lib.fireEvent.click(within.getByRole("button", { name: "Save choices" }));
    expect(await closed).toBe(true);
    expect(updates(page)).toEqual([{ ads_personalisation: false, analytics: false, marketing_emails: true, policy_version: "3" }]);
  });

  it("stays open after a failed save; opened to change choices it starts on the switches and can be dismissed", async () => {
    const page = await open(me({ over_16: true }), { consents_set: refusal("network", "No connection") });
    const first = await openDialog(page, "ConsentDialog", { firstRun: true });
    await page.lib.fireEvent.click(first.within.getByRole("button", { name: "Reject all" }));
    await vi.waitFor(() => expect(toastTitles(page, "error")).toEqual(["No connection"]));
    expect(page.stores.modalStore.openCount).toBe(1);
    page.stores.modalStore.closeTop();

    const again = await openDialog(page, "ConsentDialog", { firstRun: false });
    expect(again.within.getByRole("button", { name: "Save choices" })).toBeTruthy();
    await page.lib.fireEvent.keyDown(again.dialog, { key: "Escape" });
    expect(await again.closed).toBe(false);
  });
});

describe("PrivacySection", () => {
  async function section(user: Me | null, commands: Record<string, CommandHandler> = {}) {
    const page = await open(user, commands);
    const { default: PrivacySection } = await import("./PrivacySection.svelte");
    page.lib.render(PrivacySection);
    return page;
  }

  it("asks a user without an account to sign in, and offers only the documents", async () => {
    const page = await section(null);
    expect(page.lib.screen.getByText("Sign in to manage your consents.")).toBeTruthy();
    expect(page.lib.screen.queryByRole("button", { name: "Export my data" })).toBeNull();
    expect(page.lib.screen.queryByRole("button", { name: "Delete my account…" })).toBeNull();
    expect(page.lib.screen.getByRole("button", { name: "Privacy policy" })).toBeTruthy();
  });

  it("changes one consent, keeping the other two as stored, and says when they last changed", async () => {
    const page = await section(me({ over_16: true }), { consents_get: () => consents({ analytics: true }) });
    expect(page.lib.screen.getByText("You haven’t made a choice yet.")).toBeTruthy();
    await page.lib.fireEvent.click(page.lib.screen.getByRole("switch", { name: "News emails" }));
    await vi.waitFor(() => expect(page.lib.screen.getByText(/^Last changed .* \(policy 3\)$/)).toBeTruthy());
    expect(updates(page)).toEqual([{ ads_personalisation: false, analytics: true, marketing_emails: true, policy_version: "3" }]);
  });

  it("exports the data and offers to show the file", async () => {
    const page = await section(me(), { data_export: () => "/home/u/Downloads/vorn-data-export-2026-12-13.json", open_path: () => null });
    await page.lib.fireEvent.click(page.lib.screen.getByRole("button", { name: "Export my data" }));
    await vi.waitFor(() => expect(toastTitles(page, "success")).toEqual(["Your data was saved"]));
    const [toast] = page.stores.toastStore.items;
    expect(toast?.body).toBe("/home/u/Downloads/vorn-data-export-2026-12-13.json");
    toast?.action?.run();
    await vi.waitFor(() =>
      expect(page.fake.calls.at(-1)).toEqual({ cmd: "open_path", args: { path: "/home/u/Downloads/vorn-data-export-2026-12-13.json" } }),
    );
  });

  it("titles a failed export", async () => {
    const page = await section(me(), { data_export: refusal("io", "File error: disk full") });
    await page.lib.fireEvent.click(page.lib.screen.getByRole("button", { name: "Export my data" }));
    await vi.waitFor(() => expect(toastTitles(page, "error")).toEqual(["Export failed"]));
    expect(page.stores.toastStore.items[0]?.body).toBe("File error: disk full");
  });
});

describe("DeleteAccountDialog", () => {
  async function typeIn(page: FreshPage, within: ReturnType<FreshPage["lib"]["within"]>, label: string, value: string) {
    await page.lib.fireEvent.input(within.getByLabelText(label), { target: { value } });
  }

  it("needs the upper-case word and the password, asks for the code when the service wants one, then signs out here", async () => {
    const page = await open(me(), {
      account_delete: (args) => {
        if (args?.two_factor_code === null) throw { kind: "two_factor_required", message: "Enter your two-factor code" };
        return { scheduled_for: "2026-12-20T10:00:00Z" };
      },
    });
    const { within, closed } = await openDialog(page, "DeleteAccountDialog");
    const submit = () => within.getByRole("button", { name: "Delete account" }) as HTMLButtonElement;
    await typeIn(page, within, "Type DELETE to confirm", "delete");
    await typeIn(page, within, "Password", " pw ");
    expect(submit().disabled).toBe(true);
    await typeIn(page, within, "Type DELETE to confirm", "  DELETE ");
    expect(submit().disabled).toBe(false);
    await page.lib.fireEvent.click(submit());

    expect(await within.findByText("Enter your two-factor code")).toBeTruthy();
    await typeIn(page, within, "Code", "12345");
    expect(submit().disabled).toBe(true);
    await typeIn(page, within, "Code", "123 456");
    await page.lib.fireEvent.click(submit());

    expect(await closed).toBe(true);
    const sent = page.fake.calls.filter((call) => call.cmd === "account_delete").map((call) => call.args);
    expect(sent).toEqual([
      { password: " pw ", two_factor_code: null },
      { password: " pw ", two_factor_code: "123456" },
    ]);
    expect([page.stores.authStore.status, page.stores.authStore.user, page.stores.authStore.screen]).toEqual(["signed_out", null, "login"]);
    const [notice] = page.stores.toastStore.items;
    expect([notice?.kind, notice?.title, notice?.timeout]).toEqual(["info", "Account deletion scheduled", 12_000]);
    expect(notice?.body).toMatch(/^Your account will be deleted on .*2026\.$/);
  });

  it("starts with the code field for a user with two-factor on, and shows a refusal under it", async () => {
    const page = await open(me({ two_factor_enabled: true }), { account_delete: refusal("api", "Wrong password", { code: "invalid_credentials" }) });
    const { within } = await openDialog(page, "DeleteAccountDialog");
    await typeIn(page, within, "Type DELETE to confirm", "DELETE");
    await typeIn(page, within, "Password", "pw");
    await typeIn(page, within, "Code", "654321");
    await page.lib.fireEvent.click(within.getByRole("button", { name: "Delete account" }));
    const code = within.getByLabelText("Code");
    await vi.waitFor(() => expect(code.getAttribute("aria-invalid")).toBe("true"));
    expect(within.getByText("Wrong password")).toBeTruthy();
    expect(page.stores.authStore.status).toBe("signed_in");
  });
});

describe("LegalDialog", () => {
  const doc = (changes: Record<string, unknown> = {}) => ({
    kind: "terms",
    version: "3",
    published_at: "2026-09-01T00:00:00Z",
    url: "https://vorn.gg/terms",
    body_markdown: "# Terms\nBe **kind**.",
    ...changes,
  });

  it("shows the document with its version and date, and opens it on the website", async () => {
    const page = await open(null, { legal_get: () => doc(), open_url: () => null });
    const { dialog, within } = await openDialog(page, "LegalDialog", { kind: "terms" });
    await within.findByRole("heading", { name: "Terms", level: 2 });
    expect(within.getByRole("heading", { name: "Terms of service" })).toBeTruthy();
    expect(dialog.textContent).toContain("Version 3 · Sep 1, 2026");
    await page.lib.fireEvent.click(within.getByRole("button", { name: "Open on the website" }));
    await vi.waitFor(() => expect(page.fake.calls.at(-1)).toEqual({ cmd: "open_url", args: { url: "https://vorn.gg/terms" } }));
  });

  it("without an address or date shows no website button and an empty date", async () => {
    const page = await open(null, { legal_get: () => doc({ url: null, published_at: null }) });
    const { dialog, within } = await openDialog(page, "LegalDialog", { kind: "privacy" });
    await within.findByText("kind");
    expect(within.getByRole("heading", { name: "Privacy policy" })).toBeTruthy();
    expect(dialog.textContent).toContain("Version 3 · ");
    expect(within.queryByRole("button", { name: "Open on the website" })).toBeNull();
  });

  it("shows a failure in place of the document and can still be closed", async () => {
    const page = await open(null, { legal_get: refusal("network", "Could not reach the Vorn service") });
    const { within, closed } = await openDialog(page, "LegalDialog", { kind: "terms" });
    expect(await within.findByText("Could not reach the Vorn service")).toBeTruthy();
    await page.lib.fireEvent.click(within.getAllByRole("button", { name: "Close" }).at(-1)!);
    await closed;
    expect(page.stores.modalStore.openCount).toBe(0);
  });
});

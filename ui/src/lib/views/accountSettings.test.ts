import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { CommandHandler } from "../../test/fakeBridge";
import { defaultSettings, me } from "../../test/fixtures";
import { freshPage, leavePage, toastTitles, type FreshPage } from "../../test/freshPage";
import type { Me } from "../bridge";

const refusal = (kind: string, message: string, extra: Record<string, unknown> = {}) => () => {
  throw { kind, message, ...extra };
};

// jsdom decodes no pictures: object addresses name their file, and the picture "loads" with the
// size this table gives its file name, or fails when the name is absent.
const PICTURE_SIZES = new Map<string, [number, number]>([
  ["square.png", [64, 64]],
  ["narrow.png", [15, 200]],
  ["exact.gif", [16, 16]],
]);

class FakeImage {
  naturalWidth = 0;
  naturalHeight = 0;
  onload: (() => void) | null = null;
  onerror: (() => void) | null = null;
  set src(url: string) {
    const size = PICTURE_SIZES.get(url.slice("blob:".length));
    setTimeout(() => {
      if (!size) return this.onerror?.();
      [this.naturalWidth, this.naturalHeight] = size;
      this.onload?.();
    }, 0);
  }
}

const revoked: string[] = [];
beforeEach(() => {
  revoked.length = 0;
  vi.stubGlobal("Image", FakeImage);
  URL.createObjectURL = (file: Blob) => `blob:${(file as File).name}`;
  URL.revokeObjectURL = (url: string) => void revoked.push(url);
});
afterEach(() => {
  vi.unstubAllGlobals();
  leavePage();
});

function picture(name: string, type: string, size = 100): File {
  return new File([new Uint8Array(size)], name, { type });
}

async function openSection(section: string, user: Me | null, commands: Record<string, CommandHandler> = {}) {
  const page = await freshPage({ settings_get: () => defaultSettings(), ...commands });
  await page.stores.settingsStore.load();
  if (user) {
    page.stores.authStore.user = user;
    page.stores.authStore.status = "signed_in";
  } else {
    page.stores.authStore.status = "offline";
  }
  const components: Record<string, () => Promise<{ default: import("svelte").Component }>> = {
    account: () => import("./AccountSection.svelte"),
    security: () => import("./SecuritySection.svelte"),
    privacy: () => import("./PrivacySection.svelte"),
  };
  const { default: Section } = await components[section]!();
  const { default: DialogHost } = await import("../components/DialogHost.svelte");
  page.lib.render(Section);
  page.lib.render(DialogHost);
  return page;
}

const button = (page: FreshPage, name: string | RegExp) => page.lib.screen.getByRole("button", { name }) as HTMLButtonElement;
const sent = (page: FreshPage, cmd: string) => page.fake.calls.filter((call) => call.cmd === cmd).map((call) => call.args);

describe("AccountSection", () => {
  it("without a user offers only the sign-in, which ends the offline choice the launcher keeps", async () => {
    const page = await openSection("account", null, { auth_forget_offline_choice: () => null });
    expect(page.lib.screen.getByText("You’re using the launcher without a Vorn account.")).toBeTruthy();
    await page.lib.fireEvent.click(button(page, "Sign in"));
    expect(page.stores.authStore.status).toBe("signed_out");
    await vi.waitFor(() => expect(sent(page, "auth_forget_offline_choice")).toHaveLength(1));
    expect(page.lib.screen.queryByLabelText("Display name")).toBeNull();
  });

  it("saves a changed display name trimmed, and keeps Save off for a change of spaces only", async () => {
    const page = await openSection("account", me({ display_name: "Ada", pending_email: "new@b.c" }), {
      me_update: (args) => me({ display_name: String(args?.display_name) }),
    });
    const field = page.lib.screen.getByLabelText("Display name") as HTMLInputElement;
    expect(field.value).toBe("Ada");
    expect(field.maxLength).toBe(16);
    expect(page.lib.screen.getByText("Confirm your new address new@b.c with the link we sent to it.")).toBeTruthy();
    await page.lib.fireEvent.input(field, { target: { value: " Ada " } });
    expect(button(page, "Save").disabled).toBe(true);
    await page.lib.fireEvent.input(field, { target: { value: " Ada_2 " } });
    await page.lib.fireEvent.click(button(page, "Save"));
    await vi.waitFor(() => expect(page.stores.authStore.user?.display_name).toBe("Ada_2"));
    expect(sent(page, "me_update")).toEqual([{ display_name: "Ada_2" }]);
    expect(toastTitles(page, "success")).toEqual(["Saved"]);
  });

  it("shows a refused name under the field and keeps what was typed", async () => {
    const page = await openSection("account", me(), { me_update: refusal("api", "That display name is taken", { code: "display_name_taken" }) });
    const field = page.lib.screen.getByLabelText("Display name") as HTMLInputElement;
    await page.lib.fireEvent.input(field, { target: { value: "Taken" } });
    await page.lib.fireEvent.click(button(page, "Save"));
    expect(await page.lib.screen.findByText("That display name is taken")).toBeTruthy();
    expect(field.value).toBe("Taken");
  });

  it("signs out", async () => {
    const page = await openSection("account", me(), { auth_logout: () => null });
    await page.lib.fireEvent.click(button(page, "Sign out"));
    await vi.waitFor(() => expect(page.stores.authStore.status).toBe("signed_out"));
  });
});

describe("AvatarEditor", () => {
  async function choose(page: FreshPage, file: File): Promise<void> {
    const input = document.querySelector<HTMLInputElement>("input[type=file]")!;
    expect(input.accept).toBe("image/png,image/jpeg,image/webp,image/gif");
    Object.defineProperty(input, "files", { value: [file], configurable: true });
    await page.lib.fireEvent.change(input);
  }

  it.each([
    { label: "a BMP", file: picture("a.bmp", "image/bmp"), text: "That file is not a PNG, JPEG, WebP or GIF image." },
    { label: "an SVG", file: picture("a.svg", "image/svg+xml"), text: "That file is not a PNG, JPEG, WebP or GIF image." },
    { label: "one byte over 2 MB", file: picture("square.png", "image/png", 2_097_153), text: "That picture is larger than 2 MB." },
    { label: "a picture 15 pixels wide", file: picture("narrow.png", "image/png"), text: "That picture is too small - use at least 16x16 pixels." },
    { label: "a PNG that is no picture", file: picture("corrupt.png", "image/png"), text: "That image could not be read. Try another file." },
  ])("refuses $label without any command", async ({ file, text }) => {
    const page = await openSection("account", me());
    await choose(page, file);
    expect(await page.lib.screen.findByText(text)).toBeTruthy();
    expect(page.lib.screen.queryByRole("button", { name: "Use this picture" })).toBeNull();
    expect(page.fake.calls.map((call) => call.cmd)).toEqual(["settings_get"]);
  });

  it("offers a picture of exactly 2 MB, uploads its base64 and shows the new picture", async () => {
    const page = await openSection("account", me(), { avatar_upload: () => me({ avatar_url: "https://cdn/a.png" }) });
    const file = new File([new Uint8Array(2_097_152).fill(7)], "square.png", { type: "image/png" });
    await choose(page, file);
    await page.lib.fireEvent.click(await page.lib.screen.findByRole("button", { name: "Use this picture" }));
    await vi.waitFor(() => expect(toastTitles(page, "success")).toEqual(["Profile picture updated"]));
    const [{ data_base64 }] = sent(page, "avatar_upload") as [{ data_base64: string }];
    expect(data_base64.length).toBe(Math.ceil(2_097_152 / 3) * 4);
    expect(data_base64.startsWith("BwcH")).toBe(true);
    expect(page.stores.authStore.user?.avatar_url).toBe("https://cdn/a.png");
    expect(revoked).toEqual(["blob:square.png"]);
    expect(button(page, "Remove picture")).toBeTruthy();
  });

  it("opens the preview again when the same file is chosen twice", async () => {
    const page = await openSection("account", me());
    const file = picture("exact.gif", "image/gif");
    await choose(page, file);
    await page.lib.screen.findByRole("button", { name: "Use this picture" });
    await page.lib.fireEvent.click(button(page, "Cancel"));
    expect(page.lib.screen.queryByRole("button", { name: "Use this picture" })).toBeNull();
    await choose(page, file);
    expect(await page.lib.screen.findByRole("button", { name: "Use this picture" })).toBeTruthy();
  });

  it.each([
    { code: "avatar_unsupported_format", text: "That file is not a PNG, JPEG, WebP or GIF image." },
    { code: "avatar_too_small", text: "That picture is too small - use at least 16x16 pixels." },
    { code: "avatar_too_large", text: "That picture is too large - at most 4096x4096 pixels." },
    { code: "avatar_invalid", text: "That image could not be read. Try another file." },
    { code: "avatar_storage_unavailable", text: "Picture uploads are unavailable right now. Try again later." },
    { code: "payload_too_large", text: "That picture is larger than 2 MB." },
    { kind: "rate_limited", code: "rate_limited", text: "You changed your picture a lot recently. Try again later." },
    { kind: "invalid", code: undefined, text: "That file could not be read" },
  ])("explains a refused upload ($code)", async ({ kind = "api", code, text }) => {
    const page = await openSection("account", me(), {
      avatar_upload: refusal(kind, kind === "invalid" ? "That file could not be read" : "refused", code ? { code } : {}),
    });
    await choose(page, picture("square.png", "image/png"));
    await page.lib.fireEvent.click(await page.lib.screen.findByRole("button", { name: "Use this picture" }));
    expect((await page.lib.screen.findByRole("alert")).textContent).toBe(text);
    expect(button(page, "Use this picture")).toBeTruthy();
  });

  it("removes the picture", async () => {
    const page = await openSection("account", me({ avatar_url: "https://cdn/a.png" }), { avatar_remove: () => me() });
    await page.lib.fireEvent.click(button(page, "Remove picture"));
    await vi.waitFor(() => expect(toastTitles(page, "success")).toEqual(["Profile picture removed"]));
    expect(page.lib.screen.queryByRole("button", { name: "Remove picture" })).toBeNull();
    expect(button(page, "Upload picture")).toBeTruthy();
  });
});

const session = (id: string, changes: Record<string, unknown> = {}) => ({
  id,
  kind: "refresh",
  created_at: null,
  last_used_at: new Date(Date.now() - 3 * 60_000).toISOString(),
  expires_at: null,
  user_agent: "Mozilla/5.0 Firefox",
  current: false,
  ...changes,
});

describe("SecuritySection", () => {
  it("lists the devices with their icon, names the unknown one and lets no one sign out this device", async () => {
    const page = await openSection("security", me(), {
      auth_sessions: () => [
        session("s1", { user_agent: "VornLauncher/0.1.19", current: true }),
        session("s2"),
        session("s3", { user_agent: null, last_used_at: "not a time" }),
      ],
      auth_session_revoke: () => null,
    });
    const rows = await vi.waitFor(() => {
      const found = [...document.querySelectorAll("[data-session]")];
      expect(found).toHaveLength(3);
      return found;
    });
    expect(rows.map((row) => row.querySelector("[data-icon]")?.getAttribute("data-icon"))).toEqual(["monitor", "globe", "globe"]);
    expect(rows.map((row) => row.textContent?.replace(/\s+/g, " ").trim())).toEqual([
      "VornLauncher/0.1.19 Last active 3 minutes ago This device",
      "Mozilla/5.0 Firefox Last active 3 minutes ago Sign out",
      "Unknown device Last active Sign out",
    ]);
    await page.lib.fireEvent.click(page.lib.within(rows[1] as HTMLElement).getByRole("button", { name: "Sign out" }));
    await vi.waitFor(() => expect(document.querySelectorAll("[data-session]")).toHaveLength(2));
    expect(sent(page, "auth_session_revoke")).toEqual([{ id: "s2" }]);
  });

  it("shows an empty list and a notice when the devices cannot be read", async () => {
    const page = await openSection("security", me(), { auth_sessions: refusal("network", "No connection") });
    await vi.waitFor(() => expect(toastTitles(page, "error")).toEqual(["No connection"]));
    expect(document.querySelectorAll("[data-session]")).toHaveLength(0);
    expect(document.querySelector("[aria-busy='true']")).toBeNull();
  });

  it("turns two-factor off, showing a wrong code under the field first", async () => {
    let enabled = true;
    const page = await openSection("security", me({ two_factor_enabled: true }), {
      auth_sessions: () => [],
      auth_2fa_disable: (args) => {
        if (args?.code !== "123 456") throw { kind: "api", message: "That code is not valid", code: "invalid_two_factor" };
        enabled = false;
        return null;
      },
      me_get: () => me({ two_factor_enabled: enabled }),
    });
    expect(page.lib.screen.getByText("Two-factor authentication is on")).toBeTruthy();
    await page.lib.fireEvent.click(button(page, "Turn off"));
    const submit = () => page.lib.screen.getAllByRole("button", { name: "Turn off" }).at(-1) as HTMLButtonElement;
    await page.lib.fireEvent.input(page.lib.screen.getByLabelText("Password"), { target: { value: "pw" } });
    expect(submit().disabled).toBe(true);
    await page.lib.fireEvent.input(page.lib.screen.getByLabelText("Code"), { target: { value: "000000" } });
    await page.lib.fireEvent.click(submit());
    expect(await page.lib.screen.findByText("That code is not valid")).toBeTruthy();

    await page.lib.fireEvent.input(page.lib.screen.getByLabelText("Code"), { target: { value: "123 456" } });
    await page.lib.fireEvent.click(submit());
    await page.lib.screen.findByRole("button", { name: "Set up two-factor authentication" });
    expect(toastTitles(page, "success")).toEqual(["Two-factor authentication is off"]);
    expect(sent(page, "auth_2fa_disable").at(-1)).toEqual({ password: "pw", code: "123 456" });
  });

  it("sends the password reset e-mail to the user's address", async () => {
    const page = await openSection("security", me({ email: "ada@example.com" }), { auth_sessions: () => [], auth_password_forgot: () => null });
    await page.lib.fireEvent.click(button(page, "Send password reset email"));
    await vi.waitFor(() => expect(toastTitles(page, "success")).toEqual(["Reset email sent"]));
    expect(page.stores.toastStore.items[0]?.body).toBe("ada@example.com");
    expect(sent(page, "auth_password_forgot")).toEqual([{ email: "ada@example.com" }]);
  });
});

describe("TwoFactorDialog", () => {
  it("walks through password, scan and recovery codes, and only its button closes the last step", async () => {
    const page = await openSection("security", me(), {
      auth_sessions: () => [],
      auth_2fa_enable: (args) => {
        if (args?.password !== "pw") throw { kind: "api", message: "Wrong password", code: "invalid_credentials" };
        return { secret: "QK7TRW2NXA4LCV5M", otpauth_url: "otpauth://totp/x", qr_svg: null };
      },
      auth_2fa_verify: () => ({ recovery_codes: ["AAAA-1", "BBBB-2", "CCCC-3"] }),
      me_get: () => me({ two_factor_enabled: true }),
    });
    await page.lib.fireEvent.click(button(page, "Set up two-factor authentication"));
    const dialog = await page.lib.screen.findByRole("dialog");
    const inDialog = page.lib.within(dialog);
    expect((inDialog.getByRole("button", { name: "Continue" }) as HTMLButtonElement).disabled).toBe(true);
    await page.lib.fireEvent.input(inDialog.getByLabelText("Password"), { target: { value: "nope" } });
    await page.lib.fireEvent.click(inDialog.getByRole("button", { name: "Continue" }));
    expect(await inDialog.findByText("Wrong password")).toBeTruthy();
    await page.lib.fireEvent.input(inDialog.getByLabelText("Password"), { target: { value: "pw" } });
    await page.lib.fireEvent.click(inDialog.getByRole("button", { name: "Continue" }));

    // Without a picture the secret and the code field still show.
    await inDialog.findByText("QK7TRW2NXA4LCV5M");
    expect(inDialog.queryByRole("img")).toBeNull();
    const code = inDialog.getByLabelText("Code") as HTMLInputElement;
    expect(code.maxLength).toBe(8);
    await page.lib.fireEvent.input(code, { target: { value: "12345" } });
    expect((inDialog.getByRole("button", { name: "Turn on" }) as HTMLButtonElement).disabled).toBe(true);
    await page.lib.fireEvent.input(code, { target: { value: "123 456" } });
    await page.lib.fireEvent.click(inDialog.getByRole("button", { name: "Turn on" }));

    await inDialog.findByText("AAAA-1");
    expect(sent(page, "auth_2fa_verify")).toEqual([{ code: "123456" }]);
    await vi.waitFor(() => expect(toastTitles(page, "success")).toEqual(["Two-factor authentication is on"]));
    expect(inDialog.queryByRole("button", { name: "Close" })).toBeNull();
    await page.lib.fireEvent.keyDown(dialog, { key: "Escape" });
    expect(page.stores.modalStore.openCount).toBe(1);
    await page.lib.fireEvent.click(inDialog.getByRole("button", { name: "I saved them" }));
    await vi.waitFor(() => expect(page.stores.modalStore.openCount).toBe(0));
    expect(page.lib.screen.getByText("Two-factor authentication is on")).toBeTruthy();
  });

  it("shows the QR picture the launcher drew", async () => {
    const qr = "data:image/svg+xml;base64,PHN2Zy8+";
    const page = await openSection("security", me(), {
      auth_sessions: () => [],
      auth_2fa_enable: () => ({ secret: "S", otpauth_url: "otpauth://totp/x", qr_svg: qr }),
    });
    await page.lib.fireEvent.click(button(page, "Set up two-factor authentication"));
    const dialog = page.lib.within(await page.lib.screen.findByRole("dialog"));
    await page.lib.fireEvent.input(dialog.getByLabelText("Password"), { target: { value: "pw" } });
    await page.lib.fireEvent.click(dialog.getByRole("button", { name: "Continue" }));
    const image = (await dialog.findByRole("img", { name: "QR code for your authenticator app" })) as HTMLImageElement;
    expect(image.getAttribute("src")).toBe(qr);
  });
});

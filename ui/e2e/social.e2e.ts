import { mkdir } from "node:fs/promises";
import path from "node:path";
import { fileURLToPath } from "node:url";
import type { Locator, Page } from "playwright-core";
import { beforeAll, describe, expect, it } from "vitest";
import { openPage, pageStarted, rigPerTest, type RigHost } from "./harness";

// Screenshots for a person to look at, at the window's usual size and at a small one; the build
// folder is not tracked.
const here = path.dirname(fileURLToPath(import.meta.url));
const ARTIFACTS = path.resolve(here, "../../build/e2e-artifacts");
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
    await page.screenshot({ path: path.join(ARTIFACTS, `social-${name}-${size.width}x${size.height}.png`) });
  }
  await page.setViewportSize(SIZES[0]!);
}

/** Signed in as the mock user, the privacy prompt answered, on the home view. */
async function signedIn(host: RigHost) {
  const opened = await openPage(rig.browser, host);
  const { page } = opened;
  await page.setViewportSize(SIZES[0]!);
  await pageStarted(page);
  await page.getByLabel("Email").fill("ada@example.com");
  await page.getByLabel("Password", { exact: true }).fill(PASSWORD);
  await page.getByRole("button", { name: "Sign in", exact: true }).click();
  const dialog = page.getByRole("dialog", { name: "Your privacy choices" });
  await dialog.getByRole("button", { name: "Reject all" }).click();
  await dialog.waitFor({ state: "detached" });
  await page.locator("#main").waitFor();
  return opened;
}

/**
 * The share of the element's pixels close to a colour, read from a screenshot: the 3D preview's
 * canvas keeps no drawing buffer to read back.
 */
async function colourShare(page: Page, element: Locator, hex: string): Promise<number> {
  const shot = (await element.screenshot()).toString("base64");
  return page.evaluate(
    async ({ shot, hex }) => {
      const image = new Image();
      image.src = `data:image/png;base64,${shot}`;
      await image.decode();
      const canvas = document.createElement("canvas");
      canvas.width = image.width;
      canvas.height = image.height;
      const context = canvas.getContext("2d")!;
      context.drawImage(image, 0, 0);
      const { data } = context.getImageData(0, 0, image.width, image.height);
      const want = [1, 3, 5].map((at) => parseInt(hex.slice(at, at + 2), 16));
      let near = 0;
      for (let i = 0; i < data.length; i += 4) {
        // Lit from one side, a flat colour spreads over a range of shades: compare hue-ish ratios.
        const [r, g, b] = [data[i]!, data[i + 1]!, data[i + 2]!];
        const sum = r + g + b;
        if (sum < 60) continue;
        const wantSum = want[0]! + want[1]! + want[2]!;
        const off = Math.abs(r / sum - want[0]! / wantSum) + Math.abs(g / sum - want[1]! / wantSum) + Math.abs(b / sum - want[2]! / wantSum);
        if (off < 0.12) near += 1;
      }
      return near / (data.length / 4);
    },
    { shot, hex },
  );
}

describe("cosmetics, news and the ad slot against the native core", () => {
  it("equips a cosmetic and the 3D preview wears it", async () => {
    const host = await rig.start(QUIET);
    const { page, errors } = await signedIn(host);
    await page.getByRole("button", { name: "Cosmetics" }).first().click();

    const vorn = page.locator("button[aria-pressed]").filter({ hasText: "Vorn Cape" });
    const moss = page.locator("button[aria-pressed]").filter({ hasText: "Moss Cape" });
    await vorn.waitFor();
    expect([await vorn.getAttribute("aria-pressed"), await moss.getAttribute("aria-pressed")]).toEqual(["true", "false"]);

    // The mock catalogue carries no colours or pictures, so every cape is drawn in the preview's
    // own blue: taking the cape off and putting another on shows on the player's back.
    const preview = page.locator("canvas[aria-label='3D player preview']");
    await page.locator("#main").getByRole("button", { name: "Back", exact: true }).click();
    const blue = () => colourShare(page, preview, "#0B5BD3");
    await expect.poll(blue, { timeout: 15_000 }).toBeGreaterThan(0.02);
    const worn = await blue();
    await shoot(page, "cosmetics");

    await vorn.click();
    await expect.poll(() => vorn.getAttribute("aria-pressed")).toBe("false");
    await expect.poll(blue, { timeout: 15_000 }).toBeLessThan(worn - 0.015);
    const bare = await blue();

    await moss.click();
    await expect.poll(() => moss.getAttribute("aria-pressed")).toBe("true");
    await expect.poll(blue, { timeout: 15_000 }).toBeGreaterThan(bare + 0.015);
    const equipped = page.locator("section").filter({ has: page.getByRole("heading", { name: "Equipped" }) });
    await equipped.getByText("Moss Cape").waitFor();

    // What the service now holds comes back with a fresh read.
    const mine = await page.evaluate(() => window.__vornRig!.api.cosmeticsMine());
    expect((mine as { equipped: Record<string, string> }).equipped.cape).toBe("cape_moss");
    await shoot(page, "cosmetics-equipped");
    expect(errors).toEqual([]);
  }, 120_000);

  it("shows the news block and the house ad, and explains the ad", async () => {
    const host = await rig.start(QUIET);
    const { page, errors, commands } = await signedIn(host);

    const news = page.getByRole("region", { name: "Latest news" });
    await news.getByText("Halloween cosmetics drop").waitFor();
    await news.getByText("(6 unread)").waitFor();
    // The mock service passes on no house ads and no frame address, so mock mode never shows an
    // ad; the slot is shown here with the fixtures' house ad put into the page's copy.
    expect(await page.getByText("Ads keep Vorn free").count()).toBe(0);
    await page.evaluate(() => {
      const privacy = window.__vornRig!.stores.privacyStore;
      privacy.ads = {
        ...privacy.ads!,
        house_ads: [
          { id: "h1", image_url: "/mock/house-ad.svg", link_url: "https://vornclient.com/plus", alt: "Vorn Plus - support the project, remove ads" },
        ],
      };
    });
    const house = page.getByRole("button", { name: "Vorn Plus - support the project, remove ads" });
    await house.waitFor();
    await shoot(page, "home");

    await news.getByRole("button", { name: /Halloween cosmetics drop/ }).click();
    await news.getByText("(5 unread)").waitFor();
    expect(commands).toContain("open_url");

    await page.getByRole("button", { name: "Why am I seeing ads?" }).click();
    const why = page.getByRole("dialog", { name: "Why am I seeing ads?" });
    await why.getByText("This is our own (house) ad - no ad network is involved.").waitFor();
    await shoot(page, "ad-why");
    await why.getByRole("button", { name: "Change choices" }).click();
    const choices = page.getByRole("dialog", { name: "Your privacy choices" });
    await choices.getByRole("switch", { name: "Personalised ads" }).waitFor();
    expect(await why.count()).toBe(0);
    expect(errors).toEqual([]);
  });
});

describe("friends against the native core's mock presence", () => {
  it("shows friends live, sends and answers requests, and brings the mock invite", async () => {
    const host = await rig.start(QUIET);
    const { page, errors } = await signedIn(host);
    // Toasts leave after a few seconds; keep the text of every one that shows.
    await page.evaluate(() => {
      const seen: string[] = [];
      (window as unknown as { __toasts: string[] }).__toasts = seen;
      new MutationObserver(() => {
        for (const toast of document.querySelectorAll("[data-toast]")) {
          const text = toast.textContent?.trim() ?? "";
          if (!seen.includes(text)) seen.push(text);
        }
      }).observe(document.body, { childList: true, subtree: true });
    });

    const sidebar = page.getByRole("complementary", { name: "Friends" });
    await sidebar.locator("[data-connection='online']").waitFor({ timeout: 15_000 });
    await sidebar.locator("[data-friend='u_101']").waitFor();
    await sidebar.getByText("2 pending requests").waitFor();
    await shoot(page, "friends-sidebar");

    await sidebar.getByText("2 pending requests").click();
    const requests = page.getByRole("tab", { name: /Requests/ });
    expect(await requests.getAttribute("aria-selected")).toBe("true");
    await page.locator("[data-request='fr_1']").getByRole("button", { name: "Accept" }).click();
    await page.locator("[data-request='fr_1']").waitFor({ state: "detached" });
    await shoot(page, "friends-requests");

    await page.getByRole("tab", { name: "Friends" }).click();
    await page.locator("[data-friend='u_201']").waitFor();
    await page.getByRole("button", { name: "Add friend" }).click();
    await page.getByPlaceholder("Vorn username").fill("Nobody");
    await page.getByRole("button", { name: "Add", exact: true }).click();
    await page.locator("#add-friend-error").waitFor();
    await page.getByPlaceholder("Vorn username").fill("Pebble");
    await page.getByRole("button", { name: "Add", exact: true }).click();
    await page.locator("[data-toast]").filter({ hasText: "Friend request sent to Pebble" }).waitFor();
    await page.getByRole("tab", { name: /Requests/ }).click();
    await page.getByText("Pebble", { exact: true }).waitFor();

    // The mock presence invites on its second tick, about eighteen seconds after the sign-in.
    await page.waitForFunction(() => window.__vornRig!.stores.friendsStore.invites.length > 0, undefined, { timeout: 40_000 });
    const toasts = await page.evaluate(() => (window as unknown as { __toasts: string[] }).__toasts);
    expect(toasts.filter((text) => text.includes("invited you to play"))).toHaveLength(1);
    const bell = page.getByRole("button", { name: "Notifications" });
    await bell.click();
    await page.getByRole("menu").getByText("invited you to play").waitFor();
    await shoot(page, "friends-invite");
    expect(errors).toEqual([]);
  }, 90_000);
});

describe("the servers page with friends in a game", () => {
  it("shows the server a friend plays on and joins it with the selected profile", async () => {
    const host = await rig.start(QUIET);
    const { page, errors } = await signedIn(host);
    // The mock presence moves a random friend every nine seconds, which would race the checks
    // below: its presence news is held back from here on, and the two friends that matter are
    // put where the fixture starts them.
    await page.waitForFunction(() => window.__vornRig!.stores.friendsStore.friends.length > 0);
    await page.evaluate(() => {
      const friends = window.__vornRig!.stores.friendsStore;
      const handle = friends.handle.bind(friends);
      friends.handle = (event) => {
        if (event.type !== "presence") handle(event);
      };
      const idOf = (name: string) => friends.friends.find((friend) => friend.display_name === name)!.id;
      handle({ type: "presence", user_id: idOf("Kiraa"), presence: { status: "in_game", server: "play.example.net" } });
      handle({ type: "presence", user_id: idOf("nyx"), presence: { status: "in_game", server: null } });
      handle({ type: "presence", user_id: idOf("Bramble"), presence: { status: "in_game", server: "My Server" } });
    });
    await page.locator("nav[aria-label='Main navigation']").getByRole("button", { name: "Servers", exact: true }).click();
    const section = page.getByRole("region", { name: "Where your friends are playing" });
    const card = section.locator("[data-friend-server='play.example.net']");
    await card.getByRole("img", { name: "Kiraa" }).waitFor();
    await card.getByText(/^\d+ friends here$/).waitFor();
    // nyx is in a game too, but names no server.
    expect(await section.getByRole("img", { name: "nyx", exact: true }).count()).toBe(0);
    // Bramble's server text is no address the game could join: listed with its copy, without a play button.
    const unjoinable = section.locator("[data-friend-server='My Server']");
    await unjoinable.getByRole("img", { name: "Bramble" }).waitFor();
    expect(await unjoinable.getByRole("button", { name: "Copy address" }).count()).toBe(1);
    expect(await unjoinable.getByRole("button", { name: "Play on this server" }).count()).toBe(0);
    await page.getByText("No servers saved yet").waitFor();
    await page.evaluate(() => {
      const toasts = window.__vornRig!.stores.toastStore;
      for (const toast of [...toasts.items]) toasts.dismiss(toast.id);
    });
    // Away from the navigation, whose tooltip would cover the page.
    await page.mouse.move(700, 700);
    await page.waitForFunction(() =>
      [...document.querySelectorAll("[role='tooltip']")].every((tip) => getComputedStyle(tip).opacity === "0"),
    );
    await shoot(page, "servers-friends");

    // The address goes with that one launch; the profile is not written.
    await page.evaluate(() => {
      const api = window.__vornRig!.api;
      const [launch, update] = [api.gameLaunch, api.profileUpdate];
      const seen = { servers: [] as (string | null | undefined)[], updates: 0 };
      (window as unknown as { __quickJoins: typeof seen }).__quickJoins = seen;
      api.gameLaunch = (id, server) => {
        seen.servers.push(server);
        return launch(id, server);
      };
      api.profileUpdate = (id, input) => {
        seen.updates += 1;
        return update(id, input);
      };
    });
    await card.getByRole("button", { name: "Play on this server" }).click();
    await expect
      .poll(() => page.evaluate(() => window.__vornRig!.stores.gameStore.running.length), { timeout: 30_000 })
      .toBeGreaterThan(0);
    await expect.poll(() => page.evaluate(() => window.__vornRig!.stores.gameStore.launching)).toBeNull();
    const seen = await page.evaluate(() => (window as unknown as { __quickJoins: unknown }).__quickJoins);
    expect(seen).toEqual({ servers: ["play.example.net"], updates: 0 });
    expect(errors).toEqual([]);
  }, 90_000);
});

import { afterEach, describe, expect, it, vi } from "vitest";
import { settle, type CommandHandler } from "../../test/fakeBridge";
import { defaultSettings, me, profile } from "../../test/fixtures";
import { freshPage, leavePage, toastTitles, type FreshPage } from "../../test/freshPage";
import { cosmetic, friend, request, user } from "../../test/social";

afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
  leavePage();
});

async function signedIn(commands: Record<string, CommandHandler> = {}, settings = {}): Promise<FreshPage> {
  const page = await freshPage({
    auth_restore: () => ({ user: me({ over_16: true }), offline: false }),
    settings_get: () => defaultSettings(settings),
    settings_set: (args) => args?.settings,
    friends_get: () => ({ friends: [], requests: [], blocked: [] }),
    ...commands,
  });
  await page.stores.authStore.init();
  await page.stores.settingsStore.load();
  await page.stores.friendsStore.init();
  await page.stores.friendsStore.load();
  return page;
}

describe("PlayerCount", () => {
  it("asks at mount and every 30 seconds, hides on a bad answer and stops when unmounted", async () => {
    vi.useFakeTimers();
    const answers = [
      { online: 1234567, peak: 2345678 },
      { online: "many", peak: 3 },
      { online: 12, peak: 40, peak_at: "2026-12-01T18:00:00Z" },
    ];
    // A plain answer object: its body reads without timers, which are fake here.
    const fetcher = vi.fn(async () => {
      const body = answers.shift() ?? {};
      return { ok: true, json: async () => body } as Response;
    });
    vi.stubGlobal("fetch", fetcher);
    const page = await freshPage();
    const { default: PlayerCount } = await import("./PlayerCount.svelte");
    const view = page.lib.render(PlayerCount);
    const pill = () => page.lib.screen.queryByTestId("player-count");
    const text = () => pill()?.textContent?.replace(/\s+/g, " ").trim() ?? null;

    await settle();
    expect(text()).toBe("1,234,567 online · peak 2,345,678");
    expect(pill()?.getAttribute("title")).toBeNull();
    expect(fetcher.mock.calls[0]).toEqual([
      "https://api.vornclient.com/v1/stats/players",
      { method: "GET", headers: { accept: "application/json" } },
    ]);

    await vi.advanceTimersByTimeAsync(29_999);
    expect(fetcher).toHaveBeenCalledTimes(1);
    await vi.advanceTimersByTimeAsync(1);
    await settle();
    expect(pill()).toBeNull();

    await vi.advanceTimersByTimeAsync(30_000);
    await settle();
    expect([text(), pill()?.getAttribute("title")]).toEqual(["12 online · peak 40", new Date("2026-12-01T18:00:00Z").toLocaleString()]);

    view.unmount();
    await vi.advanceTimersByTimeAsync(90_000);
    expect(fetcher).toHaveBeenCalledTimes(3);
  });
});

describe("the home view's friends", () => {
  it("lists friends by presence with live dots, and hiding the sidebar is saved after the pause", async () => {
    vi.useFakeTimers();
    vi.stubGlobal("fetch", vi.fn(async () => new Response("{}", { status: 503 })));
    const page = await signedIn({
      friends_get: () => ({
        friends: [friend("u1", "offline", { display_name: "Bo" }), friend("u2", "online", { display_name: "Cy" })],
        requests: [request("r1", "incoming", user("u3", "Di"))],
        blocked: [],
      }),
      news_get: () => ({ items: [], cached: false, fetched_at: 0 }),
    });
    const { default: LaunchpadPage } = await import("./LaunchpadPage.svelte");
    page.lib.render(LaunchpadPage);
    const { screen } = page.lib;

    const rows = () => [...document.querySelectorAll("[data-friend]")].map((row) => row.getAttribute("data-friend"));
    expect(rows()).toEqual(["u2", "u1"]);
    expect(screen.getByText("(1 online)")).toBeTruthy();
    expect(screen.getByText("1 pending requests")).toBeTruthy();
    expect(document.querySelector("[data-connection]")?.getAttribute("title")).toBe("Presence offline - reconnecting");

    page.fake.emit("friends://connection", { state: "online", retry_in_secs: null });
    page.fake.emit("friends://event", { type: "presence", user_id: "u1", presence: { status: "in_game", server: "mc.example.net", since: null } });
    await vi.waitFor(() => expect(rows()).toEqual(["u1", "u2"]));
    expect(screen.getByText("Playing on mc.example.net")).toBeTruthy();
    expect(document.querySelector("[data-connection]")?.getAttribute("title")).toBe("Live presence connected");

    await page.lib.fireEvent.click(screen.getByRole("button", { name: "Hide friends" }));
    expect(screen.queryByRole("complementary", { name: "Friends" })).toBeNull();
    await vi.advanceTimersByTimeAsync(249);
    expect(page.fake.calls.filter((call) => call.cmd === "settings_set")).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(1);
    const saved = page.fake.calls.filter((call) => call.cmd === "settings_set");
    expect(saved.map((call) => (call.args?.settings as { friends_sidebar_open: boolean }).friends_sidebar_open)).toEqual([false]);
    expect(screen.getByRole("button", { name: "Show friends" })).toBeTruthy();
  });
});

describe("FriendsPage", () => {
  it("sends nothing for a blank name, keeps a refused name with its message, closes after a request", async () => {
    const page = await signedIn({
      friend_request: (args) => {
        if (args?.name === "nobody") throw { kind: "not_found", message: "No Vorn user with that name" };
        return { status: "pending", display_name: args?.name };
      },
    });
    page.stores.router.go("friends", "add");
    const { default: FriendsPage } = await import("./FriendsPage.svelte");
    page.lib.render(FriendsPage);
    const { screen, fireEvent } = page.lib;

    const input = (await screen.findByPlaceholderText("Vorn username")) as HTMLInputElement;
    await vi.waitFor(() => expect(document.activeElement).toBe(input));
    const send = screen.getByRole("button", { name: "Add" }) as HTMLButtonElement;

    await fireEvent.input(input, { target: { value: "   " } });
    expect(send.disabled).toBe(true);
    await fireEvent.submit(input.form!);
    expect(page.fake.calls.some((call) => call.cmd === "friend_request")).toBe(false);

    await fireEvent.input(input, { target: { value: " nobody " } });
    await fireEvent.submit(input.form!);
    expect((await screen.findByRole("alert")).textContent).toBe("No Vorn user with that name");
    expect([input.value, input.getAttribute("aria-invalid")]).toEqual([" nobody ", "true"]);

    await fireEvent.input(input, { target: { value: "Ada" } });
    await fireEvent.submit(input.form!);
    await vi.waitFor(() => expect(screen.queryByPlaceholderText("Vorn username")).toBeNull());
    expect(page.fake.calls.filter((call) => call.cmd === "friend_request").map((call) => call.args)).toEqual([
      { name: "nobody" },
      { name: "Ada" },
    ]);
    expect(toastTitles(page, "success")).toEqual(["Friend request sent to Ada"]);
  });

  it("opens on the requests tab, answers an incoming request and withdraws an outgoing one", async () => {
    const page = await signedIn({
      friends_get: () => ({
        friends: [],
        requests: [request("r1", "incoming", user("u3", "Di")), request("r2", "outgoing", user("u4", "Ed"))],
        blocked: [],
      }),
      friend_answer: () => null,
      friend_cancel: () => null,
    });
    page.stores.router.go("friends", "requests");
    const { default: FriendsPage } = await import("./FriendsPage.svelte");
    page.lib.render(FriendsPage);
    const { screen, fireEvent } = page.lib;

    const requestsTab = screen.getByRole("tab", { name: /Requests/ });
    expect([requestsTab.getAttribute("aria-selected"), requestsTab.textContent?.replace(/\s+/g, "")]).toEqual(["true", "Requests1"]);
    await fireEvent.click(screen.getByRole("button", { name: "Accept" }));
    await fireEvent.click(screen.getByRole("button", { name: "Cancel request" }));
    await vi.waitFor(() =>
      expect(page.fake.calls.filter((call) => call.cmd !== "friends_get").map((call) => [call.cmd, call.args])).toEqual(
        expect.arrayContaining([
          ["friend_answer", { id: "r1", accept: true }],
          ["friend_cancel", { id: "r2" }],
        ]),
      ),
    );
  });

  it("shows a selected friend, and falls back to the placeholder when that friend leaves", async () => {
    const page = await signedIn({
      friends_get: () => ({
        friends: [friend("u1", "in_game", { display_name: "Bo", presence: { status: "in_game", server: "mc.example.net", since: null } })],
        requests: [],
        blocked: [],
      }),
    });
    const { default: FriendsPage } = await import("./FriendsPage.svelte");
    page.lib.render(FriendsPage);
    const { screen, fireEvent } = page.lib;

    await fireEvent.click(screen.getByRole("button", { name: /^Bo/ }));
    expect(screen.getByRole("heading", { name: "Bo" })).toBeTruthy();
    expect(screen.getByRole("button", { name: "Join" })).toBeTruthy();
    page.fake.emit("friends://event", { type: "friend_removed", user_id: "u1" });
    await vi.waitFor(() => expect(screen.getByText("Select a friend")).toBeTruthy());
  });
});

describe("NotificationBell", () => {
  it("counts unseen items, marks them seen while open, and keeps an invite it cannot join", async () => {
    const page = await signedIn({
      friends_get: () => ({ friends: [], requests: [request("r1", "incoming", user("u3", "Di"))], blocked: [] }),
    });
    page.stores.notificationsStore.connect({
      invites: () => page.stores.friendsStore.invites,
      incomingRequests: () => page.stores.friendsStore.incoming,
      modUpdateCount: () => 0,
    });
    const { default: NotificationBell } = await import("./NotificationBell.svelte");
    page.lib.render(NotificationBell);
    const { screen, fireEvent } = page.lib;
    const bell = screen.getByRole("button", { name: "Notifications" });
    expect(bell.textContent?.trim()).toBe("1");

    page.fake.emit("friends://event", { type: "invite", from: user("u1", "Bo"), server: null });
    await vi.waitFor(() => expect(bell.textContent?.trim()).toBe("2"));

    await fireEvent.click(bell);
    await vi.waitFor(() => expect(bell.textContent?.trim()).toBe(""));
    const join = screen.getByRole("button", { name: "Join" }) as HTMLButtonElement;
    expect(join.disabled).toBe(true);

    // Arrivals while the list is open are seen at once.
    page.fake.emit("friends://event", { type: "invite", from: user("u2", "Cy"), server: "mc.example.net" });
    await vi.waitFor(() => expect(screen.getAllByRole("button", { name: "Join" })).toHaveLength(2));
    expect(bell.textContent?.trim()).toBe("");

    // A friend's text that the game would read as more than an address is not offered.
    page.fake.emit("friends://event", { type: "invite", from: user("u4", "Ed"), server: "-Xmx1G" });
    await vi.waitFor(() => expect(screen.getAllByRole("button", { name: "Join" })).toHaveLength(3));
    const offered = () => screen.getAllByRole("button", { name: "Join" }).map((button) => !(button as HTMLButtonElement).disabled);
    expect(offered().filter(Boolean)).toHaveLength(1);

    // No profile is selected: the join does nothing and the invite stays.
    await fireEvent.click(screen.getAllByRole("button", { name: "Join" })[2]!);
    expect(page.stores.friendsStore.invites).toHaveLength(3);
    expect(page.fake.calls.some((call) => call.cmd === "profile_update")).toBe(false);
  });

  it.each([
    { label: "a started game drops the invite", launch: (() => "i1") as CommandHandler, kept: 0, errors: [] as string[] },
    {
      label: "a failed launch keeps it and shows why",
      launch: (() => {
        throw { kind: "game", message: "boom" };
      }) as CommandHandler,
      kept: 1,
      errors: ["The game could not be started"],
    },
  ])("joins with the invite's server for that launch alone: $label", async ({ launch, kept, errors }) => {
    const page = await signedIn({
      profiles_list: () => [profile({ id: "p1", name: "Main", quick_join: null })],
      game_launch: launch,
    });
    await page.stores.profilesStore.load();
    page.fake.emit("friends://event", { type: "invite", from: user("u2", "Cy"), server: "mc.example.net" });
    const { joinInvite } = await import("./inviteJoin.svelte");

    await joinInvite(page.stores.friendsStore.invites[0]!);
    expect(page.fake.calls.filter((call) => call.cmd !== "profiles_list" && call.cmd.startsWith("profile"))).toEqual([]);
    expect(page.fake.calls.filter((call) => call.cmd === "game_launch").map((call) => call.args)).toEqual([
      { profile_id: "p1", server: "mc.example.net" },
    ]);
    expect(page.stores.friendsStore.invites).toHaveLength(kept);
    expect(toastTitles(page, "error")).toEqual(errors);
  });
});

describe("SidebarAd", () => {
  const ads = (changes = {}) => ({
    enabled: true,
    slots: [{ id: "launcher_sidebar", enabled: true }],
    frame_url: null,
    house_ads: [{ id: "h1", image_url: "http://cdn.example/h1.png", link_url: "https://vornclient.com/plus", alt: "Get Vorn+" }],
    ...changes,
  });

  async function adPage(config: Record<string, unknown>, answered = true, over16 = true) {
    const page = await signedIn(
      {
        auth_restore: () => ({ user: me({ over_16: over16 }), offline: false }),
        ads_config: () => config,
        consents_get: () => ({ policy_version: "3", ads_personalisation: true, analytics: false, marketing_emails: false }),
        open_url: () => null,
      },
      { consent_prompt_answered: answered },
    );
    await page.stores.privacyStore.load();
    const { default: SidebarAd } = await import("./SidebarAd.svelte");
    page.lib.render(SidebarAd);
    return page;
  }

  it("shows nothing before the consent prompt is answered, then the first house ad", async () => {
    const silent = await adPage(ads(), false);
    expect(silent.lib.screen.queryByText("Ads keep Vorn free")).toBeNull();
    leavePage();

    const page = await adPage(ads());
    const button = page.lib.screen.getByRole("button", { name: "Get Vorn+" });
    expect(button.querySelector("img")?.getAttribute("src")).toBe("https://cdn.example/h1.png");
    await page.lib.fireEvent.click(button);
    expect(page.fake.calls.filter((call) => call.cmd === "open_url").map((call) => call.args)).toEqual([
      { url: "https://vornclient.com/plus" },
    ]);
  });

  it("loads a network frame sandboxed, without referrer, asking for npa=1 for a minor", async () => {
    const page = await adPage(ads({ frame_url: "https://ads.example/frame?pub=7" }), true, false);
    const frame = document.querySelector("iframe")!;
    expect([
      frame.getAttribute("src"),
      frame.getAttribute("sandbox"),
      frame.getAttribute("referrerpolicy"),
      frame.getAttribute("title"),
      frame.getAttribute("width"),
      frame.getAttribute("height"),
    ]).toEqual([
      "https://ads.example/frame?pub=7&slot=launcher_sidebar&npa=1",
      "allow-scripts allow-same-origin allow-popups allow-popups-to-escape-sandbox",
      "no-referrer",
      "Advertisement",
      "300",
      "250",
    ]);

    await page.lib.fireEvent.click(page.lib.screen.getByRole("button", { name: "Why am I seeing ads?" }));
    expect(page.stores.modalStore.stack).toHaveLength(1);
  });

  it("falls back to the house ad when the frame address is not https", async () => {
    const page = await adPage(ads({ frame_url: "http://ads.example/frame" }));
    expect(document.querySelector("iframe")).toBeNull();
    expect(page.lib.screen.getByRole("button", { name: "Get Vorn+" })).toBeTruthy();
  });
});

describe("CosmeticsPage", () => {
  const catalog = () => [
    cosmetic("cape-red", "cape", { name: "Red Cape", rarity: "epic" }),
    cosmetic("cape-blue", "cape", { name: "Blue Cape", rarity: "mythic" }),
    cosmetic("halo", "halo", { name: "Halo", rarity: "" }),
  ];

  it("equips with a click, replaces the slot's item, unequips from the equipped list", async () => {
    const page = await signedIn({
      cosmetics_catalog: catalog,
      cosmetics_mine: () => ({ owned: ["cape-red", "cape-blue", "halo"], equipped: {} }),
      cosmetics_equip: (args) => ({ owned: ["cape-red", "cape-blue", "halo"], equipped: args?.equipped }),
    });
    const { default: CosmeticsPage } = await import("./CosmeticsPage.svelte");
    page.lib.render(CosmeticsPage);
    const { screen, fireEvent } = page.lib;

    const red = await screen.findByRole("button", { name: /Red Cape/ });
    expect(screen.getAllByRole("tab").map((tab) => tab.textContent?.replace(/\s+/g, ""))).toEqual(["Capes2", "Halos1"]);
    expect(red.textContent).toContain("Epic");
    // A rarity without text shows its key.
    expect(screen.getByRole("button", { name: /Blue Cape/ }).textContent).toContain("cosmetics.rarity_mythic");

    await fireEvent.click(red);
    await vi.waitFor(() => expect(red.getAttribute("aria-pressed")).toBe("true"));
    await fireEvent.click(screen.getByRole("button", { name: /Blue Cape/ }));
    await vi.waitFor(() => expect(red.getAttribute("aria-pressed")).toBe("false"));
    await fireEvent.click(screen.getByRole("button", { name: "Unequip Blue Cape" }));
    await vi.waitFor(() => expect(page.stores.cosmeticsStore.mine.equipped).toEqual({}));
    expect(page.fake.calls.filter((call) => call.cmd === "cosmetics_equip").map((call) => call.args)).toEqual([
      { equipped: { cape: "cape-red" } },
      { equipped: { cape: "cape-blue" } },
      { equipped: {} },
    ]);

    await fireEvent.click(screen.getByRole("tab", { name: /Halos/ }));
    expect(screen.getByRole("button", { name: /Halo/ }).textContent).toContain("Owned");
  });

  it("shows the empty locker with every slot, and a signed-out card without an account", async () => {
    const page = await signedIn({
      cosmetics_catalog: catalog,
      cosmetics_mine: () => ({ owned: [], equipped: {} }),
    });
    const { default: CosmeticsPage } = await import("./CosmeticsPage.svelte");
    page.lib.render(CosmeticsPage);
    expect(await page.lib.screen.findByText("Your locker is empty")).toBeTruthy();
    expect(page.lib.screen.getAllByRole("tab")).toHaveLength(11);

    page.fake.emit("auth://signed-out");
    expect(await page.lib.screen.findByText("Cosmetics need a Vorn account")).toBeTruthy();
  });
});

describe("German texts", () => {
  it("uses the German table where it has the key and English where it has none", async () => {
    const page = await freshPage();
    const { localeStore, translate } = await import("../i18n");
    localeStore.set("de");
    expect([
      translate("home.news"),
      translate("ads.supports"),
      translate("ads.label"),
      translate("friends.accept"),
      translate("friends.join"),
      translate("cosmetics.hint"),
      translate("cosmetics.front"),
    ]).toEqual([
      "Neuigkeiten",
      "Werbung hält Vorn kostenlos",
      "Advertisement",
      "Annehmen",
      "Join",
      "Klicke auf ein Item, um es an- oder abzulegen. Änderungen gelten ab dem nächsten Betreten einer Welt.",
      "Front",
    ]);
    expect(page).toBeTruthy();
  });
});

import { afterEach, describe, expect, it, vi } from "vitest";
import type { CommandHandler } from "../../test/fakeBridge";
import { defaultSettings } from "../../test/fixtures";
import { freshPage, leavePage, type FreshPage } from "../../test/freshPage";
import type { NewsItem } from "../bridge";

afterEach(leavePage);

const news = (id: string, url: string | null = null): NewsItem => ({ id, title: `News ${id}`, url });

async function openBanner({
  items = [] as NewsItem[],
  readNews = [] as string[],
  commands = {} as Record<string, CommandHandler>,
} = {}) {
  const page = await freshPage({
    settings_get: () => defaultSettings({ read_news: readNews }),
    news_get: () => ({ items, cached: false, fetched_at: 0 }),
    update_check: () => null,
    update_install: () => null,
    open_url: () => null,
    ...commands,
  });
  await page.stores.settingsStore.load();
  await page.stores.newsStore.load();
  const { default: AnnouncementBanner } = await import("./AnnouncementBanner.svelte");
  const view = page.lib.render(AnnouncementBanner);
  return { page, view };
}

const shown = (page: FreshPage) =>
  page.lib.screen.queryByRole("status")?.querySelector("button")?.textContent?.trim() ?? null;

async function offerUpdate(page: FreshPage, version: string) {
  page.fake.commands.update_check = () => ({ version, current_version: "0.1.19", notes: null, date: null });
  await page.stores.updaterStore.check();
}

describe("AnnouncementBanner", () => {
  it("draws nothing without an update or unread news", async () => {
    const { page } = await openBanner({ items: [news("a")], readNews: ["a"] });
    expect(page.lib.screen.queryByRole("status")).toBeNull();
  });

  it("puts a ready update first and installs it on a click", async () => {
    const { page } = await openBanner({ items: [news("a")] });
    await offerUpdate(page, "0.2.0");
    await vi.waitFor(() => expect(shown(page)).toBe("Vorn Client 0.2.0 is ready - click to restart and update"));

    await page.lib.fireEvent.click(page.lib.screen.getByRole("button", { name: /is ready/ }));
    expect(page.fake.calls.filter((call) => call.cmd === "update_install")).toHaveLength(1);
  });

  it("is disabled while the update installs", async () => {
    const { page } = await openBanner({ commands: { update_install: () => new Promise(() => {}) } });
    await offerUpdate(page, "0.2.0");
    const item = await page.lib.screen.findByRole("button", { name: /is ready/ });
    await page.lib.fireEvent.click(item);
    await vi.waitFor(() => expect((item as HTMLButtonElement).disabled).toBe(true));
  });

  it("shows the oldest unread news once the update is dismissed, and a newer update again", async () => {
    const { page } = await openBanner({ items: [news("read"), news("b"), news("c")], readNews: ["read"] });
    await offerUpdate(page, "0.2.0");
    await vi.waitFor(() => expect(shown(page)).toMatch(/0\.2\.0/));

    await page.lib.fireEvent.click(page.lib.screen.getByRole("button", { name: "Close" }));
    expect(shown(page)).toBe("News b");

    await offerUpdate(page, "0.3.0");
    await vi.waitFor(() => expect(shown(page)).toMatch(/0\.3\.0/));
  });

  it("opens a news item, marks it read and moves on to the next unread one", async () => {
    const { page } = await openBanner({ items: [news("b", "https://vorn.example/b"), news("c")] });
    await page.lib.fireEvent.click(page.lib.screen.getByRole("button", { name: "News b" }));

    await vi.waitFor(() => expect(shown(page)).toBe("News c"));
    expect(page.stores.settingsStore.value?.read_news).toEqual(["b"]);
    expect(page.fake.calls.filter((call) => call.cmd === "open_url").map((call) => call.args)).toEqual([
      { url: "https://vorn.example/b" },
    ]);
  });

  it("goes away when the last item is dismissed", async () => {
    const { page } = await openBanner({ items: [news("b")] });
    await page.lib.fireEvent.click(page.lib.screen.getByRole("button", { name: "Close" }));
    expect(page.lib.screen.queryByRole("status")).toBeNull();
  });
});

describe("OfflineBanner", () => {
  async function openOffline(health: CommandHandler) {
    const page = await freshPage({ api_health: health });
    page.stores.appStore.markOffline();
    const restore = vi.spyOn(page.stores.authStore, "restore");
    const { default: OfflineBanner } = await import("./OfflineBanner.svelte");
    page.lib.render(OfflineBanner);
    return { page, restore };
  }

  it("says the launcher is offline and what still works", async () => {
    const { page } = await openOffline(() => ({}));
    expect(page.lib.screen.getByText("You’re offline")).toBeTruthy();
    expect(page.lib.screen.getByText(/Installed builds still launch/)).toBeTruthy();
  });

  it("retries: back online restores the session", async () => {
    const { page, restore } = await openOffline(() => ({ status: "ok" }));
    await page.lib.fireEvent.click(page.lib.screen.getByRole("button", { name: "Retry" }));
    await vi.waitFor(() => expect(page.stores.appStore.online).toBe(true));
    await vi.waitFor(() => expect(restore).toHaveBeenCalledOnce());
  });

  it("retries: still unreachable stays offline and restores nothing", async () => {
    let answer: (value: unknown) => void = () => {};
    const { page, restore } = await openOffline(
      () =>
        new Promise((_, reject) => {
          answer = reject;
        }),
    );
    await page.lib.fireEvent.click(page.lib.screen.getByRole("button", { name: "Retry" }));
    const retry = page.lib.screen.getByRole("button", { name: /Retry/ });
    await vi.waitFor(() => expect(retry.getAttribute("aria-busy")).toBe("true"));
    await vi.waitFor(() => expect(page.fake.calls.some((call) => call.cmd === "api_health")).toBe(true));
    answer({ kind: "network", message: "Can't reach the Vorn servers (timeout)" });

    await vi.waitFor(() => expect(retry.getAttribute("aria-busy")).toBeNull());
    expect(page.stores.appStore.online).toBe(false);
    expect(restore).not.toHaveBeenCalled();
  });
});

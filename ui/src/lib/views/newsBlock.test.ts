import { afterEach, describe, expect, it, vi } from "vitest";
import type { CommandHandler } from "../../test/fakeBridge";
import { defaultSettings } from "../../test/fixtures";
import { freshPage, leavePage } from "../../test/freshPage";
import type { NewsItem } from "../bridge";

afterEach(leavePage);

const item = (id: string, changes: Partial<NewsItem> = {}): NewsItem => ({ id, title: `News ${id}`, ...changes });

async function newsBlock(commands: Record<string, CommandHandler>, readNews: string[] = []) {
  const page = await freshPage({
    settings_get: () => defaultSettings({ read_news: readNews }),
    settings_set: (args) => args?.settings,
    open_url: () => null,
    ...commands,
  });
  await page.stores.settingsStore.load();
  const { default: NewsSection } = await import("./NewsSection.svelte");
  page.lib.render(NewsSection);
  await page.stores.newsStore.load();
  return page;
}

describe("NewsSection", () => {
  it("shows cards with unread dots, the unread count and the offline-copy mark", async () => {
    const page = await newsBlock(
      {
        news_get: () => ({
          items: [item("a", { url: "https://vornclient.com/a", tag: "Update" }), item("b")],
          cached: true,
          fetched_at: 1,
        }),
      },
      ["b"],
    );
    const { screen } = page.lib;
    expect(screen.getByText("(1 unread)")).toBeTruthy();
    expect(screen.getByText("Offline copy")).toBeTruthy();
    expect(screen.getAllByRole("img", { name: "unread" })).toHaveLength(1);
    expect(screen.getByText("Update")).toBeTruthy();

    await page.lib.fireEvent.click(screen.getByRole("button", { name: /News a/ }));
    await vi.waitFor(() => expect(screen.queryByText("(1 unread)")).toBeNull());
    expect(screen.queryAllByRole("img", { name: "unread" })).toHaveLength(0);
  });

  it("offers a retry only when the first load failed, and shows the cards once it succeeds", async () => {
    let fail = true;
    const page = await newsBlock({
      news_get: () => {
        if (fail) throw { kind: "network", message: "Can't reach the Vorn servers" };
        return { items: [item("a")], cached: false, fetched_at: 1 };
      },
    });
    const { screen } = page.lib;
    expect(screen.getByText("News could not be loaded")).toBeTruthy();
    expect(screen.queryByText("Can't reach the Vorn servers")).toBeNull();
    fail = false;
    await page.lib.fireEvent.click(screen.getByRole("button", { name: "Retry" }));
    expect(await screen.findByRole("button", { name: /News a/ })).toBeTruthy();
  });

  it("shows the empty panel without a retry when there is simply no news", async () => {
    const page = await newsBlock({ news_get: () => ({ items: [], cached: false, fetched_at: 1 }) });
    expect(page.lib.screen.getByText("No news yet")).toBeTruthy();
    expect(page.lib.screen.getByText("Updates and changelogs will show up here.")).toBeTruthy();
    expect(page.lib.screen.queryByRole("button", { name: "Retry" })).toBeNull();
  });
});

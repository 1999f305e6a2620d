import { afterEach, describe, expect, it, vi } from "vitest";
import type { NewsItem } from "../bridge";
import { installFakeBridge, removeFakeBridge, type CommandHandler } from "../../test/fakeBridge";
import { defaultSettings } from "../../test/fixtures";

afterEach(() => {
  vi.useRealTimers();
  removeFakeBridge();
  vi.resetModules();
});

const item = (id: string, url?: string): NewsItem => ({ id, title: `News ${id}`, ...(url ? { url } : {}) });

async function setup(commands: Record<string, CommandHandler> = {}, readNews: string[] = []) {
  const fake = installFakeBridge({
    settings_get: () => defaultSettings({ read_news: readNews }),
    settings_set: (args) => args?.settings,
    news_get: () => ({ items: [item("n1", "https://vornclient.com/news/1"), item("n2")], cached: false, fetched_at: 1 }),
    open_url: () => null,
    ...commands,
  });
  const stores = await import("./index");
  return { fake, ...stores };
}

describe("newsStore", () => {
  it("loads the items and counts those not in read_news once the settings are there", async () => {
    const { newsStore, settingsStore } = await setup({}, ["n2"]);
    expect(newsStore.loading).toBe(true);
    await newsStore.load();
    expect([newsStore.items.map((news) => news.id), newsStore.loading, newsStore.cached, newsStore.error]).toEqual([
      ["n1", "n2"],
      false,
      false,
      null,
    ]);
    expect(newsStore.isRead("n2")).toBe(false);
    await settingsStore.load();
    expect([newsStore.unread, newsStore.isRead("n2")]).toEqual([1, true]);
  });

  it("keeps the old items after a failed load and shows no spinner over them", async () => {
    const { newsStore, fake } = await setup();
    await newsStore.load();
    let loadingDuringReload: boolean | undefined;
    fake.commands.news_get = () => {
      loadingDuringReload = newsStore.loading;
      throw { kind: "network", message: "Can't reach the Vorn servers (timeout)" };
    };
    await newsStore.load();
    expect(loadingDuringReload).toBe(false);
    expect([newsStore.items.length, newsStore.error, newsStore.loading]).toEqual([
      2,
      "Can't reach the Vorn servers (timeout)",
      false,
    ]);
  });

  it("marks an opened item read through the settings, then opens its address", async () => {
    vi.useFakeTimers();
    const { newsStore, settingsStore, fake } = await setup({}, ["old"]);
    await settingsStore.load();
    await newsStore.load();

    await newsStore.open(newsStore.items[0]!);
    await newsStore.open(newsStore.items[0]!);
    await vi.advanceTimersByTimeAsync(250);

    expect(settingsStore.value?.read_news).toEqual(["old", "n1"]);
    expect(fake.calls.filter((call) => call.cmd === "open_url").map((call) => call.args)).toEqual([
      { url: "https://vornclient.com/news/1" },
      { url: "https://vornclient.com/news/1" },
    ]);
    expect(fake.calls.filter((call) => call.cmd === "settings_set")).toHaveLength(1);
  });

  it("opens nothing for an item without an address, and reads nothing before the settings are loaded", async () => {
    const { newsStore, fake } = await setup();
    await newsStore.open(item("n2"));
    expect(fake.calls.map((call) => call.cmd)).toEqual([]);
  });
});

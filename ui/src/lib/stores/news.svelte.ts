import { AppError, api, type NewsItem } from "../bridge";
import { settingsStore } from "./settings.svelte";

class NewsStore {
  items = $state.raw<NewsItem[]>([]);
  /** A load runs while no items are shown. */
  loading = $state(true);
  /** The items come from the native half's offline copy. */
  cached = $state(false);
  error = $state<string | null>(null);

  unread = $derived.by(() => {
    const read = new Set(settingsStore.value?.read_news ?? []);
    return this.items.filter((item) => !read.has(item.id)).length;
  });

  async load(): Promise<void> {
    if (this.items.length === 0) this.loading = true;
    try {
      const feed = await api.newsGet();
      this.items = feed.items;
      this.cached = feed.cached;
      this.error = null;
    } catch (failure) {
      // The old items stay on screen; the news section shows the error beside them.
      this.error = AppError.from(failure).message;
    } finally {
      this.loading = false;
    }
  }

  isRead(id: string): boolean {
    return settingsStore.value?.read_news.includes(id) ?? false;
  }

  /** Marks the item read and opens its address, if it has one. */
  async open(item: NewsItem): Promise<void> {
    const settings = settingsStore.value;
    if (settings && !this.isRead(item.id)) settingsStore.update({ read_news: [...settings.read_news, item.id] });
    if (!item.url) return;
    // The native half refuses what is not https; the item stays read and nothing more is said.
    await api.openUrl(item.url).catch(() => {});
  }
}

export const newsStore = new NewsStore();

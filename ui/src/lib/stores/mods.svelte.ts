import { AppError, api, listenEvent, type InstalledMod, type ModQuery, type ModSummary, type ModUpdate } from "../bridge";
import { translate } from "../i18n";
import { modalStore } from "./modal.svelte";
import { modsProfiles, type ModsProfile } from "./modsProfiles";
import { toastStore } from "./toast.svelte";

const PER_PAGE = 20;

/** The catalogue's categories, in the order the mods screen offers them. */
export const modCategories = [
  "library",
  "utility",
  "qol",
  "hud",
  "pvp",
  "map",
  "graphics",
  "performance",
  "social",
  "fun",
] as const;
export type ModCategory = (typeof modCategories)[number];

export const modSorts = ["relevance", "downloads", "updated", "newest"] as const;
export type ModSort = (typeof modSorts)[number];

/** The entries whose slug is not among the taken ones, each slug once. */
function unseenBySlug(items: readonly ModSummary[], taken: Iterable<string> = []): ModSummary[] {
  const seen = new Set(taken);
  return items.filter((item) => !seen.has(item.slug) && seen.add(item.slug));
}

class ModsStore {
  query = $state("");
  category = $state<ModCategory | null>(null);
  sort = $state<ModSort>("relevance");
  /** The catalogue entries found so far, no two with the same slug. */
  results = $state.raw<ModSummary[]>([]);
  total = $state(0);
  loading = $state(false);
  error = $state<string | null>(null);
  page = 0;
  generation = 0;
  searched = false;

  /** The profile picked on the mods screen; null means the selected profile. */
  profileId = $state<string | null>(null);
  installed = $state.raw<InstalledMod[]>([]);
  /**
   * Why the target's mods could not be listed (its folder refused, say): the screens say so where
   * the list goes, since an empty list would claim the folder holds no mods.
   */
  installedError = $state<string | null>(null);
  updates = $state.raw<ModUpdate[]>([]);
  /** Slugs and mod ids with an action under way. */
  busy = $state.raw<Readonly<Record<string, true>>>({});

  hasMore = $derived(this.results.length < this.total);

  // The profile the installed and update lists were read for: a list of another profile is never
  // shown under this one's name.
  #listsFor: string | null = null;

  get targetProfile(): ModsProfile | null {
    const picked = this.profileId === null ? undefined : modsProfiles.list.find((p) => p.id === this.profileId);
    return picked ?? modsProfiles.selected;
  }

  async init(): Promise<void> {
    await listenEvent<string>("mods://changed", (profileId) => {
      if (profileId === this.targetProfile?.id) void this.loadInstalled();
      modsProfiles.reload().catch((failure: unknown) => console.error("[mods] reloading the profiles failed:", failure));
    });
  }

  isBusy(key: string | null | undefined): boolean {
    return key != null && this.busy[key] === true;
  }

  installedFor(slugOrId: string): InstalledMod | null {
    return this.installed.find((mod) => mod.slug === slugOrId || mod.id === slugOrId) ?? null;
  }

  async ensureSearched(): Promise<void> {
    if (!this.searched) await this.search();
  }

  async search(): Promise<void> {
    this.searched = true;
    const generation = ++this.generation;
    this.page = 1;
    this.loading = true;
    this.error = null;
    try {
      const answer = await api.modsSearch(this.#query(1));
      if (generation !== this.generation) return;
      this.results = unseenBySlug(answer.items);
      this.total = answer.total;
    } catch (failure) {
      if (generation === this.generation) this.error = AppError.from(failure).message;
    } finally {
      if (generation === this.generation) this.loading = false;
    }
  }

  async more(): Promise<void> {
    if (this.loading || !this.hasMore) return;
    const generation = this.generation;
    this.loading = true;
    try {
      const answer = await api.modsSearch(this.#query(this.page + 1));
      if (generation !== this.generation) return;
      this.page = answer.page;
      this.results = [...this.results, ...unseenBySlug(answer.items, this.results.map((item) => item.slug))];
      this.total = answer.total;
    } catch (failure) {
      if (generation === this.generation) this.error = AppError.from(failure).message;
    } finally {
      if (generation === this.generation) this.loading = false;
    }
  }

  async loadInstalled(): Promise<void> {
    const target = this.targetProfile;
    if (!target) return;
    this.#adoptListsOf(target.id);
    try {
      const installed = await api.modsInstalled(target.id);
      if (this.#listsFor !== target.id) return;
      this.installed = installed;
      this.installedError = null;
      modsProfiles.noteModCount(target.id, installed.length);
    } catch (failure) {
      if (this.#listsFor !== target.id) return;
      this.installed = [];
      this.installedError = AppError.from(failure).message;
      // The cards say what this screen says: a folder the launcher refuses has no count, not none.
      modsProfiles.noteModCount(target.id, null);
    }
  }

  async checkUpdates(): Promise<void> {
    const target = this.targetProfile;
    if (!target) return;
    this.#adoptListsOf(target.id);
    try {
      const updates = await api.modsUpdates(target.id);
      if (this.#listsFor === target.id) this.updates = updates;
    } catch {
      // The check is a courtesy: without it the screens just show no updates.
      if (this.#listsFor === target.id) this.updates = [];
    }
  }

  async install(slug: string, version: string | null = null): Promise<void> {
    const target = this.targetProfile;
    if (!target) return;
    await this.#whileBusy(slug, async () => {
      try {
        const answer = await api.modInstall(target.id, slug, version);
        const names = answer.installed.map((mod) => mod.name).join(", ");
        toastStore.success(translate("mods.installed_into", { profile: target.name }), names);
        await this.loadInstalled();
      } catch (failure) {
        toastStore.error(failure, translate("mods.install_failed"));
      }
    });
  }

  async remove(mod: InstalledMod): Promise<void> {
    const target = this.targetProfile;
    if (!target) return;
    await this.#whileBusy(mod.id, async () => {
      try {
        const removed = await this.#removeAsking(target.id, mod.id);
        if (removed === null) return;
        toastStore.success(translate("mods.removed"), removed.join(", "));
        this.updates = this.updates.filter((row) => row.id !== mod.id);
        await this.loadInstalled();
      } catch (failure) {
        toastStore.error(failure);
      }
    });
  }

  async update(row: ModUpdate): Promise<void> {
    const target = this.targetProfile;
    if (!target) return;
    await this.#whileBusy(row.id, async () => {
      try {
        await api.modUpdate(target.id, row.slug);
        this.updates = this.updates.filter((candidate) => candidate.id !== row.id);
        await this.loadInstalled();
      } catch (failure) {
        toastStore.error(failure, translate("mods.update_failed"));
      }
    });
  }

  async updateAll(): Promise<void> {
    for (const row of [...this.updates]) await this.update(row);
  }

  async importFiles(paths: readonly string[]): Promise<void> {
    const target = this.targetProfile;
    if (!target) return;
    for (const path of paths) {
      try {
        const mod = await api.modImport(target.id, path);
        toastStore.success(translate("mods.imported", { name: mod.name, profile: target.name }));
      } catch (failure) {
        toastStore.error(failure, translate("mods.import_failed"));
      }
    }
    await this.loadInstalled();
  }

  /** The removed names; null when the user kept a mod that others need. */
  async #removeAsking(profileId: string, id: string): Promise<string[] | null> {
    try {
      return await api.modRemove(profileId, id, false);
    } catch (failure) {
      const error = AppError.from(failure);
      if (error.kind !== "conflict") throw error;
      const insist = await modalStore.confirm({
        title: translate("mods.remove_required_title"),
        body: `${error.message}. ${translate("mods.remove_required_body")}`,
        danger: true,
        confirm: translate("mods.remove_anyway"),
      });
      return insist ? await api.modRemove(profileId, id, true) : null;
    }
  }

  #query(page: number): ModQuery {
    return { q: this.query, category: this.category, sort: this.sort, page, per_page: PER_PAGE };
  }

  #adoptListsOf(profileId: string): void {
    if (this.#listsFor === profileId) return;
    this.#listsFor = profileId;
    this.installed = [];
    this.installedError = null;
    this.updates = [];
  }

  async #whileBusy(key: string, action: () => Promise<void>): Promise<void> {
    this.busy = { ...this.busy, [key]: true };
    try {
      await action();
    } finally {
      const { [key]: _done, ...rest } = this.busy;
      this.busy = rest;
    }
  }
}

export const modsStore = new ModsStore();

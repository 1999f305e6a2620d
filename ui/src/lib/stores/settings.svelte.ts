import { api, type LauncherSettings } from "../bridge";
import { localeStore } from "../i18n";
import { toastStore } from "./toast.svelte";

const SAVE_DELAY_MS = 250;
const REDUCED_MOTION_QUERY = "(prefers-reduced-motion: reduce)";

function reducedMotionQuery(): MediaQueryList | null {
  return typeof window !== "undefined" && typeof window.matchMedia === "function"
    ? window.matchMedia(REDUCED_MOTION_QUERY)
    : null;
}

class SettingsStore {
  /** The page's copy of the launcher settings; null until loaded. */
  value = $state.raw<LauncherSettings | null>(null);
  systemReducedMotion = $state(false);
  reduceMotion = $derived(
    this.value?.reduce_motion === "on" ||
      ((this.value?.reduce_motion ?? "system") === "system" && this.systemReducedMotion),
  );

  #saveTimer: ReturnType<typeof setTimeout> | null = null;
  // Counts local changes, so a save's answer that arrives after a newer change is not adopted
  // over it (it would silently undo what the user just did).
  #revision = 0;
  // Fields changed on the page that no save has confirmed yet; answers of other commands that
  // carry the whole settings must not roll them back.
  #localKeys = new Set<keyof LauncherSettings>();

  constructor() {
    const query = reducedMotionQuery();
    if (query) {
      this.systemReducedMotion = query.matches;
      query.addEventListener("change", (event) => {
        this.systemReducedMotion = event.matches;
        this.apply();
      });
    }
  }

  async load(): Promise<void> {
    this.adopt(await api.settingsGet());
  }

  /** Takes the whole settings answered by a command that changed them. */
  adopt(settings: LauncherSettings): void {
    const local = this.value;
    const merged = { ...settings };
    if (local) for (const key of this.#localKeys) Object.assign(merged, { [key]: local[key] });
    this.value = merged;
    this.apply();
  }

  /** Changes fields at once; one save follows 250 ms after the last change of a burst. */
  update(changes: Partial<LauncherSettings>): void {
    if (!this.value) return;
    this.value = { ...this.value, ...changes };
    this.#revision += 1;
    for (const key of Object.keys(changes) as (keyof LauncherSettings)[]) this.#localKeys.add(key);
    this.apply();
    if (this.#saveTimer !== null) clearTimeout(this.#saveTimer);
    this.#saveTimer = setTimeout(() => {
      this.#saveTimer = null;
      void this.save();
    }, SAVE_DELAY_MS);
  }

  async save(): Promise<void> {
    if (!this.value) return;
    const sentRevision = this.#revision;
    try {
      const saved = await api.settingsSet($state.snapshot(this.value));
      if (this.#revision !== sentRevision) return;
      this.#localKeys.clear();
      this.value = saved;
      this.apply();
    } catch (failure) {
      // The copy keeps the unsaved changes; the next change sends them again.
      toastStore.error(failure);
    }
  }

  /** Puts the settings into effect: interface scale, motion and language. */
  apply(): void {
    const settings = this.value;
    if (!settings) return;
    const root = document.documentElement;
    root.style.fontSize = `${settings.ui_scale}%`;
    root.dataset.reduceMotion = String(this.reduceMotion);
    localeStore.set(settings.language);
  }
}

export const settingsStore = new SettingsStore();

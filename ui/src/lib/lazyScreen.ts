import type { Component } from "svelte";

/**
 * A screen whose code is fetched the first time it is shown, so the page's first script holds
 * only what the first screen needs. Once fetched the component is kept and later visits show it
 * at once; a failed fetch is forgotten, so the next visit (or a retry) fetches again.
 */
export interface ScreenLoader {
  /** The component, once a fetch has succeeded. */
  readonly loaded: Component | null;
  load(): Promise<Component>;
}

export function lazyScreen(fetch: () => Promise<{ default: Component }>): ScreenLoader {
  let loaded: Component | null = null;
  let pending: Promise<Component> | null = null;
  return {
    get loaded() {
      return loaded;
    },
    load() {
      if (loaded) return Promise.resolve(loaded);
      pending ??= fetch().then(
        (module) => (loaded = module.default),
        (failure: unknown) => {
          console.error("[app] a screen failed to load:", failure);
          pending = null;
          throw failure;
        },
      );
      return pending;
    },
  };
}

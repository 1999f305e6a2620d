// Screens that call the native half load afresh per test behind a fake bridge: the bridge decides
// once, at load, whether it runs inside the launcher's window. The renderer and the stores come
// from the same fresh load as the component's Svelte runtime.
import { vi } from "vitest";
import { installFakeBridge, removeFakeBridge, type CommandHandler, type FakeBridge } from "./fakeBridge";

export interface FreshPage {
  fake: FakeBridge;
  lib: typeof import("@testing-library/svelte");
  stores: typeof import("../lib/stores");
}

let loaded: FreshPage | null = null;

export async function freshPage(commands: Record<string, CommandHandler> = {}): Promise<FreshPage> {
  const fake = installFakeBridge(commands);
  loaded = {
    fake,
    lib: await import("@testing-library/svelte"),
    stores: await import("../lib/stores"),
  };
  return loaded;
}

/** For afterEach: unmounts what the test drew and forgets the fresh load. */
export function leavePage(): void {
  // The document outlives the page: a store whose dialog stayed open would still answer the next
  // test's window events (a crash dialog waits for the window to be shown).
  for (const entry of loaded?.stores.modalStore.stack ?? []) loaded?.stores.modalStore.close(entry.id);
  loaded?.lib.cleanup();
  loaded = null;
  removeFakeBridge();
  vi.resetModules();
}

/** The titles of the toasts shown so far, by kind. */
export function toastTitles(page: FreshPage, kind: string): string[] {
  return page.stores.toastStore.items.filter((toast) => toast.kind === kind).map((toast) => toast.title);
}

// The settings and the game console are drawn over the page and can be open together. The one the
// user opened last lies on top and is the one that Escape closes; dialogs lie above both.
import { modalStore } from "./modal.svelte";

export type OverlayName = "settings" | "console";

class OverlayStore {
  /** The open overlays, the one on top last. */
  order = $state.raw<OverlayName[]>([]);

  raise(name: OverlayName): void {
    this.order = [...this.order.filter((open) => open !== name), name];
  }

  leave(name: OverlayName): void {
    if (this.order.includes(name)) this.order = this.order.filter((open) => open !== name);
  }

  isTop(name: OverlayName): boolean {
    return this.order.at(-1) === name;
  }

  /** Whether `event` is an Escape for the open overlay `name`: none taken yet, no dialog above, on top. */
  takesEscape(name: OverlayName, event: KeyboardEvent): boolean {
    return event.key === "Escape" && !event.defaultPrevented && modalStore.openCount === 0 && this.isTop(name);
  }
}

export const overlayStore = new OverlayStore();

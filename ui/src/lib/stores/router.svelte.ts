import { inAppWindow } from "../bridge";
import { rememberedPlace, rememberPlace } from "./runMemory";

/** The views in the order of the navigation and of the shortcuts Ctrl+1 to Ctrl+8. */
export const navViews = ["home", "profiles", "mods", "servers", "friends", "cosmetics", "shop", "settings"] as const;
export type View = (typeof navViews)[number];

/** The shop is switched off in this build: no view, no navigation entry, no screen. */
export const shopEnabled = false;

const BACK_LIMIT = 30;

export interface Location {
  view: View;
  param: string | null;
}

function isOpenView(value: unknown): value is View {
  return navViews.includes(value as View) && (value !== "shop" || shopEnabled);
}

interface Place extends Location {
  /** The page under the settings, when they are open. */
  base: View;
}

function isPlace(value: unknown): value is Place {
  if (typeof value !== "object" || value === null) return false;
  const { view, param, base } = value as Record<string, unknown>;
  return isOpenView(view) && isOpenView(base) && base !== "settings" && (param === null || typeof param === "string");
}

function initialPlace(): Place {
  if (inAppWindow) {
    // A page loaded again after its process ended comes back where the user was, as a browser's
    // tab does; the run's first page starts at home.
    const kept = rememberedPlace();
    return isPlace(kept) ? kept : { view: "home", param: null, base: "home" };
  }
  // A plain browser during development can open a view directly with ?view=...
  const asked = typeof location === "undefined" ? null : new URLSearchParams(location.search).get("view");
  return { view: isOpenView(asked) ? asked : "home", param: null, base: "home" };
}

class Router {
  view = $state<View>("home");
  param = $state<string | null>(null);
  /** The last view that is not "settings": the page the settings overlay is drawn over. */
  base = $state<View>("home");
  canBack = $state(false);
  canForward = $state(false);

  #back: Location[] = [];
  #forward: Location[] = [];

  constructor() {
    const place = initialPlace();
    if (place.view === "settings") this.#show({ view: place.base, param: null });
    this.#show(place);
  }

  go(view: View, param: string | null = null): void {
    // Views also arrive from outside (the native "app://navigate" event), so check them here.
    if (!isOpenView(view)) return;
    if (view === this.view && param === this.param) return;
    this.#back.push(this.#current());
    if (this.#back.length > BACK_LIMIT) this.#back.shift();
    this.#forward = [];
    this.#show({ view, param });
  }

  back(): void {
    const entry = this.#back.pop();
    if (!entry) return;
    this.#forward.push(this.#current());
    this.#show(entry);
  }

  forward(): void {
    const entry = this.#forward.pop();
    if (!entry) return;
    this.#back.push(this.#current());
    this.#show(entry);
  }

  closeSettings(): void {
    if (this.view === "settings") this.go(this.base);
  }

  #current(): Location {
    return { view: this.view, param: this.param };
  }

  #show(location: Location): void {
    this.view = location.view;
    this.param = location.param;
    if (location.view !== "settings") this.base = location.view;
    this.canBack = this.#back.length > 0;
    this.canForward = this.#forward.length > 0;
    if (inAppWindow) rememberPlace({ view: this.view, param: this.param, base: this.base });
  }
}

export const router = new Router();

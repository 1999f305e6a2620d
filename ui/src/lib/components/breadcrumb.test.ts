import { describe, expect, it } from "vitest";
import { breadcrumbKeys } from "./breadcrumb";
import type { View } from "../stores";

describe("breadcrumbKeys", () => {
  it.each<{ view: View; param: string | null; keys: string[] }>([
    { view: "mods", param: null, keys: ["nav.mods"] },
    { view: "mods", param: "installed", keys: ["nav.mods", "mods.installed_tab"] },
    { view: "mods", param: "updates", keys: ["nav.mods", "mods.updates_tab"] },
    { view: "mods", param: "sodium", keys: ["nav.mods"] },
    { view: "friends", param: "requests", keys: ["nav.friends", "friends.tab_requests"] },
    { view: "friends", param: "installed", keys: ["nav.friends"] },
    { view: "settings", param: null, keys: ["nav.settings"] },
    { view: "settings", param: "about", keys: ["nav.settings", "settings.about"] },
    { view: "settings", param: "toString", keys: ["nav.settings"] },
    { view: "home", param: "requests", keys: ["nav.home"] },
  ])("$view with $param", ({ view, param, keys }) => {
    expect(breadcrumbKeys(view, param)).toEqual(keys);
  });
});

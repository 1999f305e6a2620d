import type { View } from "../stores";

// The sub-pages that earn a second crumb; any other parameter of a view adds nothing.
const SECOND_CRUMBS: Partial<Record<View, Record<string, string>>> = {
  mods: { installed: "mods.installed_tab", updates: "mods.updates_tab" },
  friends: { requests: "friends.tab_requests" },
};

const SETTINGS_SECTIONS = new Set(["account", "minecraft", "security", "general", "launcher", "privacy", "about"]);

/** Text keys of the title bar's breadcrumb for a location: the view, then its sub-page if any. */
export function breadcrumbKeys(view: View, param: string | null): string[] {
  const crumbs = [`nav.${view}`];
  if (param === null) return crumbs;
  if (view === "settings") return SETTINGS_SECTIONS.has(param) ? [...crumbs, `settings.${param}`] : crumbs;
  const second = SECOND_CRUMBS[view]?.[param];
  return second ? [...crumbs, second] : crumbs;
}

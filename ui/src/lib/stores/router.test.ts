import { afterEach, describe, expect, it, vi } from "vitest";
import { installFakeBridge, removeFakeBridge } from "../../test/fakeBridge";

afterEach(() => {
  removeFakeBridge();
  window.history.replaceState({}, "", "/");
  vi.resetModules();
});

async function freshRouter() {
  const { router, navViews } = await import("./router.svelte");
  return { router, navViews, at: () => [router.view, router.param] };
}

describe("router's first view", () => {
  it.each([
    { label: "a plain browser opens the view named in the address", inApp: false, search: "?view=mods", view: "mods", base: "mods" },
    { label: "settings from the address lie over home", inApp: false, search: "?view=settings", view: "settings", base: "home" },
    { label: "an unknown view gives home", inApp: false, search: "?view=attic", view: "home", base: "home" },
    { label: "the switched-off shop gives home", inApp: false, search: "?view=shop", view: "home", base: "home" },
    { label: "the launcher's window always starts at home", inApp: true, search: "?view=mods", view: "home", base: "home" },
  ])("$label", async ({ inApp, search, view, base }) => {
    if (inApp) installFakeBridge();
    window.history.replaceState({}, "", `/${search}`);
    const { router } = await freshRouter();
    expect([router.view, router.base, router.canBack, router.canForward]).toEqual([view, base, false, false]);
  });
});

describe("router after the page is loaded again", () => {
  // The window's session storage outlives the page; a page loaded again reads what the last wrote.
  async function reloaded(visit: (router: Awaited<ReturnType<typeof freshRouter>>["router"]) => void) {
    installFakeBridge();
    visit((await freshRouter()).router);
    vi.resetModules();
    return (await freshRouter()).router;
  }

  it.each([
    { label: "a page with its param", visit: [["mods", "installed"]], place: ["mods", "installed", "mods"] },
    {
      label: "the settings over the page they were opened on",
      visit: [["friends", null], ["settings", "about"]],
      place: ["settings", "about", "friends"],
    },
    { label: "home after going back to it", visit: [["servers", null], ["back"]], place: ["home", null, "home"] },
  ] as const)("comes back to $label", async ({ visit, place }) => {
    const router = await reloaded((first) => {
      for (const [view, param] of visit) {
        if (view === "back") first.back();
        else first.go(view, param);
      }
    });
    expect([router.view, router.param, router.base, router.canBack]).toEqual([...place, false]);
  });

  it.each([
    { label: "not JSON", kept: "{" },
    { label: "an unknown view", kept: JSON.stringify({ view: "attic", param: null, base: "home" }) },
    { label: "the switched-off shop", kept: JSON.stringify({ view: "shop", param: null, base: "shop" }) },
    { label: "the settings as their own base", kept: JSON.stringify({ view: "settings", param: null, base: "settings" }) },
  ])("starts at home when what was kept is $label", async ({ kept }) => {
    installFakeBridge();
    sessionStorage.setItem("vorn.place", kept);
    const { router } = await freshRouter();
    expect([router.view, router.base]).toEqual(["home", "home"]);
  });
});

describe("router", () => {
  it("refuses the shop while it is switched off, and unknown views", async () => {
    const { router, at } = await freshRouter();
    router.go("shop");
    router.go("attic" as "home");
    expect(at()).toEqual(["home", null]);
    expect(router.canBack).toBe(false);
  });

  it("adds no history entry for the current view with the same param", async () => {
    const { router } = await freshRouter();
    router.go("settings", "about");
    router.go("settings", "about");
    router.back();
    expect(router.canBack).toBe(false);
  });

  it("keeps the last 30 views of 31", async () => {
    const { router, at } = await freshRouter();
    const visited: string[] = [];
    for (let n = 1; n <= 31; n += 1) {
      router.go("mods", `m${n}`);
      visited.push(`m${n}`);
    }
    let steps = 0;
    while (router.canBack) {
      router.back();
      steps += 1;
    }
    expect(steps).toBe(30);
    expect(at()).toEqual(["mods", "m1"]);
  });

  it("returns to the same view with back then forward; a new go after back empties the forward stack", async () => {
    const { router, at } = await freshRouter();
    router.go("mods");
    router.go("friends");
    router.back();
    expect([...at(), router.canForward]).toEqual(["mods", null, true]);
    router.forward();
    expect([...at(), router.canForward]).toEqual(["friends", null, false]);
    router.back();
    router.go("servers");
    expect(router.canForward).toBe(false);
    router.forward();
    expect(at()).toEqual(["servers", null]);
  });

  it("draws the settings over the last page and closes back to it without its param", async () => {
    const { router, at } = await freshRouter();
    router.go("mods", "installed");
    router.go("settings", "minecraft");
    expect([router.view, router.base]).toEqual(["settings", "mods"]);
    router.go("settings", "about");
    expect(router.base).toBe("mods");
    router.closeSettings();
    expect(at()).toEqual(["mods", null]);
    router.closeSettings();
    expect(at()).toEqual(["mods", null]);
  });
});

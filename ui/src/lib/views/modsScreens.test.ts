import { afterEach, describe, expect, it, vi } from "vitest";
import type { CommandHandler } from "../../test/fakeBridge";
import { freshPage, leavePage, type FreshPage } from "../../test/freshPage";
import { CREATIVE, installedMod, modPage, modSummary, modUpdate, modVersion, profile, selectProfile, SURVIVAL } from "../../test/mods";

afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
  leavePage();
});

const searches = (page: FreshPage) =>
  page.fake.calls.filter((call) => call.cmd === "mods_search").map((call) => (call.args?.query as { q: string; page: number }));

async function openPage(commands: Record<string, CommandHandler> = {}, param: string | null = null) {
  const page = await freshPage({
    mods_search: () => modPage([], 0),
    mods_installed: () => [],
    mods_updates: () => [],
    ...commands,
  });
  selectProfile(page, SURVIVAL);
  if (param) page.stores.router.go("mods", param);
  const { default: DialogHost } = await import("../components/DialogHost.svelte");
  const { default: ModsPage } = await import("./ModsPage.svelte");
  page.lib.render(DialogHost);
  page.lib.render(ModsPage);
  return page;
}

describe("ModsPage search", () => {
  it("sends one search 220 ms after the last keystroke, with the last text, and shows the catalogue", async () => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    const page = await openPage({}, "installed");
    await vi.waitFor(() => expect(searches(page)).toHaveLength(1));
    const field = page.lib.screen.getByRole("searchbox", { name: "Search mods…" });

    for (const text of ["m", "mi", "min"]) {
      await page.lib.fireEvent.input(field, { target: { value: text } });
      vi.advanceTimersByTime(100);
    }
    vi.advanceTimersByTime(119);
    expect(searches(page)).toHaveLength(1);
    vi.advanceTimersByTime(1);
    await vi.waitFor(() => expect(searches(page)).toHaveLength(2));
    expect(searches(page)[1]!.q).toBe("min");
    // Typing switches to the catalogue, which invites to search again with another text.
    expect(await page.lib.screen.findByText("No mods found")).toBeTruthy();
  });

  it.each([
    {
      label: "an empty catalogue invites to drop a package",
      query: "",
      category: null,
      answer: () => modPage([], 0),
      shown: ["No mods yet", "The mod library opens soon. You can already drop a .vornm file here to install one."],
    },
    {
      label: "a search in a category without results suggests another one",
      query: "",
      category: "hud",
      answer: () => modPage([], 0),
      shown: ["No mods found", "Try another search or category."],
    },
    {
      label: "a failed search shows why with a retry",
      query: "map",
      category: null,
      answer: () => {
        throw { kind: "network", message: "The service cannot be reached" };
      },
      shown: ["Mods could not be loaded", "The service cannot be reached", "Retry"],
    },
  ])("browse tab: $label", async ({ query, category, answer, shown }) => {
    const page = await freshPage({ mods_search: answer, mods_installed: () => [], mods_updates: () => [] });
    selectProfile(page, SURVIVAL);
    page.stores.modsStore.query = query;
    page.stores.modsStore.category = category as never;
    const { default: ModsPage } = await import("./ModsPage.svelte");
    page.lib.render(ModsPage);
    for (const text of shown) expect(await page.lib.screen.findByText(text)).toBeTruthy();
  });

  it("loads the next page when the end of the list comes near, and says when everything is shown", async () => {
    const observed: { callback: IntersectionObserverCallback }[] = [];
    vi.stubGlobal(
      "IntersectionObserver",
      class {
        constructor(callback: IntersectionObserverCallback) {
          observed.push({ callback });
        }
        observe() {}
        disconnect() {}
      },
    );
    const page = await openPage({
      mods_search: (args) =>
        (args?.query as { page: number }).page === 1 ? modPage(["a", "b"], 3) : modPage(["b", "c"], 3, 2),
    });
    await vi.waitFor(() => expect(page.lib.screen.getAllByRole("article")).toHaveLength(2));
    const near = [{ isIntersecting: true }] as IntersectionObserverEntry[];
    observed.at(-1)!.callback(near, {} as IntersectionObserver);

    expect(await page.lib.screen.findByText("That’s everything")).toBeTruthy();
    expect(searches(page).map((query) => query.page)).toEqual([1, 2]);
    expect(page.lib.screen.getAllByRole("article").map((card) => card.dataset["modCard"])).toEqual(["a", "b", "c"]);
  });

  it("searches again with the chosen category and clears it on a second click", async () => {
    const page = await openPage();
    const chip = await page.lib.screen.findByRole("button", { name: "Quality of life" });
    await page.lib.fireEvent.click(chip);
    await page.lib.fireEvent.click(chip);
    await vi.waitFor(() => expect(searches(page)).toHaveLength(3));
    expect(page.fake.calls.filter((call) => call.cmd === "mods_search").map((call) => (call.args?.query as { category: unknown }).category)).toEqual([null, "qol", null]);
  });
});

describe("ModCard", () => {
  it.each([
    { label: "not installed", installed: [], updates: [], button: "Install", command: "mod_install" },
    { label: "installed", installed: [installedMod("map")], updates: [], button: "Installed", command: "mod_remove" },
    {
      label: "installed with an update",
      installed: [installedMod("map")],
      updates: [modUpdate("map")],
      button: "Update",
      command: "mod_update",
    },
  ])("offers the action of a mod $label", async ({ installed, updates, button, command }) => {
    const page = await openPage({
      mods_search: () => modPage(["map"], 1),
      mods_installed: () => installed,
      mods_updates: () => updates,
      mod_install: () => ({ installed: [] }),
      mod_remove: () => [],
      mod_update: () => ({ installed: [] }),
    });
    const card = await page.lib.screen.findByRole("article");
    const action = await vi.waitFor(() => page.lib.within(card).getByRole("button", { name: button }));
    await page.lib.fireEvent.click(action);
    await vi.waitFor(() => expect(page.fake.calls.map((call) => call.cmd)).toContain(command));
  });
});

describe("ModsPage tabs", () => {
  it("opens on the tab the router names and lists the update rows with their versions", async () => {
    const page = await openPage({ mods_updates: () => [modUpdate("map", { name: "Mini Map", current: "1.0", latest: "1.2" })] }, "updates");
    expect(await page.lib.screen.findByText("Mini Map")).toBeTruthy();
    expect(page.lib.screen.getByText("1.0 → 1.2")).toBeTruthy();
    expect(page.lib.screen.getByRole("button", { name: "Update all" })).toBeTruthy();
  });

  it("shows the installed mods with their badges; a local package opens no catalogue page", async () => {
    const page = await openPage(
      { mods_installed: () => [installedMod("lib", { dependency: true }), installedMod("own", { slug: null, source: "local" })] },
      "installed",
    );
    const lib = await vi.waitFor(() => page.lib.screen.getByText("Lib").closest("li")!);
    expect(page.lib.within(lib).getByText("Dependency")).toBeTruthy();
    const own = page.lib.screen.getByText("Own").closest("li")!;
    expect(page.lib.within(own).getByText("Local")).toBeTruthy();
    // A local package has no catalogue page to open.
    expect(page.lib.within(own).getAllByRole("button").map((button) => button.textContent?.trim())).toEqual(["Remove"]);
  });

  it("says in words why a refused mods folder has no list, claims no count, offers no drop, and checks again on request", async () => {
    const folder = "/home/player/.local/share/com.vornclient.launcher/instances/p-survival/mods";
    const refusal = `Other users can change ${folder}/helper-2.1.vornm (it belongs to ux8other) - move it out of ${folder} (a new name inside that folder is not enough)`;
    let refused = true;
    expect(SURVIVAL.mod_count).toBe(0);
    const page = await openPage(
      {
        mods_installed: () => {
          if (refused) throw { kind: "invalid", message: refusal };
          return [installedMod("helper")];
        },
      },
      "installed",
    );
    const { screen } = page.lib;
    const shown = await screen.findByRole("alert");
    expect(page.lib.within(shown).getByText("This profile’s mods folder can’t be used")).toBeTruthy();
    // The path is one long word: it may break anywhere rather than run out of the screen.
    expect(page.lib.within(shown).getByText(refusal).className).toContain("wrap-anywhere");
    expect(screen.queryByText("No mods in this profile")).toBeNull();
    const picker = screen.getByRole("button", { name: /^Survival/ });
    expect(picker.textContent).toContain("Modded · mods folder can’t be used");
    expect(picker.textContent).not.toContain("0 mods");
    // The Launchpad card and the Versions panel read the profile's count: listed as 0 before the
    // folder was refused, it is now no count, as this screen says.
    const countOnTheCards = () => page.stores.profilesStore.byId(SURVIVAL.id)?.mod_count;
    expect(countOnTheCards()).toBeNull();
    expect(page.stores.toastStore.items).toEqual([]);
    const dropTip = () => screen.queryByText(/^Tip: drop \.vornm files/);
    expect(dropTip()).toBeNull();

    refused = false;
    await page.lib.fireEvent.click(page.lib.within(shown).getByRole("button", { name: "Check again" }));
    expect(await screen.findByText("Helper")).toBeTruthy();
    expect(screen.queryByRole("alert")).toBeNull();
    expect(dropTip()).toBeTruthy();
    expect(picker.textContent).toContain("Modded · 1 mods");
    expect(countOnTheCards()).toBe(1);
  });

  it("shows the refusal on the Updates tab too, never that a refused folder is up to date", async () => {
    const refusal = "Other users can change /games/p-survival/mods/x.vornm (everyone may write to it) - move it out of /games/p-survival/mods";
    const refuse = () => {
      throw { kind: "invalid", message: refusal };
    };
    const page = await openPage({ mods_installed: refuse, mods_updates: refuse }, "updates");
    const shown = await page.lib.screen.findByRole("alert");
    expect(page.lib.within(shown).getByText(refusal)).toBeTruthy();
    expect(page.lib.screen.queryByText("Everything is up to date")).toBeNull();
  });

  it("warns when the target runs Vanilla and has mods", async () => {
    const page = await freshPage({ mods_search: () => modPage([], 0), mods_installed: () => [installedMod("a")], mods_updates: () => [] });
    selectProfile(page, profile("v", "Plain", { build_variant: "vanilla" }));
    const { default: ModsPage } = await import("./ModsPage.svelte");
    page.lib.render(ModsPage);
    expect(await page.lib.screen.findByText(/Switch it to Modded/)).toBeTruthy();
    expect(page.lib.screen.getByText("Vanilla · 1 mods")).toBeTruthy();
  });
});

describe("ModsPage target profile", () => {
  it("offers every profile with its pinned version, and reads the mods of the one picked", async () => {
    const page = await freshPage({
      mods_search: () => modPage([], 0),
      mods_installed: (args) => (args?.["profile_id"] === CREATIVE.id ? [installedMod("a"), installedMod("b")] : []),
      mods_updates: () => [],
    });
    selectProfile(page, SURVIVAL, [CREATIVE]);
    const { default: ModsPage } = await import("./ModsPage.svelte");
    page.lib.render(ModsPage);

    const picker = await page.lib.screen.findByRole("button", { name: /^Survival/ });
    expect(picker.textContent).toContain("Modded · 0 mods");
    await page.lib.fireEvent.click(picker);
    const entries = page.lib.screen.getAllByRole("menuitem").map((entry) => entry.textContent?.replace(/\s+/g, " ").trim());
    expect(entries).toEqual(["Survival Latest", "Creative 1.21.4"]);
    await page.lib.fireEvent.click(page.lib.screen.getByRole("menuitem", { name: /Creative/ }));

    expect(page.stores.modsStore.profileId).toBe(CREATIVE.id);
    expect(await page.lib.screen.findByText("Vanilla · 2 mods")).toBeTruthy();
    expect(page.lib.screen.getByText(/Switch it to Modded/)).toBeTruthy();
  });
});

describe("ModDetailDialog", () => {
  async function openDialog(commands: Record<string, CommandHandler>) {
    const page = await freshPage({ mods_installed: () => [], ...commands });
    selectProfile(page, SURVIVAL);
    const { default: DialogHost } = await import("../components/DialogHost.svelte");
    const { default: ModDetailDialog } = await import("./ModDetailDialog.svelte");
    page.lib.render(DialogHost);
    void page.stores.modalStore.open(ModDetailDialog, { slug: "map", summary: modSummary("map") });
    const dialog = await page.lib.screen.findByRole("dialog");
    return { page, within: page.lib.within(dialog) };
  }

  it("lists the mods the first version needs, without the game and the client", async () => {
    const { within } = await openDialog({
      mod_detail: () => ({ ...modSummary("map"), description_markdown: "# Map", license: null, source_url: null, issues_url: null, gallery: [] }),
      mod_versions: () => [
        modVersion("2.0", {
          metadata: {
            id: "map",
            version: "2.0",
            name: null,
            depends: { minecraft: ">=1.21", java: ">=21", lib: ["^1", "^2"], vorn: "*" },
            breaks: {},
            provides: [],
          },
        }),
        modVersion("1.0", { metadata: { id: "map", version: "1.0", name: null, depends: { other: "1" }, breaks: {}, provides: [] } }),
      ],
    });
    expect(await within.findByText("java >=21, lib ^1 | ^2")).toBeTruthy();
    expect(within.getByText("Missing dependencies are installed automatically.")).toBeTruthy();
    expect(within.getByRole("button", { name: "Install into Survival" })).toBeTruthy();
  });

  it("marks every channel but release, shows a failed description and installs a chosen version", async () => {
    const { page, within } = await openDialog({
      mod_detail: () => {
        throw { kind: "not_found", message: "That mod does not exist" };
      },
      mod_versions: () => [modVersion("3.0", { channel: "beta" }), modVersion("2.0", { channel: "" }), modVersion("1.0")],
      mod_install: () => ({ installed: [] }),
    });
    expect(await within.findByText("That mod does not exist")).toBeTruthy();
    await page.lib.fireEvent.click(within.getByRole("tab", { name: "Versions (3)" }));
    const badges = (version: string) =>
      [...document.querySelectorAll(`[data-mod-version="${version}"] [data-channel-badge]`)].map((badge) => badge.textContent?.trim());
    expect([badges("3.0"), badges("2.0"), badges("1.0")]).toEqual([["beta"], [""], []]);

    const row = document.querySelector<HTMLElement>('[data-mod-version="2.0"]')!;
    await page.lib.fireEvent.click(page.lib.within(row).getByRole("button", { name: "Install" }));
    await vi.waitFor(() =>
      expect(page.fake.calls.find((call) => call.cmd === "mod_install")?.args).toEqual({ profile_id: SURVIVAL.id, slug: "map", version: "2.0" }),
    );
  });
});

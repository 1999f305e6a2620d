import { afterEach, describe, expect, it, vi } from "vitest";
import { settle, type CommandHandler } from "../../test/fakeBridge";
import { freshPage, leavePage, toastTitles, type FreshPage } from "../../test/freshPage";
import { CREATIVE, installedMod, modPage, modUpdate, selectProfile, SURVIVAL } from "../../test/mods";

afterEach(leavePage);

async function start(commands: Record<string, CommandHandler> = {}, profile = SURVIVAL) {
  const page = await freshPage({
    mods_installed: () => [],
    mods_updates: () => [],
    ...commands,
  });
  selectProfile(page, profile);
  return page;
}

const callsOf = (page: FreshPage, cmd: string) => page.fake.calls.filter((call) => call.cmd === cmd).map((call) => call.args);

/** A command whose answers the test hands out one by one, in the order of the calls. */
function heldCommand() {
  const pending: { resolve: (value: unknown) => void; reject: (reason: unknown) => void }[] = [];
  const handler: CommandHandler = () => new Promise((resolve, reject) => pending.push({ resolve, reject }));
  /** Resolves once that many calls are waiting for their answer. */
  const waiting = (count: number) => vi.waitFor(() => expect(pending).toHaveLength(count));
  return { handler, pending, waiting };
}

/** Answers the confirmation the store opens, once it is open. */
async function answerConfirmation(page: FreshPage, answer: boolean) {
  const modal = page.stores.modalStore;
  await vi.waitFor(() => expect(modal.stack).toHaveLength(1));
  const entry = modal.stack[0]!;
  modal.close(entry.id, answer);
  return entry.props;
}

describe("modsStore.search", () => {
  it("asks for the first page of the query, category and order, and replaces what was shown", async () => {
    const page = await start({ mods_search: () => modPage(["map", "hud"], 42) });
    const store = page.stores.modsStore;
    store.results = modPage(["old"], 1).items;
    store.query = "mini";
    store.category = "map";
    store.sort = "downloads";

    await store.search();

    expect(callsOf(page, "mods_search")).toEqual([
      { query: { q: "mini", category: "map", sort: "downloads", page: 1, per_page: 20 } },
    ]);
    expect(store.results.map((mod) => mod.slug)).toEqual(["map", "hud"]);
    expect(store.total).toBe(42);
    expect(store.hasMore).toBe(true);
    expect(store.loading).toBe(false);
  });

  it("drops the answer and the failure of a search that a newer one overtook", async () => {
    const search = heldCommand();
    const page = await start({ mods_search: search.handler });
    const store = page.stores.modsStore;

    const first = store.search();
    const second = store.search();
    await search.waiting(2);
    search.pending[1]!.resolve(modPage(["newest"], 1));
    await second;
    expect(store.loading).toBe(false);
    search.pending[0]!.reject({ kind: "network", message: "Offline" });
    await first;

    expect(store.results.map((mod) => mod.slug)).toEqual(["newest"]);
    expect(store.error).toBeNull();
    expect(store.loading).toBe(false);
  });

  it("keeps loading while the newest search runs, even when an older one ends first", async () => {
    const search = heldCommand();
    const page = await start({ mods_search: search.handler });
    const store = page.stores.modsStore;

    const first = store.search();
    void store.search();
    await search.waiting(2);
    search.pending[0]!.resolve(modPage(["stale"], 1));
    await first;

    expect(store.loading).toBe(true);
    expect(store.results).toEqual([]);
  });

  it("reports its failure in error and runs once through ensureSearched", async () => {
    const page = await start({
      mods_search: () => {
        throw { kind: "network", message: "The service cannot be reached" };
      },
    });
    const store = page.stores.modsStore;
    await store.ensureSearched();
    await store.ensureSearched();
    expect(store.error).toBe("The service cannot be reached");
    expect(callsOf(page, "mods_search")).toHaveLength(1);
  });

  it("shows a slug only once when the service repeats it within a page", async () => {
    const page = await start({ mods_search: () => modPage(["map", "map", "hud"], 3) });
    await page.stores.modsStore.search();
    expect(page.stores.modsStore.results.map((mod) => mod.slug)).toEqual(["map", "hud"]);
  });
});

describe("modsStore.more", () => {
  it("appends the next page without the slugs already shown and takes its page and total", async () => {
    const page = await start({
      mods_search: (args) => {
        const query = (args as { query: { page: number } }).query;
        return query.page === 1 ? modPage(["a", "b"], 5) : modPage(["b", "c", "d"], 6, 2);
      },
    });
    const store = page.stores.modsStore;
    await store.search();
    await store.more();

    expect(callsOf(page, "mods_search").map((args) => (args as { query: { page: number } }).query.page)).toEqual([1, 2]);
    expect(store.results.map((mod) => mod.slug)).toEqual(["a", "b", "c", "d"]);
    expect(store.page).toBe(2);
    expect(store.total).toBe(6);
  });

  it.each([
    { label: "everything is shown", total: 2, loading: false },
    { label: "a search is still loading", total: 9, loading: true },
  ])("asks for nothing when $label", async ({ total, loading }) => {
    const page = await start({ mods_search: () => modPage(["a", "b"], total) });
    const store = page.stores.modsStore;
    await store.search();
    store.loading = loading;
    await store.more();
    expect(callsOf(page, "mods_search")).toHaveLength(1);
  });

  it("drops a further page when a new search started meanwhile", async () => {
    const search = heldCommand();
    const page = await start({ mods_search: search.handler });
    const store = page.stores.modsStore;
    const first = store.search();
    await search.waiting(1);
    search.pending[0]!.resolve(modPage(["a"], 5));
    await first;

    const further = store.more();
    await search.waiting(2);
    const fresh = store.search();
    await search.waiting(3);
    search.pending[1]!.resolve(modPage(["old-page-2"], 5, 2));
    await further;
    search.pending[2]!.resolve(modPage(["x"], 1));
    await fresh;

    expect(store.results.map((mod) => mod.slug)).toEqual(["x"]);
    expect(store.page).toBe(1);
  });

  it("keeps the shown entries and notes the error when a further page fails", async () => {
    let calls = 0;
    const page = await start({
      mods_search: () => {
        calls += 1;
        if (calls === 1) return modPage(["a"], 5);
        throw { kind: "network", message: "Offline" };
      },
    });
    const store = page.stores.modsStore;
    await store.search();
    await store.more();
    expect(store.results.map((mod) => mod.slug)).toEqual(["a"]);
    expect(store.error).toBe("Offline");
    expect(store.loading).toBe(false);
  });
});

describe("modsStore.remove", () => {
  const conflict = { kind: "conflict", message: "`lib` is needed by `a`, `b`" };

  function removal(removed: string[]) {
    return (args: Record<string, unknown> | undefined) => {
      if (args?.["force"] !== true) throw conflict;
      return removed;
    };
  }

  it("asks before removing a mod others need and sends the removal with force when confirmed", async () => {
    let installed = [installedMod("lib"), installedMod("a")];
    const page = await start({
      mods_installed: () => installed,
      mods_updates: () => [modUpdate("lib"), modUpdate("a")],
      mod_remove: (args) => {
        const names = removal(["Lib", "Helper"])(args);
        installed = [installedMod("a")];
        return names;
      },
    });
    const store = page.stores.modsStore;
    store.loadInstalled();
    await store.checkUpdates();
    page.stores.modalStore.registerConfirmDialog((() => {}) as never);

    const removing = store.remove(installedMod("lib"));
    await vi.waitFor(() => expect(store.isBusy("lib")).toBe(true));
    const asked = await answerConfirmation(page, true);
    await removing;

    expect(asked).toMatchObject({
      title: "Other mods need this one",
      body: "`lib` is needed by `a`, `b`. Removing it will stop them from loading.",
      confirm: "Remove anyway",
      danger: true,
    });
    expect(callsOf(page, "mod_remove")).toEqual([
      { profile_id: "p-survival", id: "lib", force: false },
      { profile_id: "p-survival", id: "lib", force: true },
    ]);
    const toast = page.stores.toastStore.items.at(-1)!;
    expect([toast.kind, toast.title, toast.body]).toEqual(["success", "Removed", "Lib, Helper"]);
    expect(store.updates.map((row) => row.id)).toEqual(["a"]);
    expect(store.installed.map((mod) => mod.id)).toEqual(["a"]);
    expect(store.isBusy("lib")).toBe(false);
  });

  it("ends silently when the user keeps the mod", async () => {
    const page = await start({ mod_remove: removal([]) });
    page.stores.modalStore.registerConfirmDialog((() => {}) as never);
    const removing = page.stores.modsStore.remove(installedMod("lib"));
    await answerConfirmation(page, false);
    await removing;

    expect(callsOf(page, "mod_remove")).toHaveLength(1);
    expect(page.stores.toastStore.items).toEqual([]);
    expect(page.stores.modsStore.isBusy("lib")).toBe(false);
  });

  it("shows any other refusal as an error toast without asking", async () => {
    const page = await start({
      mod_remove: () => {
        throw { kind: "io", message: "File error: busy" };
      },
    });
    await page.stores.modsStore.remove(installedMod("lib"));
    expect(page.stores.modalStore.stack).toEqual([]);
    expect(toastTitles(page, "error")).toEqual(["File error: busy"]);
  });
});

describe("modsStore install, update and import", () => {
  it("installs into the target, names every installed mod and reloads the list", async () => {
    const page = await start({
      mod_install: () => ({ installed: [installedMod("minimap"), installedMod("lib", { name: "Lib Core" })] }),
      mods_installed: () => [installedMod("minimap")],
    });
    const store = page.stores.modsStore;
    const installing = store.install("minimap");
    expect(store.isBusy("minimap")).toBe(true);
    await installing;

    expect(callsOf(page, "mod_install")).toEqual([{ profile_id: "p-survival", slug: "minimap", version: null }]);
    const toast = page.stores.toastStore.items.at(-1)!;
    expect([toast.title, toast.body]).toEqual(["Installed into Survival", "Minimap, Lib Core"]);
    expect(store.installedFor("minimap")?.id).toBe("minimap");
    expect(store.isBusy("minimap")).toBe(false);
  });

  it.each([
    { label: "install", run: (store: FreshPage["stores"]["modsStore"]) => store.install("x", "2.0"), title: "Mod installation failed" },
    { label: "update", run: (store: FreshPage["stores"]["modsStore"]) => store.update(modUpdate("x")), title: "Update failed" },
  ])("titles a failed $label and shows the native message", async ({ run, title }) => {
    const refuse = () => {
      throw { kind: "conflict", message: "`x` breaks `y`" };
    };
    const page = await start({ mod_install: refuse, mod_update: refuse });
    await run(page.stores.modsStore);
    const toast = page.stores.toastStore.items.at(-1)!;
    expect([toast.kind, toast.title, toast.body]).toEqual(["error", title, "`x` breaks `y`"]);
  });

  it("updates every row one after the other with its slug, dropping each row it updated", async () => {
    const order: string[] = [];
    const page = await start({
      mods_updates: () => [modUpdate("a", { slug: "a-slug" }), modUpdate("b"), modUpdate("c")],
      mod_update: async (args) => {
        order.push(`start ${String(args?.["slug"])}`);
        await settle();
        order.push(`end ${String(args?.["slug"])}`);
        if (args?.["slug"] === "b") throw { kind: "network", message: "Offline" };
        return { installed: [] };
      },
    });
    const store = page.stores.modsStore;
    await store.checkUpdates();
    await store.updateAll();

    expect(order).toEqual(["start a-slug", "end a-slug", "start b", "end b", "start c", "end c"]);
    expect(store.updates.map((row) => row.id)).toEqual(["b"]);
  });

  it("imports each path in order, goes on after a failure and reloads the list once at the end", async () => {
    const page = await start({
      mod_import: (args) => {
        if (String(args?.["path"]).includes("broken")) throw { kind: "invalid", message: "not a valid package: no manifest" };
        return installedMod("fast", { name: "Fast Render" });
      },
    });
    await page.stores.modsStore.importFiles(["/d/broken.vornm", "/d/fast.VORNM"]);

    expect(callsOf(page, "mod_import")).toEqual([
      { profile_id: "p-survival", path: "/d/broken.vornm" },
      { profile_id: "p-survival", path: "/d/fast.VORNM" },
    ]);
    expect(page.stores.toastStore.items.map((toast) => [toast.kind, toast.title, toast.body])).toEqual([
      ["error", "That package could not be added", "not a valid package: no manifest"],
      ["success", "Fast Render added to Survival", null],
    ]);
    expect(callsOf(page, "mods_installed")).toHaveLength(1);
  });

  it("does nothing without a target profile", async () => {
    const page = await start({}, null as never);
    const store = page.stores.modsStore;
    await Promise.all([
      store.install("a"),
      store.remove(installedMod("a")),
      store.update(modUpdate("a")),
      store.importFiles(["/d/a.vornm"]),
      store.loadInstalled(),
      store.checkUpdates(),
    ]);
    expect(page.fake.calls).toEqual([]);
  });
});

describe("modsStore's lists of the target profile", () => {
  it("empties the updates silently when the check fails", async () => {
    let fail = false;
    const page = await start({
      mods_updates: () => {
        if (fail) throw { kind: "network", message: "Offline" };
        return [modUpdate("a")];
      },
    });
    const store = page.stores.modsStore;
    await store.checkUpdates();
    fail = true;
    await store.checkUpdates();
    expect(store.updates).toEqual([]);
    expect(page.stores.toastStore.items).toEqual([]);
  });

  it("never shows one profile's mods under another when the other's list cannot be read", async () => {
    const page = await start({
      mods_installed: (args) => {
        if (args?.["profile_id"] === CREATIVE.id) throw { kind: "io", message: "File error: denied" };
        return [installedMod("a")];
      },
    });
    const store = page.stores.modsStore;
    await store.loadInstalled();
    selectProfile(page, CREATIVE);
    await store.loadInstalled();
    expect(store.installed).toEqual([]);
    expect(store.installedError).toBe("File error: denied");
    // Back on a profile whose list reads, its list shows and nothing of the refusal stays.
    selectProfile(page, SURVIVAL);
    await store.loadInstalled();
    expect(store.installed.map((mod) => mod.id)).toEqual(["a"]);
    expect(store.installedError).toBeNull();
    expect(toastTitles(page, "error")).toEqual([]);
  });

  it("drops an installed list that arrives after the target changed", async () => {
    const listing = heldCommand();
    const page = await start({ mods_installed: listing.handler });
    const store = page.stores.modsStore;
    const old = store.loadInstalled();
    await listing.waiting(1);
    selectProfile(page, CREATIVE);
    const current = store.loadInstalled();
    await listing.waiting(2);
    listing.pending[1]!.resolve([installedMod("creative-mod")]);
    await current;
    listing.pending[0]!.resolve([installedMod("survival-mod")]);
    await old;
    expect(store.installed.map((mod) => mod.id)).toEqual(["creative-mod"]);
  });

  it("reloads the target's mods on a change event for it, and the profiles on every change", async () => {
    const page = await start();
    const reload = vi.spyOn(page.stores.profilesStore, "load").mockResolvedValue();
    await page.stores.modsStore.init();

    page.fake.emit("mods://changed", "p-other");
    page.fake.emit("mods://changed", SURVIVAL.id);
    await vi.waitFor(() => expect(reload).toHaveBeenCalledTimes(2));
    await vi.waitFor(() => expect(callsOf(page, "mods_installed")).toEqual([{ profile_id: SURVIVAL.id }]));
  });

  it("counts the update rows in the notifications", async () => {
    const page = await start({ mods_updates: () => [modUpdate("a"), modUpdate("b")] });
    // The page root connects the bell's sources this way.
    page.stores.notificationsStore.connect({
      invites: () => [],
      incomingRequests: () => [],
      modUpdateCount: () => page.stores.modsStore.updates.length,
    });
    await page.stores.modsStore.init();
    await page.stores.modsStore.checkUpdates();
    expect(page.stores.notificationsStore.items).toContainEqual({ kind: "mod_updates", key: "mods:2", count: 2 });
  });
});

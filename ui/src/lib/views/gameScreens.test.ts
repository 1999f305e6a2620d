// The profile editor, the play panel, the version picker, the console, the crash dialog and the
// servers page, drawn behind the fake bridge.
import { afterEach, beforeAll, describe, expect, it, onTestFinished, vi } from "vitest";
import { installFakeBridge, removeFakeBridge, settle, type CommandHandler } from "../../test/fakeBridge";
import { appInfo, defaultSettings, mcAccount, profile } from "../../test/fixtures";
import { freshPage, leavePage, toastTitles, type FreshPage } from "../../test/freshPage";
import { laidOutConsole, ROW_PX, sizedList, VIEW_PX } from "../../test/consoleLayout";
import { friend } from "../../test/social";
import type { Profile } from "../bridge";

// The screens compile once here, so no single test pays for it against its own time limit.
beforeAll(async () => {
  installFakeBridge();
  await Promise.all([
    import("./ProfileEditor.svelte"),
    import("./PlayPanel.svelte"),
    import("./GameConsole.svelte"),
    import("./ServersPage.svelte"),
    import("../components/DialogHost.svelte"),
  ]);
  removeFakeBridge();
  vi.resetModules();
}, 120_000);

afterEach(() => {
  localStorage.clear();
  leavePage();
});

const DEFAULT = profile({ id: "default", name: "Vorn Client" });
const PVP = profile({ id: "pvp", name: "PvP", minecraft_version: "25.9", mod_count: 2, env: { A: "1" } });

async function start(commands: Record<string, CommandHandler> = {}, list: Profile[] = [DEFAULT, PVP]) {
  let profiles = list;
  const page = await freshPage({
    app_info: () => appInfo(),
    settings_get: () => defaultSettings({ selected_profile: "pvp" }),
    mc_accounts: () => [mcAccount()],
    profiles_list: () => profiles,
    games_running: () => [],
    channel_info: () => {
      throw { kind: "network", message: "offline" };
    },
    game_versions: () => [{ minecraft_version: "26.3", version: "1.4.0", download_size: 10, installed_version: null }],
    profile_create: (args) => {
      const created = { ...profile({ id: "new" }), ...(args?.input as object) } as Profile;
      profiles = [...profiles, created];
      return created;
    },
    profile_select: (args) => defaultSettings({ selected_profile: String(args?.id) }),
    profile_update: (args) => ({ ...profiles.find((p) => p.id === args?.id), ...(args?.input as object) }),
    ...commands,
  });
  await Promise.all([page.stores.appStore.load(), page.stores.settingsStore.load()]);
  await Promise.all([page.stores.mcAccountsStore.init(), page.stores.profilesStore.load(), page.stores.gameStore.init()]);
  const { default: DialogHost } = await import("../components/DialogHost.svelte");
  page.lib.render(DialogHost);
  return page;
}

const calls = (page: FreshPage, cmd: string) => page.fake.calls.filter((call) => call.cmd === cmd).map((c) => c.args);

async function openEditor(page: FreshPage, props: Record<string, unknown> = {}) {
  const { default: ProfileEditor } = await import("./ProfileEditor.svelte");
  const closed = page.stores.modalStore.open(ProfileEditor, props);
  await vi.waitFor(() => page.lib.screen.getByRole("dialog"));
  // Wrapped, so awaiting the opening does not wait for the closing.
  return { closed };
}

describe("ProfileEditor", () => {
  it("creates a trimmed profile, selects it and closes", async () => {
    const page = await start();
    const { closed } = await openEditor(page);
    const { screen, fireEvent } = page.lib;
    expect((screen.getByLabelText("Name") as HTMLInputElement).maxLength).toBe(48);
    const create = screen.getByRole("button", { name: "Create profile" }) as HTMLButtonElement;
    expect(create.disabled).toBe(true);
    await fireEvent.input(screen.getByLabelText("Name"), { target: { value: "  PvP  " } });
    await fireEvent.click(create);
    const result = (await closed) as Profile;
    expect(result.name).toBe("PvP");
    expect((calls(page, "profile_create")[0]!.input as { name: string }).name).toBe("PvP");
    expect(calls(page, "profile_select")).toEqual([{ id: "new" }]);
    expect(page.stores.profilesStore.selected?.id).toBe("new");
    expect(page.lib.screen.queryByRole("dialog")).toBeNull();
  });

  // jsdom scrolls nothing; the calls show what the editor brought into view.
  function watchScrolls() {
    const scrolled = vi.fn();
    Object.defineProperty(Element.prototype, "scrollIntoView", { value: scrolled, configurable: true, writable: true });
    onTestFinished(() => {
      delete (Element.prototype as Partial<Element>).scrollIntoView;
    });
    return scrolled;
  }

  it.each([
    { label: "memory below the launcher's bound", field: "Memory limit (MB)", text: "12", sent: { memory_mb: 12 }, fixed: "4096", answer: "Memory must be between 512 MB and 64 GB" },
    { label: "a width above it", field: "Width", text: "9000", sent: { width: 9000 }, fixed: "1920", answer: "Resolution out of range" },
    { label: "a height below it", field: "Height", text: "100", sent: { height: 100 }, fixed: "", answer: "Resolution out of range" },
  ])("sends $label, then marks, shows and focuses the field the launcher's answer is about", async ({ field, text, sent, fixed, answer }) => {
    const scrolled = watchScrolls();
    let refusals = 0;
    const page = await start({
      profile_update: (args) => {
        if (refusals++ === 0) throw { kind: "invalid", message: answer };
        return { ...PVP, ...(args?.input as object) };
      },
    });
    await openEditor(page, { profile: PVP });
    const { screen, fireEvent } = page.lib;
    const input = screen.getByLabelText(field);
    await fireEvent.input(input, { target: { value: text } });
    await fireEvent.click(screen.getByRole("button", { name: "Save" }));

    await vi.waitFor(() => expect(document.activeElement).toBe(input));
    expect(calls(page, "profile_update").map((args) => args!.input)).toEqual([expect.objectContaining(sent)]);
    expect(scrolled.mock.contexts).toEqual([input]);
    expect(input.getAttribute("aria-invalid")).toBe("true");
    expect(document.getElementById(input.getAttribute("aria-describedby")!)?.textContent).toBe(answer);
    // Only the field that was changed: the other side of the resolution stays as it was.
    expect(screen.getByRole("dialog").querySelectorAll("[aria-invalid='true']")).toHaveLength(1);
    expect(screen.queryByRole("alert")).toBeNull();

    // The mark goes with the correction, and the corrected form is sent.
    await fireEvent.input(input, { target: { value: fixed } });
    expect(input.getAttribute("aria-invalid")).toBeNull();
    await fireEvent.click(screen.getByRole("button", { name: "Save" }));
    await vi.waitFor(() => expect(calls(page, "profile_update")).toHaveLength(2));
  });

  it("refuses a malformed environment line before sending, and marks, shows and focuses that field", async () => {
    const scrolled = watchScrolls();
    const page = await start();
    await openEditor(page, { profile: PVP });
    const { screen, fireEvent } = page.lib;
    const input = screen.getByLabelText("Environment variables (one KEY=value per line)");
    await fireEvent.input(input, { target: { value: "A=1\n=oops" } });
    await fireEvent.click(screen.getByRole("button", { name: "Save" }));

    await vi.waitFor(() => expect(document.activeElement).toBe(input));
    expect(scrolled.mock.contexts).toEqual([input]);
    expect(input.getAttribute("aria-invalid")).toBe("true");
    expect(document.getElementById(input.getAttribute("aria-describedby")!)?.textContent).toBe(
      "Each environment line must look like KEY=value",
    );
    expect(calls(page, "profile_update")).toEqual([]);

    await fireEvent.input(input, { target: { value: "A=1" } });
    expect(input.getAttribute("aria-invalid")).toBeNull();
    await fireEvent.click(screen.getByRole("button", { name: "Save" }));
    await vi.waitFor(() => expect(calls(page, "profile_update")).toHaveLength(1));
  });

  it.each([
    { label: "a game folder it refuses", field: null, text: "", message: "Game directory must be an absolute path" },
    {
      label: "a height in pieces, sent as typed",
      field: "Height",
      text: "720.5",
      message: "invalid args `input` for command `profile_update`: invalid type: floating point `720.5`, expected u32",
    },
  ])("keeps the dialog open with the launcher's message about $label, and brings it into view", async ({ field, text, message }) => {
    const scrolled = watchScrolls();
    const page = await start({
      profile_update: () => {
        throw { kind: "invalid", message };
      },
    });
    await openEditor(page, { profile: PVP });
    if (field) await page.lib.fireEvent.input(page.lib.screen.getByLabelText(field), { target: { value: text } });
    await page.lib.fireEvent.click(page.lib.screen.getByRole("button", { name: "Save" }));
    const alert = await vi.waitFor(() => page.lib.screen.getByRole("alert"));
    expect(alert.textContent).toBe(message);
    await vi.waitFor(() => expect(scrolled.mock.contexts).toEqual([alert]));
    expect(calls(page, "profile_update")).toHaveLength(1);
    expect(page.lib.screen.getByRole("dialog")).toBeTruthy();
  });

  it("shows an unlisted pinned version, and the Modded switch only changes the form", async () => {
    const page = await start();
    const { closed } = await openEditor(page, { profile: PVP });
    const { screen, fireEvent } = page.lib;
    await vi.waitFor(() => screen.getByRole("option", { name: "Minecraft 26.3" }));
    expect(screen.getByRole("option", { name: "Minecraft 25.9" })).toBeTruthy();
    expect(screen.getByText(/This profile has 2 mods installed/)).toBeTruthy();
    await fireEvent.click(screen.getByRole("button", { name: "Switch to Modded" }));
    expect(screen.queryByText(/This profile has 2 mods installed/)).toBeNull();
    await fireEvent.click(screen.getByRole("button", { name: "Cancel" }));
    expect(await closed).toBeUndefined();
    expect(calls(page, "profile_update")).toEqual([]);
    expect(page.stores.profilesStore.byId("pvp")?.build_variant).toBe("vanilla");
  });

  it.each([
    { label: "the built-in profile", edited: DEFAULT, deletable: false },
    { label: "another profile", edited: PVP, deletable: true },
  ])("offers deletion for $label: $deletable", async ({ edited, deletable }) => {
    const page = await start();
    await openEditor(page, { profile: edited });
    expect(page.lib.screen.queryByRole("button", { name: "Delete profile" }) !== null).toBe(deletable);
  });

  // A kept toast shortens the dialog; the form scrolls in what is left, and the row the user just
  // clicked in must not scroll away with it.
  it("keeps its own row with Cancel and Save, out of the form that scrolls, when Verify files is refused", async () => {
    const page = await start({
      game_install: () => {
        throw { kind: "conflict", message: "A game is running from this build - close the game, then use Verify files" };
      },
    });
    await openEditor(page, { profile: PVP });
    const { screen, fireEvent } = page.lib;
    await fireEvent.click(screen.getByRole("button", { name: "Verify files" }));
    await vi.waitFor(() => expect(toastTitles(page, "error")).toEqual(["Files not verified"]));

    const scrolled = screen.getByRole("dialog").querySelector("form")!.parentElement!;
    for (const name of ["Open folder", "Verify files", "Duplicate", "Delete profile", "Cancel", "Save"]) {
      expect(scrolled.contains(screen.getByRole("button", { name })), name).toBe(false);
    }
  });

  it("deletes after confirmation, with its files", async () => {
    const page = await start({ profile_delete: () => defaultSettings({ selected_profile: null }) });
    const { closed } = await openEditor(page, { profile: PVP });
    const { screen, fireEvent } = page.lib;
    await fireEvent.click(screen.getByRole("button", { name: "Delete profile" }));
    await vi.waitFor(() => screen.getByText("Delete PvP?"));
    const confirm = screen.getAllByRole("button", { name: "Delete profile" }).at(-1)!;
    await fireEvent.click(confirm);
    await closed;
    expect(calls(page, "profile_delete")).toEqual([{ id: "pvp", delete_files: true }]);
  });
});

describe("PlayPanel", () => {
  const progress = (profileId: string) => ({
    profile_id: profileId,
    phase: "downloading",
    done_bytes: 512,
    total_bytes: 1_024,
    bytes_per_sec: 0,
  });

  it("shows the install card only for the selected profile, with a cancel that reaches the launcher", async () => {
    const page = await start({ game_cancel_install: () => null });
    const { default: PlayPanel } = await import("./PlayPanel.svelte");
    page.lib.render(PlayPanel, { size: "large" });
    const { screen, fireEvent } = page.lib;
    page.fake.emit("install://progress", progress("default"));
    await vi.waitFor(() => screen.getByRole("button", { name: /LAUNCH GAME/ }));
    expect(screen.queryByRole("progressbar")).toBeNull();

    page.fake.emit("install://progress", progress("pvp"));
    await vi.waitFor(() => screen.getByRole("progressbar", { name: "Download progress" }));
    expect(screen.getByText("50%")).toBeTruthy();
    expect(screen.getByText("512 B / 1.0 KB")).toBeTruthy();
    await fireEvent.click(screen.getByRole("button", { name: "Cancel" }));
    expect(calls(page, "game_cancel_install")).toEqual([undefined]);
  });

  it("turns into playing and stop while the profile runs", async () => {
    const page = await start({
      games_running: () => [{ instance_id: "i1", profile_id: "pvp", profile_name: "PvP", pid: null }],
      game_kill: () => null,
    });
    const { default: PlayPanel } = await import("./PlayPanel.svelte");
    page.lib.render(PlayPanel, { size: "large" });
    const { screen, fireEvent } = page.lib;
    await fireEvent.click(screen.getByRole("button", { name: "PLAYING" }));
    expect(page.stores.gameStore.consoleOpen).toBe(true);
    await fireEvent.click(screen.getByRole("button", { name: "Stop" }));
    expect(calls(page, "game_kill")).toEqual([{ instance_id: "i1" }]);
  });

  it("heads the profile menu's sections Version and Profiles", async () => {
    const page = await start();
    const { default: PlayPanel } = await import("./PlayPanel.svelte");
    page.lib.render(PlayPanel, { size: "large" });
    const { screen, fireEvent } = page.lib;
    await fireEvent.click(screen.getByRole("button", { name: "Switch profile" }));
    const menu = await vi.waitFor(() => screen.getByRole("menu"));
    const headers = [...menu.querySelectorAll("div.uppercase")].map((header) => header.textContent?.trim());
    expect(headers).toEqual(["Version", "Profiles"]);
  });

  it("blocks the launch when the channel has no release", async () => {
    const page = await start({
      channel_info: (args) => ({
        channel: args?.channel,
        latest_version: null,
        installed_version: null,
        minecraft_version: null,
        download_size: null,
        update_available: false,
        offline: false,
      }),
    });
    await page.stores.gameStore.refreshProfile(PVP);
    const { default: PlayPanel } = await import("./PlayPanel.svelte");
    page.lib.render(PlayPanel, { size: "large" });
    const launch = page.lib.screen.getByRole("button", { name: /LAUNCH GAME/ }) as HTMLButtonElement;
    expect(launch.disabled).toBe(true);
    expect(page.lib.screen.getByText("No release yet. Check back soon.")).toBeTruthy();
  });
});

describe("VersionPicker", () => {
  it("marks a pin the channel no longer lists, and pinning the latest clears it", async () => {
    const page = await start();
    const { default: VersionPicker } = await import("./VersionPicker.svelte");
    const close = vi.fn();
    page.lib.render(VersionPicker, { profile: PVP, close });
    const { screen, fireEvent } = page.lib;
    await vi.waitFor(() => screen.getByRole("menuitem", { name: /Minecraft 26.3/ }));
    expect(screen.getByRole("menuitem", { name: /Minecraft 25.9/ }).textContent).toContain("Not listed");
    await fireEvent.click(screen.getByRole("menuitem", { name: /Latest version/ }));
    expect(close).toHaveBeenCalled();
    await vi.waitFor(() => expect(calls(page, "profile_update").length).toBe(1));
    expect((calls(page, "profile_update")[0]!.input as { minecraft_version: unknown }).minecraft_version).toBeNull();
  });
});

describe("GameConsole", () => {
  it("fills from the launcher, filters, copies every kept line and marks the end", async () => {
    laidOutConsole();
    const writeText = vi.fn(async () => {});
    Object.defineProperty(navigator, "clipboard", { value: { writeText }, configurable: true });
    const page = await start({
      games_running: () => [{ instance_id: "i1", profile_id: "pvp", profile_name: "PvP", pid: 4242 }],
      game_log: () => [
        { stream: "launcher", text: "Launching game", seq: 0 },
        { stream: "out", text: "[WARN] slow tick", seq: 1 },
      ],
    });
    const { default: GameConsole } = await import("./GameConsole.svelte");
    page.lib.render(GameConsole);
    const { screen, fireEvent } = page.lib;
    page.stores.gameStore.showConsole("i1");
    await vi.waitFor(() => screen.getByText("Launching game"));
    expect(screen.getByText(/PID 4242/)).toBeTruthy();
    page.fake.emit("game://log", { instance_id: "i1", lines: [{ stream: "err", text: "boom", seq: 2 }] });
    await vi.waitFor(() => screen.getByText("boom"));

    await fireEvent.input(screen.getByPlaceholderText("Filter log…"), { target: { value: "WARN" } });
    expect(screen.queryByText("boom")).toBeNull();
    await fireEvent.click(screen.getByRole("button", { name: "Copy" }));
    expect(writeText).toHaveBeenCalledWith("Launching game\n[WARN] slow tick\nboom");
    await vi.waitFor(() => expect(toastTitles(page, "success")).toEqual(["Log copied"]));

    page.fake.emit("game://state", { instance_id: "i1", profile_id: "pvp", state: "exited", exit_code: 0, crash_report: null });
    await vi.waitFor(() => screen.getByText("Game ended"));
    await fireEvent.keyDown(window, { key: "Escape" });
    expect(page.stores.gameStore.consoleOpen).toBe(false);
  });
});

describe("GameConsole under a stream of output", () => {
  const RUNNING = [{ instance_id: "i1", profile_id: "pvp", profile_name: "PvP", pid: 7, started_at: 1 }];
  const numbered = (from: number, count: number) =>
    Array.from({ length: count }, (_, n) => ({ stream: "out", text: `line ${from + n}`, seq: from + n }));

  async function consoleOn(buffered: unknown[]) {
    const view = laidOutConsole();
    const page = await start({ games_running: () => RUNNING, game_log: () => buffered });
    const { default: GameConsole } = await import("./GameConsole.svelte");
    page.lib.render(GameConsole);
    page.stores.gameStore.showConsole("i1");
    const list = await vi.waitFor(() => page.lib.screen.getByTestId("console-lines"));
    const rows = () => [...list.querySelectorAll<HTMLElement>("[data-index]")];
    // What the user reads at the bottom edge of the view: the row drawn there, if one is. Rows
    // lie one under the other from where the list places the first one drawn.
    const atBottomEdge = () => {
      const drawn = rows();
      const container = drawn[0]?.parentElement;
      // Rows hang from the list's end while the view follows, and lie from their first's start
      // otherwise.
      const first = container?.style.bottom && container.style.bottom !== "auto"
        ? parseFloat(sizedList(list)?.style.height ?? "0") - parseFloat(container.style.bottom) - drawn.length * ROW_PX
        : parseFloat(/translateY\(([-\d.]+)px\)/.exec(container?.style.transform ?? "")?.[1] ?? "0");
      // The list keeps 8 px of room below its last row.
      const edge = list.scrollTop + VIEW_PX - 8 - 1;
      return drawn[Math.floor((edge - first) / ROW_PX)]?.textContent ?? null;
    };
    const followChip = () => page.lib.screen.queryByRole("button", { name: "Follow" });
    return { page, list, rows, texts: () => rows().map((row) => row.textContent), atBottomEdge, followChip, view };
  }

  it("draws only the rows in view and a margin, adds the new ones and drops the oldest, leaving the rest as they were", async () => {
    const { page, list, rows, texts, atBottomEdge } = await consoleOn(numbered(0, 800));
    await vi.waitFor(() => expect(atBottomEdge()).toBe("line 799"));
    expect(rows().length).toBeGreaterThanOrEqual(VIEW_PX / ROW_PX);
    expect(rows().length).toBeLessThan(50);
    const before = new Map(rows().map((row) => [row.textContent, row]));
    const changes: MutationRecord[] = [];
    const observer = new MutationObserver((records) => changes.push(...records));
    observer.observe(list, { childList: true, subtree: true, characterData: true });

    page.fake.emit("game://log", { instance_id: "i1", lines: numbered(800, 10) });
    await vi.waitFor(() => expect(atBottomEdge()).toBe("line 809"));
    changes.push(...observer.takeRecords());
    observer.disconnect();

    const after = texts();
    expect(after).toEqual(numbered(0, 810).map((line) => line.text).slice(-after.length));
    // Every row that stays in view is the element it was, and no row's text was written again.
    const stayed = rows().filter((row) => before.has(row.textContent));
    expect(stayed.length).toBeGreaterThanOrEqual(VIEW_PX / ROW_PX - 10);
    expect(stayed.every((row) => before.get(row.textContent) === row)).toBe(true);
    const container = rows()[0]!.parentElement;
    expect(changes.every((change) => change.type === "childList" && change.target === container)).toBe(true);
  });

  it("draws the batches that come between two frames at once, each line once and in order", async () => {
    const { page, list, texts, atBottomEdge } = await consoleOn([]);
    await vi.waitFor(() => page.lib.screen.getByText("No output yet"));
    vi.useFakeTimers({ toFake: ["requestAnimationFrame", "cancelAnimationFrame"] });
    onTestFinished(() => void vi.useRealTimers());
    let renders = 0;
    const observer = new MutationObserver(() => (renders += 1));
    observer.observe(list, { childList: true, subtree: true, characterData: true });

    // Each batch comes in a task of its own, as messages from the launcher do; each but the first
    // repeats the last two lines of the one before.
    for (let batch = 0; batch < 20; batch += 1) {
      const from = batch * 10;
      page.fake.emit("game://log", { instance_id: "i1", lines: numbered(Math.max(0, from - 2), from === 0 ? 10 : 12) });
      await settle();
    }
    expect(renders).toBe(0);
    vi.advanceTimersToNextFrame();
    await settle();
    observer.disconnect();

    expect(renders).toBe(1);
    const all = numbered(0, 200);
    expect(atBottomEdge()).toBe("line 199");
    expect(texts()).toEqual(all.map((line) => line.text).slice(-texts().length));
    expect(page.stores.gameStore.logs.i1!.map((line) => line.seq)).toEqual(all.map((line) => line.seq));
  });

  it("takes the game's lines into the store as they come, while the console waits for its frame", async () => {
    const { page, list, texts, atBottomEdge } = await consoleOn(numbered(0, 40));
    await vi.waitFor(() => expect(atBottomEdge()).toBe("line 39"));
    const drawn = texts();
    vi.useFakeTimers({ toFake: ["requestAnimationFrame", "cancelAnimationFrame"] });
    onTestFinished(() => void vi.useRealTimers());

    for (let batch = 0; batch < 5; batch += 1) {
      page.fake.emit("game://log", { instance_id: "i1", lines: numbered(40 + batch * 100, 100) });
      await settle();
    }
    // No frame came: the store holds every line all the same, and the console still shows the old.
    expect(page.stores.gameStore.logs.i1!.map((line) => line.seq)).toEqual(numbered(0, 540).map((line) => line.seq));
    expect(texts()).toEqual(drawn);

    vi.advanceTimersToNextFrame();
    await settle();
    expect(atBottomEdge()).toBe("line 539");
    expect(list.querySelectorAll("[data-index]").length).toBeLessThan(50);
  });

  it("draws a batch without asking for the layout of any row", async () => {
    const { page, view, atBottomEdge } = await consoleOn(numbered(0, 800));
    await vi.waitFor(() => expect(atBottomEdge()).toBe("line 799"));
    const before = view.rowLayoutReads();
    for (let batch = 0; batch < 3; batch += 1) {
      const from = 800 + batch * 10;
      page.fake.emit("game://log", { instance_id: "i1", lines: numbered(from, 10) });
      await vi.waitFor(() => expect(atBottomEdge()).toBe(`line ${from + 9}`));
    }
    expect(view.rowLayoutReads() - before).toBe(0);
  });

  // What a browser has and jsdom lacks: resize observers, told here what the layout would say,
  // and a font whose characters are 7.2 px wide, so that a row of 720 px holds 100 of them.
  function browserLayout() {
    const observers: { targets: Set<Element>; report: ResizeObserverCallback; self: ResizeObserver }[] = [];
    class Observer {
      constructor(report: ResizeObserverCallback) {
        observers.push({ targets: new Set(), report, self: this as unknown as ResizeObserver });
      }
      observe(target: Element) {
        observers.find((o) => o.self === (this as unknown))!.targets.add(target);
      }
      unobserve(target: Element) {
        observers.find((o) => o.self === (this as unknown))!.targets.delete(target);
      }
      disconnect() {
        observers.find((o) => o.self === (this as unknown))!.targets.clear();
      }
    }
    class Canvas {
      getContext() {
        return { font: "", measureText: (text: string) => ({ width: text.length * 7.2 }) };
      }
    }
    vi.stubGlobal("ResizeObserver", Observer);
    vi.stubGlobal("OffscreenCanvas", Canvas);
    onTestFinished(() => void vi.unstubAllGlobals());
    const laidOut = (target: Element, inline: number, block: number) => {
      const box = [{ inlineSize: inline, blockSize: block }];
      const entry = { target, contentBoxSize: box, borderBoxSize: box, contentRect: { width: inline, height: block } };
      for (const { targets, report, self } of observers) if (targets.has(target)) report([entry as unknown as ResizeObserverEntry], self);
    };
    return { laidOut };
  }

  it("sizes a long line's row from its length and the console's width before the row is measured", async () => {
    const { laidOut } = browserLayout();
    const { page, list, atBottomEdge } = await consoleOn(numbered(0, 40));
    await vi.waitFor(() => expect(atBottomEdge()).toBe("line 39"));
    laidOut(list, 720, VIEW_PX);
    const height = () => parseFloat(sizedList(list)!.style.height);
    const before = height();
    page.fake.emit("game://log", { instance_id: "i1", lines: [{ stream: "out", text: "x".repeat(450), seq: 40 }] });
    await vi.waitFor(() => expect(page.lib.screen.getByText("x".repeat(450))).toBeTruthy());
    await settle();
    // Five rows of text, as the browser lays them out.
    expect(height() - before).toBeCloseTo(5 * ROW_PX, 5);
  });

  // The engines lay the console's line out at their own grain; a row counted 0.4 px a line too
  // tall leaves the newest line that much per line above the view's bottom.
  it.each([
    { engine: "WebKitGTK", linePx: 17 },
    { engine: "Chromium", linePx: 17.390625 },
  ])("counts rows at the line height $engine lays out, so the list ends at its newest line", async ({ linePx }) => {
    const { laidOut } = browserLayout();
    const { page, list, rows, atBottomEdge, view } = await consoleOn(numbered(0, 40));
    await vi.waitFor(() => expect(atBottomEdge()).toBe("line 39"));
    laidOut(list, 720, VIEW_PX);
    laidOut(list.querySelector(".line-probe")!, 7.2, linePx);
    const height = () => parseFloat(sizedList(list)!.style.height);
    const linesOf = (text: string) => Math.max(1, Math.ceil(text.length / 100));
    // The engine measures the rows drawn as it laid them out, and then the list at the height the
    // console gave it.
    const measureDrawn = async () => {
      for (const row of rows()) laidOut(row, 720, linesOf(row.textContent ?? "") * linePx);
      await settle();
      laidOut(sizedList(list)!, 720, height());
    };
    await measureDrawn();
    await settle();
    const long = [450, 1999, 200].map((length, n) => ({ stream: "out", text: `${n}`.repeat(length), seq: 40 + n }));
    const all = [...numbered(0, 40), ...long, ...numbered(43, 5)];
    const laidOutPx = (lines: { text: string }[]) => lines.reduce((sum, line) => sum + linesOf(line.text) * linePx, 0);

    page.fake.emit("game://log", { instance_id: "i1", lines: all.slice(40) });
    await vi.waitFor(() => expect(rows().at(-1)?.textContent).toBe("line 47"));
    // Before the new rows are measured, from their estimate.
    expect(height()).toBeCloseTo(2 * 8 + laidOutPx(all), 1);

    await measureDrawn();
    await settle();
    expect(height()).toBeCloseTo(2 * 8 + laidOutPx(all), 1);
    expect(list.scrollTop).toBe(view.end(list));
  });

  // Rows measured at the old width and drawn no more would keep their old height: the list would be
  // that much too long, and a view placed by it would show no row at all.
  it("sizes every row again at the console's new width, also those measured earlier and drawn no more", async () => {
    const { laidOut } = browserLayout();
    const { page, list, rows, atBottomEdge } = await consoleOn(numbered(0, 40));
    await vi.waitFor(() => expect(atBottomEdge()).toBe("line 39"));
    const height = () => parseFloat(sizedList(list)!.style.height);
    let perRow = 100;
    laidOut(list, perRow * 7.2, VIEW_PX);
    laidOut(list.querySelector(".line-probe")!, 7.2, ROW_PX);
    const measureDrawn = async () => {
      for (const row of rows()) laidOut(row, perRow * 7.2, Math.max(1, Math.ceil((row.textContent ?? "").length / perRow)) * ROW_PX);
      await settle();
      laidOut(sizedList(list)!, perRow * 7.2, height());
      await settle();
    };
    const long = Array.from({ length: 30 }, (_, n) => ({ stream: "out", text: "y".repeat(450), seq: 40 + n }));
    page.fake.emit("game://log", { instance_id: "i1", lines: long });
    await vi.waitFor(() => expect(rows().at(-1)?.textContent).toBe("y".repeat(450)));
    await measureDrawn();
    // Short lines push the long rows out of the drawn range, measured at five lines each.
    page.fake.emit("game://log", { instance_id: "i1", lines: numbered(70, 40) });
    await vi.waitFor(() => expect(rows().at(-1)?.textContent).toBe("line 109"));
    await measureDrawn();
    expect(atBottomEdge()).toBe("line 109");
    expect(height()).toBeCloseTo(2 * 8 + (80 + 30 * 5) * ROW_PX, 1);

    perRow = 200;
    laidOut(list, perRow * 7.2, VIEW_PX);
    await measureDrawn();
    expect(height()).toBeCloseTo(2 * 8 + (80 + 30 * 3) * ROW_PX, 1);
  });

  // A reader who scrolled up to read a long game's output and then resizes the window reads on
  // where they were: the rows above grow or shrink with the width, the row under the view's top
  // does not move.
  // The engine tells its observers in turn: the rows' own observer may hear of the new width
  // before the console's, and move the view for the drawn rows it measured.
  it.each([
    { order: "the view's size before the rows'", rowsFirst: false },
    { order: "the rows' sizes before the view's", rowsFirst: true },
  ])("keeps the row under a scrolled-up view's top where it was through changes of width and height, told $order", async ({ rowsFirst }) => {
    const { laidOut } = browserLayout();
    const { page, list, rows, atBottomEdge, followChip } = await consoleOn(numbered(0, 20));
    await vi.waitFor(() => expect(atBottomEdge()).toBe("line 19"));
    let perRow = 100;
    let viewPx = VIEW_PX;
    const height = () => parseFloat(sizedList(list)!.style.height);
    const rowPx = (row: Element) => Math.max(1, Math.ceil((row.textContent ?? "").length / perRow)) * ROW_PX;
    const measureDrawn = async () => {
      for (const row of rows()) laidOut(row, perRow * 7.2, rowPx(row));
      await settle();
      laidOut(sizedList(list)!, perRow * 7.2, height());
      await settle();
    };
    laidOut(list, perRow * 7.2, viewPx);
    laidOut(list.querySelector(".line-probe")!, 7.2, ROW_PX);
    // Lines of 450 characters: five rows of text at 100 characters a row, seven at 70.
    const long = Array.from({ length: 200 }, (_, n) => ({ stream: "out", text: `long ${20 + n} `.padEnd(450, "x"), seq: 20 + n }));
    page.fake.emit("game://log", { instance_id: "i1", lines: long });
    await vi.waitFor(() => expect(rows().at(-1)?.textContent).toBe(long.at(-1)!.text));
    await measureDrawn();

    // The row under the view's top, as the rows are laid out, and how far the view's top lies
    // below that row's top.
    const underTop = () => {
      const drawn = rows();
      const shift = /translateY\(([-\d.]+)px\)/.exec(drawn[0]?.parentElement?.style.transform ?? "");
      let top = parseFloat(shift?.[1] ?? "NaN");
      for (const row of drawn) {
        if (list.scrollTop < top + rowPx(row)) return { row: row.textContent!.slice(0, 9), into: list.scrollTop - top };
        top += rowPx(row);
      }
      return null;
    };
    // Up into the middle, the view's top 10 px into a row: within the row's first line, which
    // stays its first line at every width.
    const scrollTo = async (top: number) => {
      list.scrollTop = top;
      await page.lib.fireEvent.scroll(list);
      await settle();
      await measureDrawn();
    };
    await scrollTo(height() / 2);
    await scrollTo(list.scrollTop - underTop()!.into + 10);
    expect(followChip()).not.toBeNull();
    const read = underTop();
    expect(read?.into).toBeCloseTo(10, 5);
    expect(read?.row).toMatch(/^long 1\d\d $/);

    for (const step of [
      { change: "narrower", perRow: 70, viewPx: VIEW_PX },
      { change: "wider again", perRow: 100, viewPx: VIEW_PX },
      { change: "wider still", perRow: 160, viewPx: VIEW_PX },
      { change: "shorter", perRow: 160, viewPx: VIEW_PX - 80 },
      { change: "narrower and taller", perRow: 100, viewPx: VIEW_PX },
    ]) {
      perRow = step.perRow;
      viewPx = step.viewPx;
      if (rowsFirst) for (const row of rows()) laidOut(row, perRow * 7.2, rowPx(row));
      laidOut(list, perRow * 7.2, viewPx);
      await measureDrawn();
      const now = underTop();
      expect(now?.row, step.change).toBe(read!.row);
      expect(Math.abs(now!.into - read!.into), step.change).toBeLessThanOrEqual(2);
      expect(followChip(), step.change).not.toBeNull();
    }
  });

  it("follows a flood that drops lines above the view without asking for the view's height", async () => {
    const { page, view, atBottomEdge } = await consoleOn(numbered(0, 800));
    await vi.waitFor(() => expect(atBottomEdge()).toBe("line 799"));
    const before = view.viewLayoutReads();
    for (let batch = 0; batch < 3; batch += 1) {
      const from = 800 + batch * 10;
      page.fake.emit("game://log", { instance_id: "i1", lines: numbered(from, 10) });
      await vi.waitFor(() => expect(atBottomEdge()).toBe(`line ${from + 9}`));
      await settle();
    }
    expect(view.viewLayoutReads() - before).toBe(0);
  });

  it("keeps following when its own scroll is reported after more rows came, and stops for the user's", async () => {
    const { page, list, rows, atBottomEdge, followChip, view } = await consoleOn(numbered(0, 40));
    await vi.waitFor(() => expect(atBottomEdge()).toBe("line 39"));

    // The page moves to the end; before that move's scroll event is read, rows laid out below the
    // view have made the list longer.
    page.fake.emit("game://log", { instance_id: "i1", lines: numbered(40, 10) });
    await vi.waitFor(() => expect(atBottomEdge()).toBe("line 49"));
    view.growBelow(10 * ROW_PX);
    await page.lib.fireEvent.scroll(list);
    expect(followChip()).toBeNull();
    view.growBelow(0);
    page.fake.emit("game://log", { instance_id: "i1", lines: numbered(50, 10) });
    await vi.waitFor(() => expect(atBottomEdge()).toBe("line 59"));
    expect(list.scrollTop).toBe(view.end(list));

    // The user scrolls up: following ends, and the row they read stays at the bottom edge.
    list.scrollTop -= 5 * ROW_PX;
    await page.lib.fireEvent.scroll(list);
    expect(followChip()).not.toBeNull();
    expect(atBottomEdge()).toBe("line 54");
    page.fake.emit("game://log", { instance_id: "i1", lines: numbered(60, 10) });
    await vi.waitFor(() => expect(page.stores.gameStore.logs.i1!.at(-1)!.text).toBe("line 69"));
    await settle();
    expect(atBottomEdge()).toBe("line 54");

    await page.lib.fireEvent.click(followChip()!);
    await vi.waitFor(() => expect(atBottomEdge()).toBe("line 69"));
    expect(followChip()).toBeNull();
  });

  it("keeps a selection's first row and every row up to the view drawn while the user scrolls away", async () => {
    const { page, list, rows, atBottomEdge } = await consoleOn(numbered(0, 800));
    await vi.waitFor(() => expect(atBottomEdge()).toBe("line 799"));
    const selected = rows().find((row) => row.textContent === "line 795")!;
    const range = document.createRange();
    range.selectNodeContents(selected);
    document.getSelection()!.removeAllRanges();
    document.getSelection()!.addRange(range);
    document.dispatchEvent(new Event("selectionchange"));

    list.scrollTop -= 300 * ROW_PX;
    await page.lib.fireEvent.scroll(list);
    await settle();
    const drawn = rows().map((row) => Number(row.textContent!.slice(5)));
    expect(selected.isConnected).toBe(true);
    expect(drawn.at(-1)).toBeGreaterThanOrEqual(795);
    expect(drawn).toEqual(Array.from({ length: drawn.length }, (_, n) => drawn[0]! + n));
    expect(atBottomEdge()).not.toBe("line 799");

    // Once the selection is gone, only the rows around the view stay.
    document.getSelection()!.removeAllRanges();
    document.dispatchEvent(new Event("selectionchange"));
    await settle();
    expect(selected.isConnected).toBe(false);
    expect(rows().length).toBeLessThan(50);
  });

  it("keeps the row the user reads in place while old lines are dropped above it", async () => {
    const { page, list, atBottomEdge, followChip } = await consoleOn(numbered(0, 800));
    await vi.waitFor(() => expect(atBottomEdge()).toBe("line 799"));
    list.scrollTop -= 100 * ROW_PX;
    await page.lib.fireEvent.scroll(list);
    await settle();
    const read = atBottomEdge();
    expect(read).toMatch(/^line 6\d\d$/);
    expect(followChip()).not.toBeNull();

    for (let batch = 0; batch < 5; batch += 1) {
      const from = 800 + batch * 10;
      page.fake.emit("game://log", { instance_id: "i1", lines: numbered(from, 10) });
      await vi.waitFor(() => expect(page.stores.gameStore.logs.i1!.at(-1)!.text).toBe(`line ${from + 9}`));
      await settle();
      expect(atBottomEdge()).toBe(read);
    }
    expect(followChip()).not.toBeNull();
  });
});

describe("CrashDialog", () => {
  // The hint speaks of the copy, and only where there is one: the launcher takes out the tokens it
  // knows, which is not all that a report may hold.
  const hint =
    "When asking for help, share the copied report: the launcher takes the sign-in tokens it knows out of the copy. Look it over for anything else you would rather keep to yourself.";
  // A Java's crash log that could not be moved is named where it stays, with why.
  const left = {
    path: "/data/builds/stable/hs_err_pid7.log",
    why: "The launcher won't put files in /games/pvp/crash-reports: it is a link - move it out of /games/pvp, and the launcher makes the folder anew",
  };
  const leftSaid = [
    "Java’s crash log could not be moved to the profile’s crash reports. It stays where the game ran, yours alone to read, with the sign-in tokens taken out:",
    left.path,
    `${left.why}. Once that is put right, the next Play moves it there.`,
  ];
  const noReport = ["No crash report was written. The console log may show what happened."];
  // The launcher writes crash_log_left only when a log stayed behind.
  it.each([
    { code: null, report: null, left: undefined, subtitle: "PvP exited with code ?", buttons: ["View log", "Close"], hints: [], body: noReport },
    { code: -1, report: "/games/pvp/crash-reports/c.txt", left: undefined, subtitle: "PvP exited with code -1", buttons: ["View log", "Show file", "Copy report"], hints: [hint], body: null },
    { code: 134, report: null, left, subtitle: "PvP exited with code 134", buttons: ["View log", "Close"], hints: [], body: leftSaid },
  ])("opens on a crash with code $code", async ({ code, report, left, subtitle, buttons, hints, body }) => {
    const page = await start();
    const { default: GameConsole } = await import("./GameConsole.svelte");
    page.lib.render(GameConsole);
    const event = { instance_id: "i1", profile_id: "pvp", state: "crashed", exit_code: code, crash_report: report };
    page.fake.emit("game://state", left ? { ...event, crash_log_left: left } : event);
    const { screen } = page.lib;
    await vi.waitFor(() => screen.getByText("Vorn Client crashed"));
    expect(screen.getByText(subtitle)).toBeTruthy();
    const dialog = screen.getByRole("dialog");
    const names = [...dialog.querySelectorAll("button")].map((b) => b.textContent?.trim()).filter((t) => t);
    expect(names).toEqual(buttons);
    const said = [...dialog.querySelectorAll("p")].map((p) => p.textContent?.trim());
    expect(said.filter((text) => text?.includes("share"))).toEqual(hints);
    if (body) expect(said.filter((text) => text !== subtitle && text !== "Vorn Client crashed")).toEqual(body);
    await page.lib.fireEvent.click(screen.getByRole("button", { name: "View log" }));
    expect(page.stores.gameStore.consoleOpen).toBe(true);
    expect(page.stores.gameStore.consoleInstance).toBe("i1");
  });
});

describe("CrashDialog's Copy report", () => {
  // What the web view asks of a copy: the clipboard is asked within the click, while the click still
  // counts as the user's; what it is handed may come later.
  function clipboardOfTheWindow() {
    const asked: Promise<Blob>[] = [];
    class ClipboardItem {
      constructor(readonly items: Record<string, Promise<Blob>>) {}
    }
    const write = vi.fn(async (items: ClipboardItem[]) => {
      asked.push(items[0]!.items["text/plain"]!);
      await asked.at(-1);
    });
    vi.stubGlobal("ClipboardItem", ClipboardItem);
    Object.defineProperty(navigator, "clipboard", { value: { write, writeText: vi.fn() }, configurable: true });
    onTestFinished(() => {
      vi.unstubAllGlobals();
    });
    return { write, asked };
  }

  async function crashed(read: CommandHandler) {
    const page = await start({ crash_report_read: read });
    const { default: GameConsole } = await import("./GameConsole.svelte");
    page.lib.render(GameConsole);
    page.fake.emit("game://state", { instance_id: "i1", profile_id: "pvp", state: "crashed", exit_code: 1, crash_report: "/c.txt" });
    await vi.waitFor(() => page.lib.screen.getByText("Vorn Client crashed"));
    return page;
  }

  it("asks the clipboard within the click and hands it the report once read", async () => {
    const { write, asked } = clipboardOfTheWindow();
    let answer: (text: string) => void = () => {};
    const page = await crashed(() => new Promise((resolve) => (answer = resolve)));
    page.lib.screen.getByRole("button", { name: "Copy report" }).click();
    expect(write).toHaveBeenCalledTimes(1);
    await vi.waitFor(() => expect(calls(page, "crash_report_read")).toEqual([{ path: "/c.txt" }]));

    answer("---- Minecraft Crash Report ----");
    expect(await (await asked[0]!).text()).toBe("---- Minecraft Crash Report ----");
    await vi.waitFor(() => expect(toastTitles(page, "success")).toEqual(["Crash report copied"]));
  });

  it("shows the launcher's own failure when the report cannot be read", async () => {
    clipboardOfTheWindow();
    const page = await crashed(() => {
      throw { kind: "io", message: "File error: No such file or directory" };
    });
    await page.lib.fireEvent.click(page.lib.screen.getByRole("button", { name: "Copy report" }));
    await vi.waitFor(() => expect(toastTitles(page, "error")).toEqual(["File error: No such file or directory"]));
  });
});

describe("ServersPage", () => {
  it("saves a server once, names it by its address, and quick-joins it with the selected profile", async () => {
    const page = await start({ game_launch: () => "i1" });
    const { default: ServersPage } = await import("./ServersPage.svelte");
    page.lib.render(ServersPage);
    const { screen, fireEvent } = page.lib;
    expect(screen.getByText("No servers saved yet")).toBeTruthy();
    for (const address of ["  Play.Example.net ", "PLAY.EXAMPLE.NET"]) {
      await fireEvent.click(screen.getByRole("button", { name: "Add server" }));
      await fireEvent.input(screen.getByLabelText("Address"), { target: { value: address } });
      await fireEvent.click(screen.getByRole("button", { name: "Save" }));
    }
    expect(screen.getAllByRole("listitem").length).toBe(1);
    expect(JSON.parse(localStorage.getItem("vorn.servers")!)[0]).toMatchObject({
      name: "Play.Example.net",
      address: "Play.Example.net",
    });

    await fireEvent.click(screen.getByRole("button", { name: "Play on this server" }));
    await vi.waitFor(() => expect(calls(page, "game_launch")).toEqual([{ profile_id: "pvp", server: "Play.Example.net" }]));
    expect(calls(page, "profile_update")).toEqual([]);

    await fireEvent.input(screen.getByPlaceholderText("Search servers…"), { target: { value: "nothing" } });
    expect(screen.getByText("No server matches")).toBeTruthy();
  });

  it("disables joining while the selected profile runs", async () => {
    localStorage.setItem("vorn.servers", JSON.stringify([{ id: "1", name: "Hub", address: "hub.example.net" }]));
    const page = await start({ games_running: () => [{ instance_id: "i1", profile_id: "pvp" }] });
    const { default: ServersPage } = await import("./ServersPage.svelte");
    page.lib.render(ServersPage);
    const play = page.lib.screen.getByRole("button", { name: "Play on this server" }) as HTMLButtonElement;
    expect(play.disabled).toBe(true);
  });
});

describe("ServersPage's friends section", () => {
  const on = (id: string, name: string, server: string | null, status = "in_game") =>
    friend(id, status, { display_name: name, presence: { status, server, since: null } });
  const HUB = ["Hub.Example.net", "hub.example.net", "HUB.example.net", "hub.example.net", "hub.example.net", "hub.example.net"];
  const FRIENDS = [
    on("m1", "Mira", "mini.example.net"),
    ...HUB.map((server, index) => on(`h${index}`, `Hubber ${index}`, server)),
    on("n1", "Nyx", null),
    on("o1", "Olli", "elsewhere.example.net", "online"),
  ];

  // The servers page over these friends, with the cards of its friends section in order.
  async function friendsSection(friends: ReturnType<typeof on>[], commands: Record<string, CommandHandler> = {}) {
    const page = await start({ friends_get: () => ({ friends, requests: [], blocked: [] }), ...commands });
    await page.stores.friendsStore.init();
    await page.stores.friendsStore.load();
    const { default: ServersPage } = await import("./ServersPage.svelte");
    page.lib.render(ServersPage);
    const section = page.lib.screen.getByRole("region", { name: "Where your friends are playing" });
    return { page, section, cards: page.lib.within(section).getAllByRole("listitem") };
  }

  const avatarNames = (page: FreshPage, card: HTMLElement) =>
    page.lib.within(card).getAllByRole("img").map((img) => img.getAttribute("alt") ?? img.getAttribute("aria-label"));

  it("groups friends in a game by server, busiest first, joins there, and follows their presence", async () => {
    const { page, section, cards } = await friendsSection(FRIENDS, { game_launch: () => "i1" });
    const { screen, fireEvent, within } = page.lib;
    expect(cards.map((card) => card.dataset.friendServer)).toEqual(["Hub.Example.net", "mini.example.net"]);
    expect(within(cards[0]!).getByText("6 friends here")).toBeTruthy();
    expect(avatarNames(page, cards[0]!)).toEqual(["Hubber 0", "Hubber 1", "Hubber 2", "Hubber 3", "Hubber 4"]);
    expect(within(cards[1]!).getByText("1 friends here")).toBeTruthy();
    expect(within(section).queryByRole("button", { name: "Remove" })).toBeNull();
    // The search narrows the user's own servers only.
    await fireEvent.input(screen.getByPlaceholderText("Search servers…"), { target: { value: "nothing" } });
    expect(screen.getByRole("region", { name: "Where your friends are playing" })).toBeTruthy();

    await fireEvent.click(within(cards[1]!).getByRole("button", { name: "Play on this server" }));
    await vi.waitFor(() => expect(calls(page, "game_launch")).toEqual([{ profile_id: "pvp", server: "mini.example.net" }]));
    expect(calls(page, "profile_update")).toEqual([]);

    page.fake.emit("friends://event", { type: "presence", user_id: "m1", presence: { status: "online", server: null } });
    await vi.waitFor(() => expect(within(section).getAllByRole("listitem").length).toBe(1));
    for (const index of HUB.keys()) {
      page.fake.emit("friends://event", { type: "presence", user_id: `h${index}`, presence: { status: "away" } });
    }
    await vi.waitFor(() => expect(screen.queryByRole("region", { name: "Where your friends are playing" })).toBeNull());
  });

  it("lists a server the game cannot join with its friends and its address to copy, without a play button", async () => {
    const clipboard = { writeText: vi.fn(async () => {}) };
    Object.defineProperty(navigator, "clipboard", { value: clipboard, configurable: true });
    onTestFinished(() => void Reflect.deleteProperty(navigator, "clipboard"));
    const { page, section, cards } = await friendsSection([
      on("a", "Ada", "My Server"),
      on("b", "Bo", "my server"),
      on("c", "Cy", "-Xmx1G"),
    ]);
    const { fireEvent, within } = page.lib;
    expect(cards.map((card) => card.dataset.friendServer)).toEqual(["My Server", "-Xmx1G"]);
    expect(within(cards[0]!).getByText("2 friends here")).toBeTruthy();
    expect(avatarNames(page, cards[0]!)).toEqual(["Ada", "Bo"]);
    expect(within(section).queryByRole("button", { name: "Play on this server" })).toBeNull();

    await fireEvent.click(within(cards[0]!).getByRole("button", { name: "Copy address" }));
    await vi.waitFor(() => expect(clipboard.writeText).toHaveBeenCalledWith("My Server"));
  });
});

describe("VersionsPage", () => {
  const OLD = profile({ id: "old", name: "Zeta", last_played: 10 });
  const NEW = profile({ id: "new", name: "alpha", last_played: 20, minecraft_version: "26.1" });
  const NEVER = profile({ id: "never", name: "Mid" });

  async function versionsPage(commands: Record<string, CommandHandler> = {}) {
    const page = await start({ settings_get: () => defaultSettings({ selected_profile: "new" }), ...commands }, [OLD, NEW, NEVER]);
    const { default: VersionsPage } = await import("./VersionsPage.svelte");
    page.lib.render(VersionsPage);
    return page;
  }

  const cardNames = (page: FreshPage) => {
    const grid = page.lib.screen.getByRole("heading", { name: "Your profiles" }).nextElementSibling!;
    return [...grid.querySelectorAll("li")].map((card) => ["alpha", "Zeta", "Mid"].find((name) => card.textContent!.includes(name)));
  };

  it("orders by last play, then by name, and filters by name or pinned version", async () => {
    const page = await versionsPage();
    const { screen, fireEvent } = page.lib;
    expect(cardNames(page)).toEqual(["alpha", "Zeta", "Mid"]);
    await fireEvent.click(screen.getByRole("button", { name: "Recently played" }));
    await fireEvent.click(await screen.findByRole("menuitem", { name: "Name" }));
    expect(cardNames(page)).toEqual(["alpha", "Mid", "Zeta"]);
    await fireEvent.input(screen.getByPlaceholderText("Search your profiles…"), { target: { value: " 26.1 " } });
    expect(cardNames(page)).toEqual(["alpha"]);
    await fireEvent.input(screen.getByPlaceholderText("Search your profiles…"), { target: { value: "nobody" } });
    expect(screen.getByText("No profile matches.")).toBeTruthy();
  });

  it.each(["Beta", "Stable"])("saves the channel %s with the pin cleared", async (channel) => {
    const page = await versionsPage();
    const panel = page.lib.screen.getByText("Build channel").parentElement!;
    const button = [...panel.querySelectorAll("button")].find((b) => b.textContent?.trim() === channel)!;
    await page.lib.fireEvent.click(button);
    await vi.waitFor(() => expect(calls(page, "profile_update").length).toBe(1));
    expect(calls(page, "profile_update")[0]).toMatchObject({
      id: "new",
      input: { channel: channel.toLowerCase(), minecraft_version: null, name: "alpha" },
    });
  });

  it.each([
    { label: "counts its mods", mod_count: 2, shown: "Stable channel · Vanilla build · 2 mods." },
    { label: "says when its mods folder can’t be used", mod_count: null, shown: "Stable channel · Vanilla build · mods folder can’t be used." },
  ])("describes the selected profile: $label", async ({ mod_count, shown }) => {
    const page = await start({ settings_get: () => defaultSettings({ selected_profile: "new" }) }, [OLD, { ...NEW, mod_count }]);
    const { default: VersionsPage } = await import("./VersionsPage.svelte");
    page.lib.render(VersionsPage);
    const detail = page.lib.screen.getByText(/ channel · /);
    expect(detail.textContent).toContain(shown);
    expect(detail.textContent).not.toMatch(/null|0 mods/);
  });

  it("opens the installed mods of the selected profile from its mods button", async () => {
    const page = await versionsPage();
    page.stores.router.go("home");
    const panel = page.lib.screen.getByText("Client build").closest("div.flex")!.parentElement!;
    const button = [...panel.querySelectorAll("button")].find((b) => b.textContent?.trim() === "Mods")!;
    await page.lib.fireEvent.click(button);
    expect(page.stores.modsStore.profileId).toBe("new");
    expect([page.stores.router.view, page.stores.router.param]).toEqual(["mods", "installed"]);
  });

  it("switches the build alone and reports a refused save", async () => {
    const page = await versionsPage({
      profile_update: () => {
        throw { kind: "io", message: "Disk full" };
      },
    });
    const panel = page.lib.screen.getByText("Client build").parentElement!;
    const modded = [...panel.querySelectorAll("button")].find((b) => b.textContent?.trim() === "Modded")!;
    await page.lib.fireEvent.click(modded);
    await vi.waitFor(() => expect(toastTitles(page, "error")).toEqual(["Disk full"]));
    expect(calls(page, "profile_update")[0]).toMatchObject({ input: { build_variant: "modded", minecraft_version: "26.1" } });
    expect(page.stores.profilesStore.byId("new")?.build_variant).toBe("vanilla");
  });
});

// A save or a duplicate that set the profile's file aside is told by the set-aside notice, which
// names the file; the screen's own toast would say it again beside it, path and all.
describe("A refusal that set the profile's file aside", () => {
  const PROFILES = "/home/me/.local/share/com.vornclient.launcher/profiles";
  const ASIDE = { role: "profile", file: `${PROFILES}/pvp.json`, set_aside_as: `${PROFILES}/pvp.json.set-aside` };
  const REFUSAL = `The launcher won't use ${PROFILES}/pvp.json: other users can change it - it is set aside as pvp.json.set-aside`;
  const buttonIn = (page: FreshPage, label: string, name: string) =>
    [...page.lib.screen.getByText(label).parentElement!.querySelectorAll("button")].find((b) => b.textContent?.trim() === name)!;

  it.each([
    {
      label: "the Versions page's channel button",
      act: async (page: FreshPage) => {
        const { default: VersionsPage } = await import("./VersionsPage.svelte");
        page.lib.render(VersionsPage);
        await page.lib.fireEvent.click(buttonIn(page, "Build channel", "Beta"));
      },
    },
    {
      label: "the Versions page's build button",
      act: async (page: FreshPage) => {
        const { default: VersionsPage } = await import("./VersionsPage.svelte");
        page.lib.render(VersionsPage);
        await page.lib.fireEvent.click(buttonIn(page, "Client build", "Modded"));
      },
    },
    {
      label: "the version picker",
      act: async (page: FreshPage) => {
        const { default: VersionPicker } = await import("./VersionPicker.svelte");
        page.lib.render(VersionPicker, { profile: PVP, close: () => {} });
        await page.lib.fireEvent.click(page.lib.screen.getByRole("menuitem", { name: /Latest version/ }));
      },
    },
    {
      label: "the editor's Duplicate",
      act: async (page: FreshPage) => {
        await openEditor(page, { profile: PVP });
        await page.lib.fireEvent.click(page.lib.screen.getByRole("button", { name: "Duplicate" }));
      },
    },
  ])("is told once, by the notice, from $label", async ({ act }) => {
    let setAside = false;
    const refuse = () => {
      setAside = true;
      throw { kind: "invalid", message: REFUSAL };
    };
    const page = await start({
      profiles_list: () => (setAside ? [DEFAULT] : [DEFAULT, PVP]),
      set_aside_notice: () => (setAside ? [ASIDE] : []),
      set_aside_notice_closed: () => null,
      profile_update: refuse,
      profile_duplicate: refuse,
    });
    await act(page);
    await vi.waitFor(() => expect(page.stores.profilesStore.list.map((p) => p.id)).toEqual(["default"]));
    await settle();
    expect(page.stores.toastStore.items.map((toast) => toast.title)).toEqual(["A file was set aside"]);
  });
});

import { afterEach, describe, expect, it, vi } from "vitest";
import type { CommandHandler } from "../../test/fakeBridge";
import { nextFrame, settle } from "../../test/fakeBridge";
import { appInfo, defaultSettings, mcAccount, profile } from "../../test/fixtures";
import { freshPage, leavePage, toastTitles, type FreshPage } from "../../test/freshPage";
import type { Profile } from "../bridge";

afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
  leavePage();
});

const PVP = profile({ id: "pvp", name: "PvP", minecraft_version: "26.2" });
const SURVIVAL = profile({ id: "survival", name: "Survival" });

async function start(commands: Record<string, CommandHandler> = {}, info = appInfo()) {
  const page = await freshPage({
    app_info: () => info,
    settings_get: () => defaultSettings({ selected_profile: "pvp" }),
    mc_accounts: () => [mcAccount()],
    profiles_list: () => [PVP, SURVIVAL],
    games_running: () => [],
    channel_info: (args) => status(String(args?.channel)),
    ...commands,
  });
  await Promise.all([page.stores.appStore.load(), page.stores.settingsStore.load()]);
  await Promise.all([page.stores.mcAccountsStore.init(), page.stores.profilesStore.load()]);
  await page.stores.gameStore.init();
  return page;
}

function status(channel: string) {
  return {
    channel,
    latest_version: "1.4.0",
    installed_version: null,
    minecraft_version: "26.3",
    download_size: 1_000,
    update_available: true,
    offline: false,
  };
}

const calls = (page: FreshPage, cmd: string) => page.fake.calls.filter((call) => call.cmd === cmd).map((c) => c.args);

function progress(phase: string, profileId = "pvp") {
  return { profile_id: profileId, phase, done_bytes: 10, total_bytes: 100, files_done: 1, files_total: 2, bytes_per_sec: 5 };
}

function fail(kind: string, message: string): CommandHandler {
  return () => {
    throw { kind, message };
  };
}

function lines(from: number, count: number) {
  return Array.from({ length: count }, (_, n) => ({ stream: "out", text: `line ${from + n}`, seq: from + n }));
}

/** The lines numbered `from` to `to`, both included. */
const span = ([from, to]: readonly [number, number]) => lines(from, to - from + 1);

describe("gameStore's install progress", () => {
  it("keeps a final event 600 ms, then clears it", async () => {
    const page = await start();
    vi.useFakeTimers();
    const store = page.stores.gameStore;
    page.fake.emit("install://progress", progress("downloading"));
    expect(store.installing).toBe(true);
    page.fake.emit("install://progress", progress("done"));
    expect(store.installing).toBe(false);
    vi.advanceTimersByTime(599);
    expect(store.progress?.phase).toBe("done");
    vi.advanceTimersByTime(1);
    expect(store.progress).toBeNull();
  });

  it("does not let an old final event's timer clear a newer install", async () => {
    const page = await start();
    vi.useFakeTimers();
    const store = page.stores.gameStore;
    page.fake.emit("install://progress", progress("cancelled"));
    vi.advanceTimersByTime(300);
    page.fake.emit("install://progress", progress("manifest"));
    vi.advanceTimersByTime(5_000);
    expect(store.progress?.phase).toBe("manifest");
    expect(store.installing).toBe(true);
  });
});

describe("gameStore's game output", () => {
  it.each([
    { label: "two batches of 2,000", batches: [2_000, 2_000], first: 1_000 },
    { label: "one batch of 3,500", batches: [3_500], first: 500 },
    { label: "a batch under the limit", batches: [10], first: 0 },
    { label: "eight batches of 1,000 before a frame is drawn", batches: Array<number>(8).fill(1_000), first: 5_000 },
  ])("keeps the newest 3,000 lines of $label", async ({ batches, first }) => {
    const page = await start();
    let next = 0;
    for (const count of batches) {
      page.fake.emit("game://log", { instance_id: "i1", lines: lines(next, count) });
      next += count;
    }
    await nextFrame();
    const held = page.stores.gameStore.logs.i1!;
    expect(held.length).toBe(Math.min(3_000, next));
    expect(held[0]!.text).toBe(`line ${first}`);
    expect(held.at(-1)!.text).toBe(`line ${next - 1}`);
  });

  it("fills the log from the launcher once, and later events append to it", async () => {
    const page = await start({ game_log: () => lines(0, 3) });
    const store = page.stores.gameStore;
    await store.loadLog("i1");
    page.fake.emit("game://log", { instance_id: "i1", lines: lines(3, 1) });
    await store.loadLog("i1");
    await nextFrame();
    expect(calls(page, "game_log")).toEqual([{ instance_id: "i1" }]);
    expect(store.logs.i1!.map((line) => line.text)).toEqual(["line 0", "line 1", "line 2", "line 3"]);
  });
});

describe("gameStore's game output after the page loads while a game runs", () => {
  // The launcher buffers every game's output and sends it by event too; each batch goes into the
  // buffer before its event goes out, so an event may bring lines the buffer already gave.
  it.each([
    { label: "events come while the buffer is read and after", buffer: [0, 9], during: [[10, 12]], after: [[13, 14]] },
    { label: "an event during the read repeats the buffer's last lines", buffer: [0, 9], during: [[8, 9]], after: [[10, 11]] },
    { label: "an event after the read repeats the buffer's last lines", buffer: [0, 9], during: [], after: [[8, 9], [10, 10]] },
    { label: "the buffer has lost its oldest lines", buffer: [5, 9], during: [[10, 10]], after: [[11, 12]] },
    { label: "nothing was buffered yet", buffer: null, during: [[0, 1]], after: [[2, 3]] },
    { label: "no line comes by event", buffer: [0, 4], during: [], after: [] },
  ] as const)("shows every line once and in order when $label", async ({ buffer, during, after }) => {
    let answer: (value: unknown) => void = () => {};
    const page = await start({
      games_running: () => [{ instance_id: "i1", profile_id: "pvp", profile_name: "PvP", pid: 1, started_at: 1 }],
      game_log: () => new Promise((resolve) => (answer = resolve)),
    });
    const store = page.stores.gameStore;
    expect(calls(page, "game_log")).toEqual([{ instance_id: "i1" }]);
    for (const batch of during) page.fake.emit("game://log", { instance_id: "i1", lines: span(batch) });
    answer(buffer ? span(buffer) : []);
    await settle();
    for (const batch of after) page.fake.emit("game://log", { instance_id: "i1", lines: span(batch) });
    await nextFrame();

    const all = [...(buffer ? [buffer] : []), ...during, ...after];
    const first = Math.min(...all.map(([from]) => from));
    const last = Math.max(...all.map(([, to]) => to));
    expect(store.logs.i1!.map((line) => line.seq)).toEqual(span([first, last]).map((line) => line.seq));
    // The console's own reading adds nothing more.
    await store.loadLog("i1");
    expect(calls(page, "game_log").length).toBe(1);
  });

  it("keeps the lines it held from before the buffer's oldest, and asks again after a failed read", async () => {
    let buffered: unknown = () => {
      throw { kind: "internal", message: "no answer" };
    };
    const page = await start({ game_log: () => (buffered as () => unknown)() });
    const store = page.stores.gameStore;
    page.fake.emit("game://log", { instance_id: "i1", lines: span([0, 12]) });
    await store.loadLog("i1");
    await nextFrame();
    expect(store.logs.i1!.length).toBe(13);
    buffered = () => span([3, 14]);
    await store.loadLog("i1");
    expect(store.logs.i1!.map((line) => line.seq)).toEqual(span([0, 14]).map((line) => line.seq));
  });
});

describe("gameStore's game states", () => {
  it.each([
    { open: true, consoleOpen: true },
    { open: false, consoleOpen: false },
  ])("on running reloads the games and profiles, follows the instance (console opens: $open)", async (c) => {
    let running: unknown[] = [];
    const page = await start({
      settings_get: () => defaultSettings({ open_console_on_launch: c.open, selected_profile: "pvp" }),
      games_running: () => running,
    });
    const before = page.fake.calls.length;
    running = [{ instance_id: "i1", profile_id: "pvp" }];
    page.fake.emit("game://state", { instance_id: "i1", profile_id: "pvp", state: "running", exit_code: null, crash_report: null });
    await settle();
    const store = page.stores.gameStore;
    expect(store.consoleInstance).toBe("i1");
    expect(store.consoleOpen).toBe(c.consoleOpen);
    expect(store.isRunning("pvp")?.instance_id).toBe("i1");
    // Each profile list is followed by a look at what the launcher set aside.
    const reads = page.fake.calls.slice(before).map((call) => call.cmd).filter((cmd) => cmd !== "set_aside_notice");
    expect(reads.sort()).toEqual(["games_running", "profiles_list"]);
  });

  it.each([
    { state: "exited", dialog: false, name: "PvP", profileId: "pvp" },
    { state: "killed", dialog: false, name: "PvP", profileId: "pvp" },
    { state: "crashed", dialog: true, name: "PvP", profileId: "pvp" },
    { state: "crashed", dialog: true, name: "", profileId: "gone" },
  ])("on $state drops the instance; crash dialog $dialog", async ({ state, dialog, name, profileId }) => {
    const page = await start({ games_running: () => [{ instance_id: "i1", profile_id: profileId }] });
    const store = page.stores.gameStore;
    const CrashStandIn = (() => {}) as never;
    store.registerCrashDialog(CrashStandIn);
    const event = { instance_id: "i1", profile_id: profileId, state, exit_code: null, crash_report: null };
    page.fake.emit("game://state", event);
    expect(store.running).toEqual([]);
    const stack = page.stores.modalStore.stack;
    expect(stack.length).toBe(dialog ? 1 : 0);
    if (!dialog) return;
    expect(stack[0]!.component).toBe(CrashStandIn);
    expect(stack[0]!.props).toMatchObject({ event, profileName: name });
    (stack[0]!.props.viewLog as () => void)();
    expect(store.consoleOpen).toBe(true);
    expect(store.consoleInstance).toBe("i1");
  });
});

describe("gameStore and the ends of games no page heard of", () => {
  const ended = (instance: string, state: string, profileId = "pvp") => ({
    instance_id: instance,
    profile_id: profileId,
    state,
    exit_code: state === "crashed" ? 101 : 0,
    crash_report: null,
    lines: state === "crashed" ? lines(0, 3) : [],
  });

  // The window in the tray hides the page: WebKit reports the document hidden and draws no frames.
  function windowShown(shown: boolean): void {
    vi.spyOn(document, "visibilityState", "get").mockReturnValue(shown ? "visible" : "hidden");
    document.dispatchEvent(new Event("visibilitychange"));
  }

  const drawn = async () => {
    await nextFrame();
    await nextFrame();
    await settle();
  };

  // The page as it starts: the console registers the crash dialog before the stores start, and the
  // profiles may still be on their way.
  async function load(commands: Record<string, CommandHandler>, profilesFirst: boolean) {
    const page = await freshPage({
      profiles_list: () => [PVP, SURVIVAL],
      games_running: () => [],
      game_end_seen: () => null,
      ...commands,
    });
    const CrashStandIn = (() => {}) as never;
    page.stores.gameStore.registerCrashDialog(CrashStandIn);
    if (profilesFirst) await page.stores.profilesStore.load();
    await page.stores.gameStore.init();
    return page;
  }

  it.each([
    {
      label: "a crash opens its dialog, naming the profile",
      running: [],
      ends: [ended("c1", "crashed")],
      profilesFirst: true,
      dialogs: [{ instance: "c1", name: "PvP" }],
    },
    {
      label: "an exit or a stop opens nothing",
      running: [],
      ends: [ended("e1", "exited"), ended("k1", "killed")],
      profilesFirst: true,
      dialogs: [],
    },
    {
      label: "a game that ended between the two reads is no longer running",
      running: [{ instance_id: "c1", profile_id: "survival" }],
      ends: [ended("c1", "crashed", "survival")],
      profilesFirst: true,
      dialogs: [{ instance: "c1", name: "Survival" }],
    },
    {
      label: "the profiles are read for the name when the page has none yet",
      running: [],
      ends: [ended("c1", "crashed")],
      profilesFirst: false,
      dialogs: [{ instance: "c1", name: "PvP" }],
    },
    {
      label: "each crash has its dialog",
      running: [],
      ends: [ended("c1", "crashed"), ended("e1", "exited"), ended("c2", "crashed", "survival")],
      profilesFirst: true,
      dialogs: [
        { instance: "c1", name: "PvP" },
        { instance: "c2", name: "Survival" },
      ],
    },
  ])("when the page loads: $label", async ({ running, ends, profilesFirst, dialogs }) => {
    windowShown(false);
    const page = await load({ games_running: () => running, game_ends: () => ends }, profilesFirst);
    const store = page.stores.gameStore;
    expect(store.running).toEqual([]);
    const shown = page.stores.modalStore.stack.map((entry) => ({
      instance: (entry.props.event as { instance_id: string }).instance_id,
      name: entry.props.profileName,
    }));
    expect(shown).toEqual(dialogs);
    // The exits and stops are told at once; a crash only once its dialog was on screen.
    await drawn();
    const told = ends.filter((end) => end.state !== "crashed").map((end) => ({ instance_id: end.instance_id }));
    expect(calls(page, "game_end_seen")).toEqual(told);
  });

  it.each([
    { label: "heard as it happened, the window on screen", heard: true, shownAtOnce: true },
    { label: "heard as it happened, the window in the tray", heard: true, shownAtOnce: false },
    { label: "read at the page's load, the window on screen", heard: false, shownAtOnce: true },
    { label: "read at the page's load, the window in the tray", heard: false, shownAtOnce: false },
  ])("a crash $label is shown once and leaves the launcher only once on screen", async ({ heard, shownAtOnce }) => {
    const crash = ended("c1", "crashed");
    const kept = heard ? [] : [crash];
    windowShown(shownAtOnce);
    const page = await load({ game_ends: () => kept }, true);
    const { instance_id, profile_id, state, exit_code, crash_report } = crash;
    if (heard) page.fake.emit("game://state", { instance_id, profile_id, state, exit_code, crash_report });
    await drawn();
    const stack = page.stores.modalStore.stack;
    expect(stack.map((entry) => (entry.props.event as { instance_id: string }).instance_id)).toEqual(["c1"]);
    expect(calls(page, "game_end_seen")).toEqual(shownAtOnce ? [{ instance_id: "c1" }] : []);

    windowShown(true);
    await drawn();
    expect(calls(page, "game_end_seen")).toEqual([{ instance_id: "c1" }]);
    page.stores.modalStore.closeTop();
    await settle();
    expect(calls(page, "game_end_seen")).toEqual([{ instance_id: "c1" }]);
    expect(page.fake.calls.map((call) => call.cmd)).not.toContain("game_ends_take");
  });

  it("tells the launcher of a crash whose dialog the user closed, whatever the window", async () => {
    windowShown(false);
    const page = await load({ game_ends: () => [ended("c1", "crashed")] }, true);
    await drawn();
    expect(calls(page, "game_end_seen")).toEqual([]);
    page.stores.modalStore.closeTop();
    await settle();
    expect(calls(page, "game_end_seen")).toEqual([{ instance_id: "c1" }]);
  });

  it("leaves a crash that no one saw to the next page, with its lines for View log", async () => {
    const kept = [ended("c1", "crashed")];
    windowShown(false);
    const first = await load({ game_ends: () => kept }, true);
    await drawn();
    expect(first.stores.modalStore.stack.length).toBe(1);
    expect(calls(first, "game_end_seen")).toEqual([]);
    leavePage();

    const next = await load({ game_ends: () => kept }, true);
    const store = next.stores.gameStore;
    expect(next.stores.modalStore.stack.length).toBe(1);
    (next.stores.modalStore.stack[0]!.props.viewLog as () => void)();
    expect(store.consoleInstance).toBe("c1");
    expect(store.logs["c1"]).toEqual(lines(0, 3));
  });

  it("lets a failed read of the kept ends pass", async () => {
    const page = await load({ game_ends: fail("internal", "no answer") }, true);
    expect(page.stores.modalStore.stack.length).toBe(0);
    expect(toastTitles(page, "error")).toEqual([]);
  });
});

describe("gameStore.launch", () => {
  it("starts the game, refreshes the profile's channel and ends the starting state", async () => {
    let answer: (id: string) => void = () => {};
    const page = await start({ game_launch: () => new Promise((resolve) => (answer = resolve)) });
    const store = page.stores.gameStore;
    const launched = store.launch("pvp");
    expect(store.launching).toBe("pvp");
    // A second launch of any profile waits for the first to end.
    await store.launch("survival");
    expect(calls(page, "game_launch")).toEqual([{ profile_id: "pvp" }]);
    answer("i1");
    await launched;
    expect(store.launching).toBeNull();
    expect(calls(page, "channel_info")).toContainEqual({ channel: "stable", minecraft_version: "26.2" });
    await vi.waitFor(() => expect(store.channels["stable@26.2"]?.latest_version).toBe("1.4.0"));
  });

  it("does nothing for a profile that already runs", async () => {
    const page = await start({ games_running: () => [{ instance_id: "i1", profile_id: "pvp" }], game_launch: () => "x" });
    await page.stores.gameStore.launch("pvp");
    expect(calls(page, "game_launch")).toEqual([]);
  });

  it("raises the Microsoft gate instead of launching without an account", async () => {
    const page = await start({ mc_accounts: () => [], game_launch: () => "x" });
    page.stores.mcAccountsStore.gateSkipped = true;
    await page.stores.gameStore.launch("pvp");
    expect(calls(page, "game_launch")).toEqual([]);
    expect(page.stores.mcAccountsStore.gateNeeded).toBe(true);
  });

  it.each([
    {
      label: "no account, sign-in not possible",
      info: appInfo({ mock: false, ms_configured: false }),
      failure: fail("no_minecraft_account", "Add a Minecraft account first"),
      kind: "warning",
      title: "Add a Minecraft account first",
      body: "Sign in with the Microsoft account that owns Minecraft: Java Edition.",
      action: "Add Microsoft account",
    },
    {
      label: "an expired Microsoft sign-in",
      info: appInfo(),
      failure: fail("reauth_required", "Sign in to Steve again"),
      kind: "warning",
      title: "Sign in to Steve again",
      body: null,
      action: "Sign in again",
    },
    {
      label: "a build without its release key",
      info: appInfo(),
      failure: fail("not_configured", "No release key"),
      kind: "error",
      title: "This build is not fully configured",
      body: "No release key",
      action: undefined,
    },
    {
      label: "any other failure",
      info: appInfo(),
      failure: fail("game", "Could not start the game: denied"),
      kind: "error",
      title: "The game could not be started",
      body: "Could not start the game: denied",
      action: undefined,
    },
  ])("reports $label", async ({ info, failure, kind, title, body, action }) => {
    const page = await start({ game_launch: failure }, info);
    await page.stores.gameStore.launch("pvp");
    const toast = page.stores.toastStore.items.at(-1)!;
    expect({ kind: toast.kind, title: toast.title, body: toast.body, action: toast.action?.label }).toEqual({
      kind,
      title,
      body,
      action,
    });
    expect(page.stores.gameStore.launching).toBeNull();
  });

  it("brings the gate back when the launcher finds no account and sign-in is possible", async () => {
    const page = await start({ game_launch: fail("no_minecraft_account", "Add a Minecraft account first") });
    page.stores.mcAccountsStore.gateSkipped = true;
    await page.stores.gameStore.launch("pvp");
    expect(page.stores.toastStore.items).toEqual([]);
    expect(page.stores.mcAccountsStore.gateSkipped).toBe(false);
  });
});

describe("gameStore.quickJoin", () => {
  // A native half that keeps the profile's file, and whose launch reports "running" (on which the
  // page reloads its profiles) before it answers, as the launcher does.
  async function withProfileFile(launch: "starts" | "fails") {
    let file: Profile = { ...PVP, quick_join: null };
    const page: FreshPage = await start({
      profiles_list: () => [file, SURVIVAL],
      profile_update: (args) => (file = { ...file, ...(args?.input as object) }),
      game_launch: (args) => {
        page.fake.emit("game://state", { state: "running", instance_id: "i1", profile_id: args?.profile_id });
        if (launch === "fails") throw { kind: "game", message: "boom" };
        return "i1";
      },
    });
    return { page, file: () => file };
  }

  it.each([
    { label: "two joins of one server", servers: ["a.example.net", "a.example.net"], launch: "starts" as const, errors: 0 },
    { label: "joins of two servers", servers: ["a.example.net", "b.example.net"], launch: "starts" as const, errors: 0 },
    { label: "a failed launch", servers: ["a.example.net"], launch: "fails" as const, errors: 1 },
  ])("after $label the profile holds no server and the page's list matches it", async ({ servers, launch, errors }) => {
    const { page, file } = await withProfileFile(launch);
    for (const server of servers) {
      expect(await page.stores.gameStore.quickJoin(server)).toBe(launch === "starts");
      page.fake.emit("game://state", { state: "exited", instance_id: "i1", profile_id: "pvp" });
      await settle();
    }
    expect(calls(page, "game_launch")).toEqual(servers.map((server) => ({ profile_id: "pvp", server })));
    expect(file().quick_join).toBeNull();
    expect(page.stores.profilesStore.byId("pvp")?.quick_join).toBeNull();
    expect(toastTitles(page, "error")).toHaveLength(errors);
  });

  it("starts nothing without a selected profile", async () => {
    const page = await start({ settings_get: () => defaultSettings({ selected_profile: "gone" }), profiles_list: () => [] });
    expect(await page.stores.gameStore.quickJoin("a.example.net")).toBe(false);
    expect(calls(page, "game_launch")).toEqual([]);
  });
});

describe("gameStore.install", () => {
  it.each([
    { verify: true, set_aside: null, title: "All game files verified", body: undefined },
    {
      verify: true,
      set_aside: { count: 2, folder: "/d/instances/pvp/set-aside/2026-01-02T03:04:05" },
      title: "All game files verified",
      body: "What the install did not put there (2 entries) is moved to /d/instances/pvp/set-aside/2026-01-02T03:04:05",
    },
    {
      verify: true,
      set_aside: { count: 1, folder: "/d/instances/pvp/set-aside/2026-01-02T03:04:05" },
      title: "All game files verified",
      body: "What the install did not put there (1 entry) is moved to /d/instances/pvp/set-aside/2026-01-02T03:04:05",
    },
    { verify: false, set_aside: null, title: "VornClient 1.4.0 is installed", body: undefined },
  ])("says so (verify $verify, set aside $set_aside), then refreshes the status and the answered channel's versions", async (c) => {
    const page = await start({
      game_install: () => ({ channel: "beta", version: "1.4.0", minecraft_version: "26.3", set_aside: c.set_aside }),
      game_versions: () => [],
    });
    await page.stores.gameStore.install("pvp", c.verify);
    expect(toastTitles(page, "success")).toEqual([c.title]);
    const shown = page.stores.toastStore.items.filter((toast) => toast.kind === "success");
    expect(shown.map((toast) => toast.body ?? undefined)).toEqual([c.body]);
    expect(calls(page, "game_install")).toEqual([{ profile_id: "pvp", verify: c.verify }]);
    expect(calls(page, "game_versions")).toEqual([{ channel: "beta" }]);
    expect(calls(page, "channel_info")).toContainEqual({ channel: "stable", minecraft_version: "26.2" });
  });

  it.each([
    { verify: false, kind: "integrity", errors: ["Installation failed"] },
    { verify: true, kind: "integrity", errors: ["Files not verified"] },
    { verify: true, kind: "cancelled", errors: [] },
  ])("reports a $kind failure (verify $verify) as $errors", async ({ verify, kind, errors }) => {
    const page = await start({ game_install: fail(kind, "digest mismatch") });
    await page.stores.gameStore.install("pvp", verify);
    expect(toastTitles(page, "error")).toEqual(errors);
  });

  it("keeps a Verify files that checked nothing until the user closes it; an install failure goes by itself", async () => {
    const unreachable = "Can't reach the Vorn servers (connection failed; no file was checked)";
    const page = await start({ game_install: fail("network", unreachable) });
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    const toasts = page.stores.toastStore;
    await page.stores.gameStore.install("pvp", true);
    await page.stores.gameStore.install("pvp", false);
    expect(toasts.items.map(({ title, body }) => [title, body])).toEqual([
      ["Files not verified", unreachable],
      ["Installation failed", unreachable],
    ]);
    vi.advanceTimersByTime(60_000);
    expect(toastTitles(page, "error")).toEqual(["Files not verified"]);
    toasts.dismiss(toasts.items[0]!.id);
    expect(toasts.items).toEqual([]);
  });
});

describe("gameStore's channel statuses and versions", () => {
  it("keys a pinned status apart and keeps the old entry when a refresh fails", async () => {
    let broken = false;
    const page = await start({
      channel_info: (args) => {
        if (broken) throw { kind: "network", message: "offline" };
        return status(String(args?.channel));
      },
    });
    const store = page.stores.gameStore;
    await store.refreshProfile(PVP);
    await store.refreshProfile(SURVIVAL);
    broken = true;
    await store.refreshProfile(PVP);
    expect(Object.keys(store.channels).sort()).toEqual(["stable", "stable@26.2"]);
    expect(store.infoFor(PVP)?.latest_version).toBe("1.4.0");
    expect(page.stores.toastStore.items).toEqual([]);
  });
});

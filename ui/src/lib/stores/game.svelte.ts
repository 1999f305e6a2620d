import {
  api,
  AppError,
  listenEvent,
  type ChannelStatus,
  type GameLogBatch,
  type GameLogLine,
  type GameStateEvent,
  type InstallProgress,
  type KeptGameEnd,
  type Profile,
  type RunningGame,
  type SetAsideFile,
  type VersionRow,
} from "../bridge";
import { translate } from "../i18n";
import { mcAccountsStore } from "./mcAccounts.svelte";
import { modalStore, type DialogComponent } from "./modal.svelte";
import { profilesStore } from "./profiles.svelte";
import { router } from "./router.svelte";
import { settingsStore } from "./settings.svelte";
import { toastStore } from "./toast.svelte";

/** How long the last event of an install stays shown before the card goes. */
export const PROGRESS_LINGER_MS = 600;
/** Output lines the page keeps per game; the launcher itself keeps more while the game runs. */
export const KEPT_LOG_LINES = 3_000;

const FINAL_PHASES: readonly string[] = ["done", "failed", "cancelled"];

export function isFinalPhase(phase: string): boolean {
  return FINAL_PHASES.includes(phase);
}

/** The key of a channel's status: the channel, or channel "@" version when a version is pinned. */
export function channelKey(channel: string, minecraftVersion?: string | null): string {
  return minecraftVersion ? `${channel}@${minecraftVersion}` : channel;
}

/** The held lines followed by the new ones, cut to the newest that the page keeps. */
export function appendLines(held: readonly GameLogLine[], added: readonly GameLogLine[]): GameLogLine[] {
  const joined = held.concat(added);
  return joined.length > KEPT_LOG_LINES ? joined.slice(joined.length - KEPT_LOG_LINES) : joined;
}

/**
 * The lines of an event that the page does not hold yet: an event can repeat lines the buffer gave,
 * so only lines after the last one held are taken, each once.
 */
function newLines(held: readonly GameLogLine[], batch: readonly GameLogLine[]): GameLogLine[] {
  let last = held.at(-1)?.seq;
  const added: GameLogLine[] = [];
  for (const line of batch) {
    if (last !== undefined && line.seq <= last) continue;
    added.push(line);
    last = line.seq;
  }
  return added;
}

/**
 * The launcher's buffer of a game joined with the lines the page already holds, each line once and
 * in order: the held lines from before the buffer's first (which it no longer keeps), the buffer,
 * then the held lines that came by event after the buffer was copied.
 */
export function joinLines(held: readonly GameLogLine[], buffered: readonly GameLogLine[]): GameLogLine[] {
  const first = buffered[0]?.seq;
  const last = buffered.at(-1)?.seq;
  if (first === undefined || last === undefined) return appendLines([], held);
  const before = held.filter((line) => line.seq < first);
  const after = held.filter((line) => line.seq > last);
  return appendLines(before, buffered.concat(after));
}

class GameStore {
  channels = $state.raw<Record<string, ChannelStatus>>({});
  versions = $state.raw<Record<string, VersionRow[]>>({});
  progress = $state.raw<InstallProgress | null>(null);
  launching = $state<string | null>(null);
  running = $state.raw<RunningGame[]>([]);
  logs = $state.raw<Record<string, GameLogLine[]>>({});
  consoleInstance = $state<string | null>(null);
  consoleOpen = $state(false);
  /** Counts the requests to show the console: each brings it in front of the settings. */
  consoleRaised = $state(0);

  installing = $derived(this.progress !== null && !isFinalPhase(this.progress.phase));

  #listening = false;
  // The games whose buffer the page has read since it loaded; later lines come by event.
  #bufferRead = new Set<string>();
  #clearTimer: ReturnType<typeof setTimeout> | null = null;
  #crashDialog: DialogComponent | null = null;
  // The games whose end this page has dealt with: an end heard as it happened is also among the
  // ends the launcher keeps, and is shown once.
  #endsSeen = new Set<string>();
  // Crash dialogs open but not yet drawn in a shown window (it may stay in the tray for hours): the
  // launcher keeps their ends until the user could see them, since this page may end before that.
  #awaitingScreen = new Set<string>();
  // The ends this page told the launcher about, each once.
  #endsTold = new Set<string>();

  async init(): Promise<void> {
    if (!this.#listening) {
      this.#listening = true;
      await listenEvent<InstallProgress>("install://progress", (payload) => this.#onProgress(payload));
      await listenEvent<GameLogBatch>("game://log", (payload) => this.#onLog(payload));
      await listenEvent<GameStateEvent>("game://state", (payload) => this.#onState(payload));
      if (typeof document !== "undefined") {
        document.addEventListener("visibilitychange", () => this.#tellShownWhenOnScreen());
      }
    }
    this.running = await api.gamesRunning();
    // A page loaded again while games run holds none of their earlier output; the launcher does.
    for (const game of this.running) void this.loadLog(game.instance_id);
    // A game that ended while no page was there to hear it (the page's process had ended, or this
    // page was still loading), or whose dialog an earlier page showed to no one, gets its dialog.
    await this.#readKeptEnds();
  }

  /** The crash dialog component; the console registers it so this store needs no screen. */
  registerCrashDialog(component: DialogComponent): void {
    this.#crashDialog = component;
  }

  infoFor(profile: Profile | null | undefined): ChannelStatus | null {
    if (!profile) return null;
    return this.channels[channelKey(profile.channel, profile.minecraft_version)] ?? null;
  }

  async refreshChannel(channel: string, minecraftVersion: string | null = null): Promise<void> {
    try {
      const status = await api.channelInfo(channel, minecraftVersion);
      this.channels = { ...this.channels, [channelKey(channel, minecraftVersion)]: status };
    } catch {
      // The screens show what is held; an unreachable or unconfigured channel is not an error to them.
    }
  }

  refreshProfile(profile: Profile): Promise<void> {
    return this.refreshChannel(profile.channel, profile.minecraft_version ?? null);
  }

  async loadVersions(channel: string): Promise<void> {
    try {
      const rows = await api.gameVersions(channel);
      this.versions = { ...this.versions, [channel]: rows };
    } catch {
      // As for the channel status: the previous list, if any, stays.
    }
  }

  /** Loads a channel's versions unless they are held already. */
  ensureVersions(channel: string): Promise<void> {
    return this.versions[channel] ? Promise.resolve() : this.loadVersions(channel);
  }

  isRunning(profileId: string): RunningGame | null {
    return this.running.find((game) => game.profile_id === profileId) ?? null;
  }

  /**
   * Starts a profile, joining `server` right after start when one is given. Failures are shown
   * here; the answer says whether the game was started.
   */
  async launch(profileId: string, server: string | null = null): Promise<boolean> {
    if (this.launching !== null || this.isRunning(profileId)) return false;
    if (mcAccountsStore.msAvailable && mcAccountsStore.selected === null) {
      mcAccountsStore.requireSignIn();
      return false;
    }
    this.launching = profileId;
    try {
      await api.gameLaunch(profileId, server);
      const profile = profilesStore.byId(profileId);
      if (profile) void this.refreshProfile(profile);
      return true;
    } catch (failure) {
      const error = AppError.from(failure);
      // The launch may have set the profile's file aside: its card goes now, not at the next Play,
      // and the notice that tells it is the one telling of that fact.
      const fresh = await profilesStore.followSetAsides().catch((): SetAsideFile[] => []);
      if (!fresh.some((setAside) => error.message.includes(setAside.file))) this.#reportLaunchFailure(error);
      return false;
    } finally {
      this.launching = null;
    }
  }

  #reportLaunchFailure(error: AppError): void {
    const addAccount = () => void mcAccountsStore.add();
    switch (error.kind) {
      case "no_minecraft_account":
        if (mcAccountsStore.msAvailable) {
          mcAccountsStore.requireSignIn();
          return;
        }
        toastStore.push({
          kind: "warning",
          title: translate("launch.need_account"),
          body: translate("launch.need_account_body"),
          action: { label: translate("accounts.add"), run: addAccount },
        });
        return;
      case "reauth_required":
        toastStore.push({
          kind: "warning",
          title: error.message,
          action: { label: translate("accounts.sign_in_again"), run: addAccount },
        });
        return;
      case "not_configured":
        toastStore.push({ kind: "error", title: translate("launch.not_configured"), body: error.message });
        return;
      default:
        toastStore.error(error, translate("launch.failed"));
    }
  }

  /**
   * Starts the selected profile straight onto a server. The server goes with the launch alone and
   * is never written into the profile, so nothing has to be put back, whatever fails and even if
   * the launcher stops during the launch.
   */
  quickJoin(address: string): Promise<boolean> {
    const profile = profilesStore.selected;
    return profile ? this.launch(profile.id, address) : Promise.resolve(false);
  }

  async install(profileId: string, verify: boolean): Promise<void> {
    try {
      const installed = await api.gameInstall(profileId, verify);
      const aside = installed.set_aside;
      if (verify && aside) {
        const key = aside.count === 1 ? "install.verified_set_aside_one" : "install.verified_set_aside";
        toastStore.success(translate("install.verified"), translate(key, { count: aside.count, folder: aside.folder }));
      } else if (verify) toastStore.success(translate("install.verified"));
      else toastStore.success(translate("install.installed", { version: installed.version }));
      const profile = profilesStore.byId(profileId);
      await Promise.all([
        profile ? this.refreshProfile(profile) : Promise.resolve(),
        this.loadVersions(installed.channel),
      ]);
    } catch (failure) {
      // Verify files is a check the user asked for: its failure (often that nothing could be
      // checked) is theirs to read before they act on the install, so it stays until closed.
      if (verify) toastStore.error(failure, translate("install.verify_failed"), { keep: true });
      else toastStore.error(failure, translate("install.failed"));
    }
  }

  async cancelInstall(): Promise<void> {
    await api.gameCancelInstall().catch(() => {});
  }

  async kill(instanceId: string): Promise<void> {
    try {
      await api.gameKill(instanceId);
    } catch (failure) {
      toastStore.error(failure);
    }
  }

  /** Joins the launcher's buffer of a game into the page's log, once per page load. */
  async loadLog(instanceId: string): Promise<void> {
    if (this.#bufferRead.has(instanceId)) return;
    this.#bufferRead.add(instanceId);
    try {
      const lines = await api.gameLog(instanceId);
      if (lines.length === 0) return;
      this.logs = { ...this.logs, [instanceId]: joinLines(this.logs[instanceId] ?? [], lines) };
    } catch {
      // The console shows what came by event meanwhile; its next opening asks again.
      this.#bufferRead.delete(instanceId);
    }
  }

  showConsole(instanceId: string | null = null): void {
    if (instanceId !== null) this.consoleInstance = instanceId;
    // A page loaded while a game runs saw no start of it: the console shows the newest game.
    else if (this.consoleInstance === null) this.consoleInstance = this.#newestRunning();
    this.consoleOpen = true;
    this.consoleRaised += 1;
  }

  #newestRunning(): string | null {
    let newest: RunningGame | null = null;
    for (const game of this.running) {
      if (!newest || (game.started_at ?? 0) >= (newest.started_at ?? 0)) newest = game;
    }
    return newest?.instance_id ?? null;
  }

  toggleConsole(): void {
    if (this.consoleOpen) this.consoleOpen = false;
    else this.showConsole();
  }

  closeConsole(): void {
    this.consoleOpen = false;
  }

  readCrashReport(path: string): Promise<string> {
    return api.crashReportRead(path);
  }

  /** Shows a crash report in the file manager; a failure there has nothing to add. */
  showCrashReport(path: string): void {
    api.openPath(path).catch(() => {});
  }

  goToAccounts(): void {
    router.go("settings", "minecraft");
  }

  #onProgress(payload: InstallProgress): void {
    this.progress = payload;
    if (this.#clearTimer !== null) {
      clearTimeout(this.#clearTimer);
      this.#clearTimer = null;
    }
    if (!isFinalPhase(payload.phase)) return;
    this.#clearTimer = setTimeout(() => {
      this.#clearTimer = null;
      if (this.progress === payload) this.progress = null;
    }, PROGRESS_LINGER_MS);
  }

  // Each batch is taken in as it comes, whatever the console draws: the console reads the log once
  // per frame it draws, so a frame that is slow to come holds back the screen, not the log.
  #onLog(batch: GameLogBatch): void {
    if (!batch || typeof batch.instance_id !== "string" || !Array.isArray(batch.lines)) return;
    const held = this.logs[batch.instance_id] ?? [];
    const added = newLines(held, batch.lines);
    if (added.length === 0) return;
    this.logs = { ...this.logs, [batch.instance_id]: appendLines(held, added) };
  }

  #onState(event: GameStateEvent): void {
    if (event.state === "running") {
      this.consoleInstance = event.instance_id;
      if (settingsStore.value?.open_console_on_launch) this.consoleOpen = true;
      void api.gamesRunning().then(
        (running) => (this.running = running),
        () => {},
      );
      void profilesStore.load().catch(() => {});
      return;
    }
    this.#onEnd(event);
  }

  async #readKeptEnds(): Promise<void> {
    let ends: KeptGameEnd[];
    try {
      ends = await api.gameEnds();
    } catch {
      return;
    }
    // This page may have started before the profiles were read: the dialog names the profile.
    const unnamed = ends.some((end) => end.state === "crashed" && !profilesStore.byId(end.profile_id));
    if (unnamed) await profilesStore.load().catch(() => {});
    for (const { lines, ...end } of ends) {
      // The game's output went with its page; the launcher kept the last of it for the dialog's log.
      if (end.state === "crashed" && !this.#endsSeen.has(end.instance_id) && Array.isArray(lines) && lines.length > 0) {
        this.logs = { ...this.logs, [end.instance_id]: joinLines(this.logs[end.instance_id] ?? [], lines) };
      }
      this.#onEnd(end);
    }
  }

  #onEnd(event: GameStateEvent): void {
    this.running = this.running.filter((game) => game.instance_id !== event.instance_id);
    if (this.#endsSeen.has(event.instance_id)) return;
    if (event.state !== "crashed") {
      // An exit or a stop has nothing to show.
      this.#endsSeen.add(event.instance_id);
      this.#tellSeen(event.instance_id);
      return;
    }
    if (!this.#crashDialog) return;
    this.#endsSeen.add(event.instance_id);
    const closed = modalStore.open(this.#crashDialog, {
      event,
      profileName: profilesStore.byId(event.profile_id)?.name ?? "",
      viewLog: () => this.showConsole(event.instance_id),
    });
    void closed.then(() => this.#tellSeen(event.instance_id));
    this.#awaitingScreen.add(event.instance_id);
    this.#tellShownWhenOnScreen();
  }

  /** Tells the launcher of the open crash dialogs once a frame with them is drawn on screen. */
  #tellShownWhenOnScreen(): void {
    if (this.#awaitingScreen.size === 0 || !onScreen()) return;
    const open = [...this.#awaitingScreen];
    // A hidden document draws no frames: the second frame comes after the dialogs were painted.
    requestAnimationFrame(() =>
      requestAnimationFrame(() => {
        if (!onScreen()) return;
        for (const instanceId of open) this.#tellSeen(instanceId);
      }),
    );
  }

  #tellSeen(instanceId: string): void {
    this.#awaitingScreen.delete(instanceId);
    if (this.#endsTold.has(instanceId)) return;
    this.#endsTold.add(instanceId);
    // Untold, the end stays kept and the next page shows it again: better twice than never.
    api.gameEndSeen(instanceId).catch(() => this.#endsTold.delete(instanceId));
  }
}

function onScreen(): boolean {
  return typeof document === "undefined" || document.visibilityState === "visible";
}

export const gameStore = new GameStore();

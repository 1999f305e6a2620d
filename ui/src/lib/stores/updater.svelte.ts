import { api, AppError, listenEvent, type UpdateInfo, type UpdateProgress } from "../bridge";
import { translate } from "../i18n";
import { autoUpdateFailedVersion, rememberAutoUpdateFailed } from "./runMemory";
import { settingsStore } from "./settings.svelte";
import { toastStore } from "./toast.svelte";

const CHECK_INTERVAL_MS = 60_000;

class UpdaterStore {
  /** The offered update (`update_check`), or null when none is known. */
  available = $state.raw<UpdateInfo | null>(null);
  /** The last "update://progress" payload of a running install. */
  progress = $state.raw<UpdateProgress | null>(null);
  checking = $state(false);
  installing = $state(false);

  #timer: ReturnType<typeof setInterval> | null = null;
  #listening = false;
  #gameIdle: () => boolean = () => true;

  /** True when no game runs, no game install runs and no launch is starting. */
  get canRestart(): boolean {
    return this.#gameIdle();
  }

  /** The game side tells whether restarting the launcher now would disturb a game. */
  setGameIdleCheck(check: () => boolean): void {
    this.#gameIdle = check;
  }

  async init(): Promise<void> {
    this.#timer ??= setInterval(() => void this.tick(), CHECK_INTERVAL_MS);
    if (this.#listening) return;
    this.#listening = true;
    await listenEvent<UpdateProgress>("update://progress", (payload) => {
      this.progress = payload;
    });
  }

  /** One round of the automatic update: check quietly, then install when nothing is disturbed. */
  async tick(): Promise<void> {
    if (!settingsStore.value?.auto_update || this.checking || this.installing) return;
    if (!this.available) await this.check(true);
    const offered = this.available;
    if (!offered || !settingsStore.value?.auto_update || !this.canRestart) return;
    // An automatic install that failed is not retried for the same version in this run, by this
    // page or one loaded again: each try downloads the whole package again and shows the same
    // error, every minute. A refusal for what the launcher was doing at that moment (a game, a
    // data-folder move) fetched nothing and passes with it, so the next tick tries again.
    if (offered.version === autoUpdateFailedVersion()) return;
    const failure = await this.#install();
    if (failure && failure.kind !== "conflict") rememberAutoUpdateFailed(offered.version);
  }

  /** A quiet check shows nothing; a manual one reports "latest" and failures. */
  async check(quiet = true): Promise<void> {
    if (this.checking) return;
    this.checking = true;
    try {
      this.available = await api.updateCheck();
      if (!quiet && !this.available) toastStore.success(translate("updates.latest"));
    } catch (failure) {
      if (!quiet) toastStore.error(failure);
    } finally {
      this.checking = false;
    }
  }

  /** Installs and restarts the launcher; answers false when the install failed. */
  async install(): Promise<boolean> {
    if (this.installing) return false;
    return (await this.#install()) === null;
  }

  /** Installs and restarts the launcher; answers the shown failure, or null. */
  async #install(): Promise<AppError | null> {
    this.installing = true;
    try {
      await api.updateInstall();
      return null;
    } catch (failure) {
      const error = AppError.from(failure);
      toastStore.error(error);
      return error;
    } finally {
      this.installing = false;
      this.progress = null;
    }
  }
}

export const updaterStore = new UpdaterStore();

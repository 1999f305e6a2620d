import { api, listenEvent, type AppInfo, type TrayState } from "../bridge";

class AppStore {
  /** The launcher's facts (`app_info`); null until loaded. */
  info = $state.raw<AppInfo | null>(null);
  /** False once a request has shown that the maker's service cannot be reached. */
  online = $state(true);
  /** Whether a tray shows the launcher's icon, which decides what closing the window does; null until known. */
  trayShown = $state<boolean | null>(null);

  #followingTray = false;

  async load(): Promise<void> {
    if (!this.#followingTray) {
      this.#followingTray = true;
      // Listening before asking, so that a change after the answer is not lost. A subscription that
      // fails costs only the tray's later changes: the facts are read all the same, and the next
      // load tries to follow again.
      await listenEvent<TrayState>("tray://changed", (state) => {
        this.trayShown = state.shown;
      }).catch((failure: unknown) => {
        this.#followingTray = false;
        console.error("[app] following the tray failed:", failure);
      });
    }
    this.#adopt(await api.appInfo());
  }

  /** Switches mock mode in a development run; the answer is the launcher's facts after the switch. */
  async setMock(enabled: boolean): Promise<void> {
    this.#adopt(await api.setMockMode(enabled));
  }

  #adopt(info: AppInfo): void {
    this.info = info;
    this.trayShown = info.tray_shown;
  }

  markOffline(): void {
    this.online = false;
  }

  markOnline(): void {
    this.online = true;
  }

  /** Asks the service whether it answers; resolves with the new online flag. */
  async probe(): Promise<boolean> {
    try {
      await api.health();
      this.online = true;
    } catch {
      this.online = false;
    }
    return this.online;
  }
}

export const appStore = new AppStore();

import { api, type AppInfo } from "../bridge";

class AppStore {
  /** The launcher's facts (`app_info`); null until loaded. */
  info = $state.raw<AppInfo | null>(null);
  /** False once a request has shown that the maker's service cannot be reached. */
  online = $state(true);

  async load(): Promise<void> {
    this.info = await api.appInfo();
  }

  /** Switches mock mode in a development run; the answer is the launcher's facts after the switch. */
  async setMock(enabled: boolean): Promise<void> {
    this.info = await api.setMockMode(enabled);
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

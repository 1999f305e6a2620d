// The account, profile, game, mods and friends stores come with the screens that use them. Until
// then the frame reads these stand-ins, which answer as the launcher does for a user who goes on
// without a Vorn account and has no profile, game or mod yet:
// the page counts as in the application, nothing is selected, nothing runs, nothing is pending.

import type { Me } from "../bridge";

export type AuthStatus = "loading" | "signed_in" | "signed_out" | "offline";
export type AuthScreenName = "login" | "two_factor" | "verify";

class AuthStandIn {
  status = $state<AuthStatus>("offline");
  user = $state.raw<Me | null>(null);
  screen = $state<AuthScreenName>("login");
  signedIn = $derived(this.status === "signed_in" && this.user !== null);

  async restore(): Promise<void> {}

  /** Takes the account answered by a command that changed it. */
  setUser(user: Me): void {
    this.user = user;
  }

  async logout(): Promise<void> {
    this.user = null;
    this.status = "signed_out";
    this.screen = "login";
  }

  /** Leaves the offline state for the sign-in screen. */
  showSignIn(): void {
    this.status = "signed_out";
    this.screen = "login";
  }
}

export const authState = new AuthStandIn();

export const profilesState: { selected: { id: string; name: string } | null; load(): Promise<void> } = {
  selected: null,
  async load() {},
};

export const gameState: {
  running: number;
  installing: boolean;
  consoleInstance: string | null;
  toggleConsole(): void;
  showConsole(): void;
  launch(id: string): void;
} = {
  running: 0,
  installing: false,
  consoleInstance: null,
  toggleConsole() {},
  showConsole() {},
  launch() {},
};

export const modsState: {
  updates: number;
  targetProfileName: string;
  importFiles(paths: string[]): Promise<void>;
  search(query: string): void;
} = {
  updates: 0,
  targetProfileName: "",
  async importFiles() {},
  search() {},
};

export const friendsState: { incoming: number } = { incoming: 0 };

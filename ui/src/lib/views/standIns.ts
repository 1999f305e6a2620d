// The account, Minecraft account, profile, game, mods and friends stores come with the screens that
// use them. Until then the frame reads these stand-ins, which answer as the launcher does for a
// user who goes on without a Vorn account and has no Minecraft account, profile, game or mod yet:
// the page counts as in the application, nothing is selected, nothing runs, nothing is pending.

export type AuthStatus = "loading" | "signed_in" | "signed_out" | "offline";
export type AuthScreenName = "login" | "two_factor" | "verify";

export const authState: {
  status: AuthStatus;
  signedIn: boolean;
  screen: AuthScreenName;
  restore(): Promise<void>;
} = {
  status: "offline",
  signedIn: false,
  screen: "login",
  async restore() {},
};

export const accountsState: { gateNeeded: boolean; load(): Promise<void> } = { gateNeeded: false, async load() {} };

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

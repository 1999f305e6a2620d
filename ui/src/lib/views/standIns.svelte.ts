// The profile, game and mods stores come with the screens that use them. Until then the
// frame reads these stand-ins, which answer as the launcher does for a user who has no profile,
// game or mod yet: nothing is selected, nothing runs, nothing is pending.

export const profilesState: {
  selected: ({ id: string; name: string } & Record<string, unknown>) | null;
  load(): Promise<void>;
} = {
  selected: null,
  async load() {},
};

export const gameState: {
  running: number;
  installing: boolean;
  consoleInstance: string | null;
  toggleConsole(): void;
  showConsole(): void;
  /** A launch is starting; a second one waits for it. */
  launching: boolean;
  launch(id: string): void | Promise<void>;
  /** Launches the selected profile straight onto a server, the profile unchanged afterwards. */
  quickJoin(server: string): Promise<void>;
} = {
  running: 0,
  installing: false,
  consoleInstance: null,
  toggleConsole() {},
  showConsole() {},
  launching: false,
  launch() {},
  async quickJoin() {},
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

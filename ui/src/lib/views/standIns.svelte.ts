// The profile, game, mods and friends stores come with the screens that use them. Until then the
// frame reads these stand-ins, which answer as the launcher does for a user who has no profile,
// game or mod yet: nothing is selected, nothing runs, nothing is pending.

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

export const friendsState: { incoming: number } = { incoming: 0 };

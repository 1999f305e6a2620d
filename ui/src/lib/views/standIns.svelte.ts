// The mods and friends stores come with the screens that use them. Until then the frame reads
// these stand-ins, which answer as the launcher does for a user who has no mod or friend yet.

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

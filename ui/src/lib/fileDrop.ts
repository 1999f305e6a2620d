/** The dropped paths that are mod packages, in the order given; the extension's case does not count. */
export function modPackagePaths(paths: readonly string[]): string[] {
  return paths.filter((path) => path.toLowerCase().endsWith(".vornm"));
}

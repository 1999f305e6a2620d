// What the page keeps for the rest of the launcher's run. The window's session storage outlives a
// page that is loaded again (after its process ended) and goes with the window, so a page loaded
// again learns what an earlier page of the same run already did, and does not do it twice.
const PAGE_STARTED_KEY = "vorn.page_started";
const AUTO_UPDATE_FAILED_KEY = "vorn.auto_update_failed";
const PLACE_KEY = "vorn.place";

// Storage that cannot be read or written leaves the page acting as the run's first.
function read(key: string): string | null {
  try {
    return typeof sessionStorage === "undefined" ? null : sessionStorage.getItem(key);
  } catch {
    return null;
  }
}

function write(key: string, value: string): void {
  try {
    if (typeof sessionStorage !== "undefined") sessionStorage.setItem(key, value);
  } catch {
    // Nothing kept: a later page of the run does the start's work again.
  }
}

/** Notes that a page of this run reached its start; answers whether an earlier page had. */
export function notePageStart(): boolean {
  const before = read(PAGE_STARTED_KEY) !== null;
  write(PAGE_STARTED_KEY, "1");
  return before;
}

/** The launcher version whose automatic install failed earlier in this run, if any. */
export function autoUpdateFailedVersion(): string | null {
  return read(AUTO_UPDATE_FAILED_KEY);
}

export function rememberAutoUpdateFailed(version: string): void {
  write(AUTO_UPDATE_FAILED_KEY, version);
}

/** Where the user was on the page, as the router wrote it; null when no page of the run wrote it. */
export function rememberedPlace(): unknown {
  const kept = read(PLACE_KEY);
  if (kept === null) return null;
  try {
    return JSON.parse(kept);
  } catch {
    return null;
  }
}

export function rememberPlace(place: unknown): void {
  write(PLACE_KEY, JSON.stringify(place));
}

import { showAndFocusWindow } from "../bridge";
import { appStore } from "./app.svelte";
import { authStore } from "./auth.svelte";
import { showKeptMoveNotice } from "./dataMoveNotice";
import { gameStore } from "./game.svelte";
import { friendsStore } from "./friends.svelte";
import { mcAccountsStore } from "./mcAccounts.svelte";
import { modsStore } from "./mods.svelte";
import { newsStore } from "./news.svelte";
import { profilesStore } from "./profiles.svelte";
import { notePageStart } from "./runMemory";
import { showKeptSetAsides } from "./setAsideNotice";
import { settingsStore } from "./settings.svelte";
import { toastStore } from "./toast.svelte";
import { updaterStore } from "./updater.svelte";

// The stores that start together once the launcher's facts and the settings are known. Each one
// fails on its own; none holds up the others or the page.
const storeStarts: readonly (() => Promise<unknown>)[] = [
  () => authStore.init(),
  () => mcAccountsStore.init(),
  () => profilesStore.load(),
  () => gameStore.init(),
  () => friendsStore.init(),
  () => modsStore.init(),
  () => updaterStore.init(),
  () => showKeptMoveNotice(),
  () => showKeptSetAsides(),
];

// Restarting the launcher for its own update would cut off a game, an install or a launch.
function gameSideIdle(): boolean {
  return gameStore.running.length === 0 && !gameStore.installing && gameStore.launching === null;
}

// A hidden document draws no frames: the launcher's window starts hidden, and a frame callback
// would wait until something else showed the window. There the page is shown once the current
// changes are in the document; its first paint comes with the showing.
function nextFrame(run: () => void): void {
  const hidden = typeof document !== "undefined" && document.visibilityState === "hidden";
  if (typeof requestAnimationFrame === "function" && !hidden) requestAnimationFrame(run);
  else setTimeout(run, 0);
}

/**
 * The page's start-up reads in their fixed order. Resolves when the page is ready to show its
 * screens; the news and the first update check are then under way.
 */
export async function startApp(): Promise<void> {
  const first = await Promise.allSettled([appStore.load(), settingsStore.load()]);
  const failed = first.find((result) => result.status === "rejected");
  if (failed) toastStore.error(failed.reason);

  // The window is created hidden; showing it here means the user first sees a painted page. A page
  // loaded again (its process ended) finds the window as the user left it: shown, or hidden in the
  // tray or for a game, from where only the user's own ways bring it back.
  const loadedAgain = notePageStart();
  if (!loadedAgain && !appStore.info?.start_minimized) {
    nextFrame(() => {
      showAndFocusWindow().catch((failure: unknown) => console.error("[start] showing the window failed:", failure));
    });
  }

  updaterStore.setGameIdleCheck(gameSideIdle);
  await Promise.allSettled(storeStarts.map((start) => start()));

  void newsStore.load();
  if (settingsStore.value?.auto_update) void updaterStore.tick();
}

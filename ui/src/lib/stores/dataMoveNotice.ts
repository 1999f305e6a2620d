import { api } from "../bridge";
import { translate } from "../i18n";
import { toastStore } from "./toast.svelte";

/**
 * Why a moved-from folder still holds the old data, what the user meets next (the builds download
 * again) and that removing it is the user's call. `openToOthers` is what others can change: the
 * folder itself, or an entry deep inside it that its user would not find by looking at the folder.
 * `leftChanged` are the install folders the move left there because they changed since the install.
 */
export function leftFolderSentence(path: string, openToOthers?: string | null, leftChanged?: string[]): string {
  if (!openToOthers && leftChanged?.length) {
    return translate("settings.data_folder_left_changed", { path, entries: leftChanged.join(", ") });
  }
  if (!openToOthers || openToOthers === path) return translate("settings.data_folder_left", { path });
  return translate("settings.data_folder_left_entry", { path, entry: openToOthers });
}

/**
 * Tells the user of the folder the last move left full. The launcher restarts right after a move,
 * so the page that saw the move end had no time to be read; the launcher keeps the notice until the
 * user closes it here, so a page that ends before that (a reload) does not lose it. A move that
 * left nothing behind is told once, as done: the notice of a folder left says that already.
 */
export async function showKeptMoveNotice(): Promise<void> {
  // A launcher that cannot answer has nothing kept to tell.
  const [notice, moved] = await Promise.all([
    api.dataDirNotice().catch(() => null),
    api.dataDirMoved().catch(() => null),
  ]);
  if (!notice) {
    if (moved) toastStore.success(translate("settings.data_folder_moved"), translate("settings.data_folder_moved_to", { path: moved }));
    return;
  }
  toastStore.push({
    kind: "warning",
    title: translate("settings.data_folder_left_title"),
    body: leftFolderSentence(notice.left_folder, notice.open_to_others, notice.left_changed),
    timeout: 0,
    onDismiss: () => {
      api.dataDirNoticeClosed().catch((failure: unknown) => console.error("[datadir] closing the notice failed:", failure));
    },
  });
}

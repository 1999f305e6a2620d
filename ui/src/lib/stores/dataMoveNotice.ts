import { api } from "../bridge";
import { translate } from "../i18n";
import { toastStore } from "./toast.svelte";

/** Why a moved-from folder still holds the old data, and that removing it is the user's call. */
export function leftFolderSentence(path: string): string {
  return translate("settings.data_folder_left", { path });
}

/**
 * Tells the user, once, of the folder the last move left full. The launcher restarts right after
 * a move, so the page that saw the move end had no time to be read; the notice stays on screen
 * until the user dismisses it.
 */
export async function showKeptMoveNotice(): Promise<void> {
  let notice;
  try {
    notice = await api.dataDirNoticeTake();
  } catch {
    // A launcher that cannot answer has nothing kept to tell.
    return;
  }
  if (!notice) return;
  toastStore.push({
    kind: "warning",
    title: translate("settings.data_folder_left_title"),
    body: leftFolderSentence(notice.left_folder),
    timeout: 0,
  });
}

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
 * user closes it here, so a page that ends before that (a reload) does not lose it.
 */
export async function showKeptMoveNotice(): Promise<void> {
  let notice;
  try {
    notice = await api.dataDirNotice();
  } catch {
    // A launcher that cannot answer has nothing kept to tell.
    return;
  }
  if (!notice) return;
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

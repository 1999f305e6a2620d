import { api, listenEvent, type SetAsideFile, type StoredFileRole } from "../bridge";
import { translate, type TextKey } from "../i18n";
import { profilesStore } from "./profiles.svelte";
import { toastStore } from "./toast.svelte";

/** Sent by the launcher the moment it sets a stored file aside, with the `SetAsideFile`. */
export const SET_ASIDE_EVENT = "stored://set-aside";

const sentenceKeys: Record<StoredFileRole, TextKey> = {
  profile: "set_aside.profile",
  default_profile: "set_aside.default_profile",
  settings: "set_aside.settings",
  accounts: "set_aside.accounts",
};

/** What was set aside, where it is now, and how the user gets back what it held. */
export function setAsideSentence(setAside: SetAsideFile): string {
  return translate(sentenceKeys[setAside.role], { file: setAside.file, aside: setAside.set_aside_as });
}

// The set-asides this page has told, by where they are now: the launcher's event and its kept
// notices may both name one.
const told = new Set<string>();

function tell(setAside: SetAsideFile): boolean {
  if (told.has(setAside.set_aside_as)) return false;
  told.add(setAside.set_aside_as);
  toastStore.push({
    kind: "warning",
    title: translate("set_aside.title"),
    body: setAsideSentence(setAside),
    timeout: 0,
    onDismiss: () => {
      api
        .setAsideNoticeClosed(setAside.set_aside_as)
        .catch((failure: unknown) => console.error("[stored] closing the notice failed:", failure));
    },
  });
  return true;
}

/**
 * Tells every set-aside the launcher keeps until the user closes it: the start sets files aside
 * before any page is there, and a page may end before its notice is read.
 */
export async function showKeptSetAsides(): Promise<void> {
  let kept: SetAsideFile[];
  try {
    kept = await api.setAsideNotice();
  } catch {
    // A launcher that cannot answer has nothing kept to tell.
    return;
  }
  for (const setAside of kept) tell(setAside);
}

/**
 * Tells each set-aside as it happens, and makes the profile list follow at once: a profile set
 * aside is gone, and a card left in the list would only lead to "That profile no longer exists".
 * Listens before it reads the kept notices, so that none falls between the two.
 */
export async function followSetAsides(): Promise<void> {
  await listenEvent<SetAsideFile>(SET_ASIDE_EVENT, (setAside) => {
    if (!tell(setAside)) return;
    if (setAside.role === "profile" || setAside.role === "default_profile") {
      profilesStore.load().catch((failure: unknown) => console.error("[stored] reloading the profiles failed:", failure));
    }
  });
  await showKeptSetAsides();
}

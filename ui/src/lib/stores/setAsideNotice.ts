import { api, type SetAsideFile, type StoredFileRole } from "../bridge";
import { translate, type TextKey } from "../i18n";
import { toastStore } from "./toast.svelte";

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

/** Whether the set-aside took a profile out of the launcher's list. */
export function isProfileSetAside(setAside: SetAsideFile): boolean {
  return setAside.role === "profile" || setAside.role === "default_profile";
}

// The set-asides this page has told, by where they are now: each is told once per page.
const told = new Set<string>();

/**
 * Tells every set-aside the launcher keeps until the user closes it, and answers those this page
 * had not told yet. The start sets files aside before any page is there, and a page may end before
 * its notice is read; a launch, a profile list, a duplicate or a mod command may set one aside.
 */
export async function showKeptSetAsides(): Promise<SetAsideFile[]> {
  let kept: SetAsideFile[];
  try {
    kept = await api.setAsideNotice();
  } catch {
    // A launcher that cannot answer has nothing kept to tell.
    return [];
  }
  const fresh = kept.filter((setAside) => !told.has(setAside.set_aside_as));
  for (const setAside of fresh) {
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
  }
  return fresh;
}

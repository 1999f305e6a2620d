import { api, type SetAsideFile, type StoredFileRole } from "../bridge";
import { translate, type TextKey } from "../i18n";
import { toastStore } from "./toast.svelte";

const sentenceKeys: Record<StoredFileRole, TextKey> = {
  profile: "set_aside.profile",
  default_profile: "set_aside.default_profile",
  settings: "set_aside.settings",
  accounts: "set_aside.accounts",
};

const fileName = (path: string) => path.slice(path.lastIndexOf("/") + 1);

/** What was set aside, where it is now, and how the user gets back what it held. */
export function setAsideSentence(setAside: SetAsideFile): string {
  return translate(sentenceKeys[setAside.role], { aside: setAside.set_aside_as, name: fileName(setAside.file) });
}

/** Whether the set-aside took a profile out of the launcher's list. */
export function isProfileSetAside(setAside: SetAsideFile): boolean {
  return setAside.role === "profile" || setAside.role === "default_profile";
}

// The set-asides this page has told, by where they are now: each is told once per page.
const told = new Set<string>();
// What the notice on screen lists, and which toast it is: one start can set several files aside
// for one reason, and the user reads that reason once, with each file on a line of its own.
let listed: SetAsideFile[] = [];
let noticeId: number | null = null;

function closeListed(): void {
  const closed = listed;
  listed = [];
  noticeId = null;
  for (const setAside of closed) {
    api
      .setAsideNoticeClosed(setAside.set_aside_as)
      .catch((failure: unknown) => console.error("[stored] closing the notice failed:", failure));
  }
}

function showNotice(): void {
  const many = listed.length > 1;
  const notice = {
    kind: "warning" as const,
    title: many ? translate("set_aside.title_many", { count: listed.length }) : translate("set_aside.title"),
    body: translate(many ? "set_aside.intro_many" : "set_aside.intro"),
    details: listed.map(setAsideSentence),
    timeout: 0,
    onDismiss: closeListed,
  };
  noticeId = noticeId === null ? toastStore.push(notice) : toastStore.replace(noticeId, notice);
}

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
  if (fresh.length === 0) return fresh;
  for (const setAside of fresh) told.add(setAside.set_aside_as);
  // A notice pushed out by newer toasts is gone from the screen, though not closed: what it listed
  // comes back at the next page.
  if (noticeId !== null && !toastStore.items.some((toast) => toast.id === noticeId)) {
    listed = [];
    noticeId = null;
  }
  listed = [...listed, ...fresh];
  showNotice();
  return fresh;
}

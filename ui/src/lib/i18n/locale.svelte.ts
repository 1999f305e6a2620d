import { languageByCode } from "./languages";

const FALLBACK = "en";

function systemLanguage(): string {
  const reported = typeof navigator === "undefined" ? "" : navigator.language;
  return reported ? reported.slice(0, 2).toLowerCase() : FALLBACK;
}

class LocaleStore {
  /** The code of the language every text is shown in. */
  current = $state(FALLBACK);

  /** Follows the `language` setting: "system", "en", "de" or anything else (which reads as English). */
  set(choice: string): void {
    const candidate = choice === "system" ? systemLanguage() : choice;
    this.current = languageByCode(candidate) ? candidate : FALLBACK;
    if (typeof document !== "undefined") document.documentElement.lang = this.current;
  }
}

export const localeStore = new LocaleStore();

import { ENGLISH, languageByCode, type TextKey } from "./languages";
import { localeStore } from "./locale.svelte";

export type TextParams = Record<string, string | number | boolean | null | undefined>;

const PLACEHOLDER = /\{(\w+)\}/g;

/**
 * The text of `key` in the current language, else in English, else the key itself. Each "{name}"
 * with an entry in `params` becomes that entry's value; others stay as written.
 */
export function translate(key: TextKey | (string & {}), params?: TextParams): string {
  const table = (languageByCode(localeStore.current) ?? ENGLISH).table;
  const text = table.get(key) ?? ENGLISH.table.get(key) ?? key;
  if (!params) return text;
  // One pass over the text: a value that itself looks like "{other}" (a friend's name, say) is
  // never read as a placeholder.
  return text.replace(PLACEHOLDER, (whole, name: string) => {
    const value = Object.hasOwn(params, name) ? params[name] : undefined;
    return value === undefined ? whole : String(value);
  });
}

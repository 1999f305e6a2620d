import { de } from "./texts/de";
import { en } from "./texts/en";

type Tables = typeof en;

/** "group.name" for every text of the English table. */
export type TextKey = { [G in keyof Tables]: `${G & string}.${keyof Tables[G] & string}` }[keyof Tables];

export type TextTable = ReadonlyMap<string, string>;

export interface Language {
  code: string;
  label: string;
  table: TextTable;
}

function flatten(groups: Record<string, Record<string, string>>): TextTable {
  const table = new Map<string, string>();
  for (const [group, texts] of Object.entries(groups)) {
    for (const [name, text] of Object.entries(texts)) table.set(`${group}.${name}`, text);
  }
  return table;
}

export const ENGLISH: Language = { code: "en", label: "English", table: flatten(en) };

/** The supported languages in the order of the language picker. English is complete. */
export const languages: readonly Language[] = [ENGLISH, { code: "de", label: "Deutsch", table: flatten(de) }];

export function languageByCode(code: string): Language | undefined {
  return languages.find((language) => language.code === code);
}

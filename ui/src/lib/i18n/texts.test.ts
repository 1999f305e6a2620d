import { describe, expect, it } from "vitest";
import { languages } from "./languages";

const [english, german] = languages;
const placeholders = (text: string) => [...text.matchAll(/\{(\w+)\}/g)].map((match) => match[1]).sort();
const groupsOf = (keys: Iterable<string>) => new Set([...keys].map((key) => key.split(".")[0]));

describe("the text tables", () => {
  it("offer English, complete, then German", () => {
    expect(languages.map(({ code, label }) => [code, label])).toEqual([
      ["en", "English"],
      ["de", "Deutsch"],
    ]);
    expect(english?.table.size).toBe(716);
    expect(groupsOf(english!.table.keys()).size).toBe(39);
    expect(german?.table.size).toBe(277);
  });

  it("hold no German key that English lacks, and the same placeholders in both", () => {
    const mismatched = [...german!.table].flatMap(([key, text]) => {
      const reference = english!.table.get(key);
      if (reference === undefined) return [`${key}: only in German`];
      const [want, got] = [placeholders(reference), placeholders(text)];
      return want.join() === got.join() ? [] : [`${key}: {${want}} in English, {${got}} in German`];
    });
    expect(mismatched).toEqual([]);
  });

  it("write keys as group.name in lower snake case and leave no text empty", () => {
    for (const { table } of languages) {
      for (const [key, text] of table) {
        expect(key).toMatch(/^[a-z][a-z0-9_]*\.[a-z0-9][a-z0-9_]*$/);
        expect(text.trim()).not.toBe("");
      }
    }
  });

  // A word's apostrophe is the typographic one in every text, as the tables write it elsewhere.
  it("write a word's apostrophe as ’, never as '", () => {
    const straight = languages.flatMap(({ code, table }) =>
      [...table].filter(([, text]) => /\p{L}'\p{L}/u.test(text)).map(([key, text]) => `${code} ${key}: ${text}`),
    );
    expect(straight).toEqual([]);
  });

  it("name Linux, not Windows, in what the user reads", () => {
    for (const { table } of languages) for (const text of table.values()) expect(text).not.toMatch(/Windows|[A-Z]:\\/);
  });
});

import { afterEach, describe, expect, it, vi } from "vitest";
import { localeStore } from "./locale.svelte";
import { translate } from "./translate";

afterEach(() => {
  vi.unstubAllGlobals();
  localeStore.set("en");
});

function reportSystemLanguage(language: string) {
  vi.stubGlobal("navigator", { ...navigator, language });
}

describe("localeStore.set", () => {
  it.each([
    { choice: "de", system: "en-US", expected: "de" },
    { choice: "en", system: "de-DE", expected: "en" },
    { choice: "system", system: "de-AT", expected: "de" },
    { choice: "system", system: "fr-FR", expected: "en" },
    { choice: "system", system: "", expected: "en" },
    { choice: "xx", system: "de-DE", expected: "en" },
  ])("$choice with the system in '$system' gives $expected", ({ choice, system, expected }) => {
    reportSystemLanguage(system);
    localeStore.set(choice);
    expect(localeStore.current).toBe(expected);
    expect(document.documentElement.lang).toBe(expected);
  });
});

describe("translate", () => {
  it.each([
    { label: "English text", language: "en", key: "home.players_peak", params: { count: 812 }, expected: "peak 812" },
    { label: "German text", language: "de", key: "home.players_peak", params: { count: 812 }, expected: "Rekord 812" },
    {
      label: "English where German has none",
      language: "de",
      key: "titlebar.mock_hint",
      params: undefined,
      expected: "Mock mode: all data is fake, nothing is sent anywhere",
    },
    { label: "the key itself when no table has it", language: "de", key: "nope.missing", params: undefined, expected: "nope.missing" },
    { label: "placeholders kept without params", language: "en", key: "friends.now_friends", params: undefined, expected: "You and {name} are now friends" },
    { label: "a placeholder without an entry kept", language: "en", key: "crash.subtitle", params: { profile: "PvP" }, expected: "PvP exited with code {code}" },
    { label: "a value that looks like a placeholder left alone", language: "en", key: "crash.subtitle", params: { profile: "{code}", code: 1 }, expected: "{code} exited with code 1" },
  ])("$label", ({ language, key, params, expected }) => {
    localeStore.set(language);
    expect(translate(key, params)).toBe(expected);
  });

  it("replaces a placeholder every time it occurs", async () => {
    const { ENGLISH } = await import("./languages");
    (ENGLISH.table as Map<string, string>).set("test.twice", "{name} and {name}");
    try {
      expect(translate("test.twice", { name: "Alex" })).toBe("Alex and Alex");
    } finally {
      (ENGLISH.table as Map<string, string>).delete("test.twice");
    }
  });
});

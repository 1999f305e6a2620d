import { describe, expect, it } from "vitest";
import {
  birthYears,
  cleanCode,
  COUNTRY_CODES,
  countryMinimumAge,
  countryOptions,
  displayNameValid,
  missingAge,
  passwordTooShort,
  registerReady,
  signInFailureText,
} from "./authForms";

describe("the registration's checks", () => {
  it("offer this year and the 99 before it, and every assigned country once", () => {
    const years = birthYears(2026);
    expect([years.length, years[0], years.at(-1)]).toEqual([100, 2026, 1927]);
    expect(new Set(COUNTRY_CODES).size).toBe(249);
    expect(COUNTRY_CODES.every((code) => /^[A-Z]{2}$/.test(code))).toBe(true);
  });

  it("label countries in the page's language, sorted by name", () => {
    const german = countryOptions("de");
    expect(german.find((option) => option.value === "DE")?.label).toBe("Deutschland");
    const labels = german.map((option) => option.label);
    expect(labels).toEqual([...labels].sort(new Intl.Collator("de").compare));
  });

  it.each([
    { country: "AT", age: 14 },
    { country: "FR", age: 15 },
    { country: "DE", age: 16 },
    { country: "LI", age: 16 },
    { country: "US", age: 13 },
  ])("require $age in $country", ({ country, age }) => {
    expect(countryMinimumAge(country)).toBe(age);
  });

  it.each([
    { label: "2012 passes without a country rule", year: 2012, country: "US", missing: null },
    { label: "2013 is too young anywhere", year: 2013, country: "US", missing: 13 },
    { label: "2013 names 13 while no country is chosen", year: 2013, country: "", missing: 13 },
    { label: "2009 passes in DE", year: 2009, country: "DE", missing: null },
    { label: "2010 is too young in DE", year: 2010, country: "DE", missing: 16 },
    { label: "no year chosen shows nothing", year: 0, country: "DE", missing: null },
  ])("age in 2026: $label", ({ year, country, missing }) => {
    expect(missingAge(year, country, 2026)).toBe(missing);
  });

  it.each([
    { name: "Ada", valid: true },
    { name: "  Ada_99  ", valid: true },
    { name: "abcdefghijklmnop", valid: true },
    { name: "ab", valid: false },
    { name: "   ", valid: false },
    { name: "a-b-c", valid: false },
    { name: "Jürgen", valid: false },
    { name: "two words", valid: false },
    { name: "abcdefghijklmnopq", valid: false },
  ])("display name $name is valid: $valid", ({ name, valid }) => {
    expect(displayNameValid(name)).toBe(valid);
  });

  it("counts passwords in UTF-16 units", () => {
    expect(passwordTooShort("123456789")).toBe(true);
    expect(passwordTooShort("1234567890")).toBe(false);
    expect(passwordTooShort("😀😀😀😀😀")).toBe(false);
  });

  const complete = {
    displayName: "Ada",
    email: "ada@example.com",
    password: "long enough!",
    confirm: "long enough!",
    birthYear: 2000,
    country: "DE",
    acceptTerms: true,
  };
  it.each([
    { label: "complete", changes: {}, ready: true },
    { label: "a name of spaces", changes: { displayName: "   " }, ready: false },
    { label: "an e-mail without @", changes: { email: "ada.example.com" }, ready: false },
    { label: "a short password", changes: { password: "short", confirm: "short" }, ready: false },
    { label: "a different confirmation", changes: { confirm: "long enough?" }, ready: false },
    { label: "no year", changes: { birthYear: 0 }, ready: false },
    { label: "no country", changes: { country: "" }, ready: false },
    { label: "too young for the country", changes: { birthYear: 2011 }, ready: false },
    { label: "old enough in another country", changes: { birthYear: 2011, country: "US" }, ready: true },
    { label: "the terms not accepted", changes: { acceptTerms: false }, ready: false },
  ])("registration is ready: $label", ({ changes, ready }) => {
    expect(registerReady({ ...complete, ...changes }, 2026)).toBe(ready);
  });
});

describe("the sign-in's texts", () => {
  it("removes every white space of a typed code", () => {
    expect(cleanCode(" 123 456\t")).toBe("123456");
  });

  it.each([
    { label: "the message of a refusal", failure: { kind: "api", message: "Wrong email or password" }, text: "Wrong email or password" },
    { label: "the wait after too many attempts", failure: { kind: "rate_limited", message: "x", retry_after: 30 }, text: "Too many attempts. Wait a minute and try again. (30s)" },
    { label: "no wait when none is known", failure: { kind: "rate_limited", message: "x", retry_after: null }, text: "Too many attempts. Wait a minute and try again." },
  ])("shows $label", ({ failure, text }) => {
    expect(signInFailureText(failure)).toBe(text);
  });
});

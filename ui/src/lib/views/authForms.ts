// The sign-in area's own checks: what the forms test before anything is sent, and the texts they
// show for the failures that come back.
import { AppError } from "../bridge";
import { translate } from "../i18n";

export const DISPLAY_NAME_MAX = 16;
export const PASSWORD_MIN = 10;
export const TWO_FACTOR_CODE_MIN = 6;
export const RESET_CODE_MIN = 4;
const BIRTH_YEARS_OFFERED = 100;
const DEFAULT_MINIMUM_AGE = 13;

const DISPLAY_NAME = /^[A-Za-z0-9_]{3,16}$/;

/** Every officially assigned ISO 3166-1 alpha-2 code. */
export const COUNTRY_CODES = (
  "AD AE AF AG AI AL AM AO AQ AR AS AT AU AW AX AZ BA BB BD BE BF BG BH BI BJ BL BM BN BO BQ BR BS BT BV BW BY BZ " +
  "CA CC CD CF CG CH CI CK CL CM CN CO CR CU CV CW CX CY CZ DE DJ DK DM DO DZ EC EE EG EH ER ES ET " +
  "FI FJ FK FM FO FR GA GB GD GE GF GG GH GI GL GM GN GP GQ GR GS GT GU GW GY HK HM HN HR HT HU " +
  "ID IE IL IM IN IO IQ IR IS IT JE JM JO JP KE KG KH KI KM KN KP KR KW KY KZ LA LB LC LI LK LR LS LT LU LV LY " +
  "MA MC MD ME MF MG MH MK ML MM MN MO MP MQ MR MS MT MU MV MW MX MY MZ NA NC NE NF NG NI NL NO NP NR NU NZ OM " +
  "PA PE PF PG PH PK PL PM PN PR PS PT PW PY QA RE RO RS RU RW " +
  "SA SB SC SD SE SG SH SI SJ SK SL SM SN SO SR SS ST SV SX SY SZ TC TD TF TG TH TJ TK TL TM TN TO TR TT TV TW TZ " +
  "UA UG UM US UY UZ VA VC VE VG VI VN VU WF WS YE YT ZA ZM ZW"
).split(" ");

// Where the digital age of consent lies above 13.
const MINIMUM_AGE_BY_COUNTRY: Readonly<Record<string, number>> = {
  AT: 14, BG: 14, CY: 14, IT: 14, LT: 14, ES: 14,
  CZ: 15, FR: 15, GR: 15, SI: 15,
  DE: 16, HR: 16, HU: 16, IE: 16, LU: 16, NL: 16, PL: 16, RO: 16, SK: 16, LI: 16,
};

export function countryMinimumAge(country: string): number {
  return MINIMUM_AGE_BY_COUNTRY[country] ?? DEFAULT_MINIMUM_AGE;
}

export function currentUtcYear(): number {
  return new Date().getUTCFullYear();
}

/** The years of birth offered: this year and the 99 before it, newest first. */
export function birthYears(currentYear: number): number[] {
  return Array.from({ length: BIRTH_YEARS_OFFERED }, (_, index) => currentYear - index);
}

/** The countries with their names in `language`, sorted by name. */
export function countryOptions(language: string): { value: string; label: string }[] {
  let names: Intl.DisplayNames | null = null;
  try {
    names = new Intl.DisplayNames([language], { type: "region" });
  } catch {
    // an unknown language tag: the codes themselves serve as labels
  }
  const collator = new Intl.Collator(language);
  return COUNTRY_CODES.map((code) => ({ value: code, label: names?.of(code) ?? code })).sort((a, b) =>
    collator.compare(a.label, b.label),
  );
}

/**
 * The age the user is missing for an account in the chosen country, or null when old enough or
 * no year is chosen. Only the year is known, so the younger possible age counts.
 */
export function missingAge(birthYear: number, country: string, currentYear: number): number | null {
  if (birthYear === 0) return null;
  const required = Math.max(DEFAULT_MINIMUM_AGE, country ? countryMinimumAge(country) : DEFAULT_MINIMUM_AGE);
  const age = currentYear - birthYear - 1;
  return age < required ? required : null;
}

export function displayNameValid(name: string): boolean {
  return DISPLAY_NAME.test(name.trim());
}

/** Passwords count in UTF-16 units, as the field's length does. */
export function passwordTooShort(password: string): boolean {
  return password.length < PASSWORD_MIN;
}

/** A typed code without any white space. */
export function cleanCode(code: string): string {
  return code.replace(/\s+/g, "");
}

export interface RegisterInput {
  displayName: string;
  email: string;
  password: string;
  confirm: string;
  birthYear: number;
  country: string;
  acceptTerms: boolean;
}

export function registerReady(input: RegisterInput, currentYear: number): boolean {
  return (
    input.displayName.trim() !== "" &&
    displayNameValid(input.displayName) &&
    input.email.includes("@") &&
    !passwordTooShort(input.password) &&
    input.confirm === input.password &&
    input.birthYear !== 0 &&
    input.country !== "" &&
    missingAge(input.birthYear, input.country, currentYear) === null &&
    input.acceptTerms
  );
}

/** The alert of a refused sign-in: the launcher's message, or the wait after too many attempts. */
export function signInFailureText(failure: unknown): string {
  const error = AppError.from(failure);
  if (error.kind !== "rate_limited") return error.message;
  const text = translate("auth.rate_limited");
  return error.retry_after === undefined ? text : `${text} (${error.retry_after}s)`;
}

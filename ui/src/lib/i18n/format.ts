// Locale-aware forms of times, dates, sizes and counts, in the page's current language.
import { localeStore } from "./locale.svelte";

const MINUTE = 60;
const HOUR = 3_600;
const DAY = 86_400;
const MONTH = 30 * DAY;
const YEAR = 365 * DAY;

const BYTE_UNITS = ["B", "KB", "MB", "GB"] as const;
const BYTE_STEP = 1_024;
const WHOLE_FROM = 100;

const formatters = new Map<string, Intl.RelativeTimeFormat | Intl.DateTimeFormat | Intl.NumberFormat>();

function cached<T extends Intl.RelativeTimeFormat | Intl.DateTimeFormat | Intl.NumberFormat>(
  kind: string,
  make: (language: string) => T,
): T {
  const key = `${kind}:${localeStore.current}`;
  let formatter = formatters.get(key) as T | undefined;
  if (!formatter) {
    formatter = make(localeStore.current);
    formatters.set(key, formatter);
  }
  return formatter;
}

/** Whole seconds since 1970, or a date text; null when missing or unreadable. */
function toMillis(value: number | string | null | undefined): number | null {
  if (value === null || value === undefined || value === "") return null;
  const millis = typeof value === "number" ? value * 1_000 : Date.parse(value);
  return Number.isFinite(millis) ? millis : null;
}

// Halves round away from zero, so 90 seconds read "2 minutes" both ago and ahead (Math.round
// would make the past one "1 minute ago").
function roundCount(value: number): number {
  return Math.sign(value) * Math.round(Math.abs(value));
}

/** "45 seconds ago", "yesterday", "in 3 months": the largest unit that fits, counts rounded. */
export function formatRelativeTime(value: number | string | null | undefined): string {
  const millis = toMillis(value);
  if (millis === null) return "";
  const seconds = (millis - Date.now()) / 1_000;
  const distance = Math.abs(seconds);
  const rtf = cached("relative", (language) => new Intl.RelativeTimeFormat(language, { numeric: "auto" }));
  if (distance < MINUTE) return rtf.format(roundCount(seconds), "second");
  if (distance < HOUR) return rtf.format(roundCount(seconds / MINUTE), "minute");
  if (distance < DAY) return rtf.format(roundCount(seconds / HOUR), "hour");
  if (distance < MONTH) return rtf.format(roundCount(seconds / DAY), "day");
  if (distance < YEAR) return rtf.format(roundCount(seconds / MONTH), "month");
  return rtf.format(roundCount(seconds / YEAR), "year");
}

/** The local date with numeric year, short month name and day ("Jan 15, 2025"). */
export function formatDate(value: number | string | null | undefined): string {
  const millis = toMillis(value);
  if (millis === null) return "";
  const dtf = cached(
    "date",
    (language) => new Intl.DateTimeFormat(language, { year: "numeric", month: "short", day: "numeric" }),
  );
  return dtf.format(millis);
}

/** "1.5 KB", "250 MB", "1023 B": steps of 1,024 up to GB; one decimal below 100. */
export function formatBytes(bytes: number | null | undefined): string {
  if (bytes === null || bytes === undefined || !Number.isFinite(bytes) || bytes === 0) return "0 B";
  let value = Math.abs(bytes);
  let unit = 0;
  while (value >= BYTE_STEP && unit < BYTE_UNITS.length - 1) {
    value /= BYTE_STEP;
    unit += 1;
  }
  const digits = unit === 0 || value >= WHOLE_FROM ? 0 : 1;
  const number = cached(
    `bytes${digits}`,
    (language) =>
      new Intl.NumberFormat(language, {
        minimumFractionDigits: digits,
        maximumFractionDigits: digits,
        useGrouping: false,
      }),
  ).format(value);
  return `${bytes < 0 ? "-" : ""}${number} ${BYTE_UNITS[unit]}`;
}

/** "1.2K", "3M": the local compact notation with at most one decimal. */
export function formatCompact(value: number | null | undefined): string {
  if (value === null || value === undefined || !Number.isFinite(value)) return "";
  const nf = cached("compact", (language) => new Intl.NumberFormat(language, { notation: "compact", maximumFractionDigits: 1 }));
  return nf.format(value);
}

import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { formatBytes, formatCompact, formatDate, formatRelativeTime } from "./format";
import { localeStore } from "./locale.svelte";

const NOW = Date.UTC(2025, 0, 15, 12, 0, 0);
const nowSeconds = NOW / 1000;

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(NOW);
});

afterEach(() => {
  vi.useRealTimers();
  localeStore.set("en");
});

describe("formatBytes", () => {
  it.each([
    [0, "0 B"],
    [null, "0 B"],
    [undefined, "0 B"],
    [1023, "1023 B"],
    [1536, "1.5 KB"],
    [102_400, "100 KB"],
    [250 * 1024 * 1024, "250 MB"],
    [48_234_496, "46.0 MB"],
    [5 * 1024 ** 4, "5120 GB"],
  ])("%s bytes read %s", (bytes, expected) => {
    expect(formatBytes(bytes)).toBe(expected);
  });

  it("writes the German decimal comma", () => {
    localeStore.set("de");
    expect(formatBytes(1536)).toBe("1,5 KB");
  });
});

describe("formatRelativeTime", () => {
  it.each([
    { label: "45 seconds ago", value: nowSeconds - 45, expected: "45 seconds ago" },
    { label: "90 seconds ago in minutes", value: nowSeconds - 90, expected: "2 minutes ago" },
    { label: "three hours ahead", value: nowSeconds + 3 * 3600, expected: "in 3 hours" },
    { label: "a day ago in words", value: nowSeconds - 86_400, expected: "yesterday" },
    { label: "45 days ago in months of 30 days", value: nowSeconds - 45 * 86_400, expected: "2 months ago" },
    { label: "400 days ago in years", value: nowSeconds - 400 * 86_400, expected: "last year" },
    { label: "a date text", value: "2025-01-15T11:00:00Z", expected: "1 hour ago" },
    { label: "an unreadable text", value: "not a date", expected: "" },
    { label: "an empty text", value: "", expected: "" },
    { label: "nothing", value: null, expected: "" },
  ])("$label: '$expected'", ({ value, expected }) => {
    expect(formatRelativeTime(value)).toBe(expected);
  });

  it("speaks German when the page does", () => {
    localeStore.set("de");
    expect(formatRelativeTime(nowSeconds - 86_400)).toBe("gestern");
  });
});

describe("formatDate", () => {
  it.each([
    { label: "whole seconds", value: nowSeconds, expected: "Jan 15, 2025" },
    { label: "a date text", value: "2024-03-02T10:00:00Z", expected: "Mar 2, 2024" },
    { label: "an unreadable text", value: "31/31/31", expected: "" },
    { label: "nothing", value: undefined, expected: "" },
  ])("$label: '$expected'", ({ value, expected }) => {
    expect(formatDate(value)).toBe(expected);
  });
});

describe("formatCompact", () => {
  it.each([
    { language: "en", value: 1234, expected: "1.2K" },
    { language: "en", value: 3_000_000, expected: "3M" },
    { language: "en", value: 812, expected: "812" },
    { language: "de", value: 1234, expected: "1234" },
    { language: "de", value: 3_000_000, expected: "3 Mio." },
  ])("$value in $language reads $expected", ({ language, value, expected }) => {
    localeStore.set(language);
    expect(formatCompact(value).replace(/\u00a0/g, " ")).toBe(expected);
  });
});

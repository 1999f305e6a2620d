import { afterEach, describe, expect, it } from "vitest";
import { profile } from "../../test/fixtures";
import type { ChannelStatus, InstallProgress } from "../bridge";
import { localeStore } from "../i18n";
import { consoleLines, etaText, launchBlocked, lineTone, progressView, statusLine } from "./gameTexts";

afterEach(() => localeStore.set("en"));

function info(changes: Partial<ChannelStatus> = {}): ChannelStatus {
  return {
    channel: "stable",
    latest_version: "1.4.0",
    installed_version: "1.4.0",
    minecraft_version: "26.3",
    download_size: 48_234_496,
    update_available: false,
    offline: false,
    ...changes,
  };
}

const STABLE = profile({ id: "p" });
const PINNED = profile({ id: "p", minecraft_version: "26.1" });
const BETA = profile({ id: "p", channel: "beta" });

describe("the launch status line", () => {
  it.each([
    { label: "no profile", p: null, i: info(), en: "", blocked: false },
    { label: "no status yet", p: STABLE, i: null, en: "Vorn Client", blocked: false },
    { label: "no status, pinned", p: PINNED, i: null, en: "Vorn Client 26.1", blocked: false },
    {
      label: "offline with a build",
      p: STABLE,
      i: info({ offline: true, latest_version: null }),
      en: "Offline · Vorn Client 1.4.0",
      de: "Offline · VornClient 1.4.0",
      blocked: false,
    },
    {
      label: "offline, nothing installed",
      p: STABLE,
      i: info({ offline: true, latest_version: null, installed_version: null }),
      en: "Offline · nothing installed yet",
      blocked: true,
    },
    {
      label: "no release",
      p: STABLE,
      i: info({ latest_version: null, installed_version: null }),
      en: "No release yet. Check back soon.",
      de: "Noch kein Release. Schau bald wieder vorbei.",
      blocked: true,
    },
    {
      label: "an update due",
      p: STABLE,
      i: info({ latest_version: "1.5.0", update_available: true }),
      en: "Updates to Vorn Client 1.5.0",
      blocked: false,
    },
    { label: "up to date", p: STABLE, i: info(), en: "Vorn Client 26.3", blocked: false },
    { label: "up to date on beta", p: BETA, i: info(), en: "Vorn Client 26.3 · Beta", blocked: false },
    {
      label: "nothing installed",
      p: STABLE,
      i: info({ installed_version: null, update_available: true }),
      en: "Installs Vorn Client 26.3 · Client 46.0 MB, plus game files and Java",
      de: "Installiert VornClient 26.3 · Client 46,0 MB, dazu Spieldateien und Java",
      blocked: false,
    },
    {
      label: "nothing installed, pinned",
      p: PINNED,
      i: info({ installed_version: null, update_available: true }),
      en: "Installs Vorn Client 26.1 · Client 46.0 MB, plus game files and Java",
      blocked: false,
    },
  ])("reads right for $label", ({ p, i, en, de, blocked }) => {
    expect(statusLine(p, i)).toBe(en);
    expect(launchBlocked(i)).toBe(blocked);
    if (de === undefined) return;
    localeStore.set("de");
    expect(statusLine(p, i)).toBe(de);
  });
});

function progress(changes: Partial<InstallProgress>): InstallProgress {
  return { profile_id: "p", phase: "downloading", done_bytes: 0, total_bytes: 0, bytes_per_sec: 0, ...changes };
}

describe("the install card", () => {
  it.each([
    { seconds: 59.2, en: "60s left", de: "noch 60 s" },
    { seconds: 60, en: "1 min left", de: "noch 1 Min." },
    { seconds: 61, en: "2 min left", de: "noch 2 Min." },
    { seconds: -5, en: "0s left", de: "noch 0 s" },
  ])("rounds $seconds seconds left up", ({ seconds, en, de }) => {
    expect(etaText(seconds * 1_000, 1_000)).toBe(en);
    localeStore.set("de");
    expect(etaText(seconds * 1_000, 1_000)).toBe(de);
  });

  it.each([
    {
      label: "a known download with a rate",
      p: progress({ done_bytes: 1_048_576, total_bytes: 4_194_304, bytes_per_sec: 1_048_576 }),
      view: { title: "Downloading", line: "1.0 MB / 4.0 MB · 1.0 MB/s · 3s left", percent: "25%", share: 0.25 },
    },
    {
      label: "the manifest phase without sizes",
      p: progress({ phase: "manifest" }),
      view: { title: "Checking for updates…", line: "0 B / 0 B ", percent: "", share: null },
    },
    {
      label: "a phase that runs without a known end",
      p: progress({ phase: "extracting", done_bytes: 50, total_bytes: 100 }),
      view: { title: "Preparing game files…", line: "50 B / 100 B ", percent: "50%", share: null },
    },
    {
      label: "more done than announced",
      p: progress({ phase: "runtime", done_bytes: 150, total_bytes: 100 }),
      view: {
        title: "Downloading Java and the singleplayer server…",
        line: "150 B / 100 B ",
        percent: "150%",
        share: 1,
      },
    },
  ])("shows $label", ({ p, view }) => {
    expect(progressView(p)).toEqual(view);
  });
});

describe("the console's lines", () => {
  const lines = Array.from({ length: 3_000 }, (_, n) => ({
    stream: "out",
    text: n % 3 === 0 ? `Tick ${n}` : `chunk ${n}`,
    seq: n,
  }));

  it("shows the newest 800 of the lines matching the filter, ignoring case", () => {
    const shown = consoleLines(lines, "  TICK ");
    expect(shown.length).toBe(800);
    expect(shown.at(-1)!.text).toBe("Tick 2997");
    expect(shown[0]!.text).toBe(`Tick ${2997 - 799 * 3}`);
    expect(consoleLines(lines.slice(0, 5), "").length).toBe(5);
  });

  it.each([
    { line: { stream: "err", text: "boom", seq: 0 }, tone: "err" },
    { line: { stream: "launcher", text: "Launching WARN", seq: 0 }, tone: "launcher" },
    { line: { stream: "out", text: "[WARN] low memory", seq: 0 }, tone: "warn" },
    { line: { stream: "out", text: "[INFO] ok", seq: 0 }, tone: "plain" },
  ])("draws a $line.stream line as $tone", ({ line, tone }) => {
    expect(lineTone(line)).toBe(tone);
  });
});

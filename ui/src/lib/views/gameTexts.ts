// The texts and figures of the play, install, console and servers screens, apart from the
// screens so they can be checked without drawing anything.
import type { ChannelStatus, GameLogLine, InstallProgress, Profile } from "../bridge";
import { formatBytes, translate } from "../i18n";
import { isFinalPhase } from "../stores";

const BASE_NAME = "Vorn Client";
const SECONDS_PER_MINUTE = 60;
/** Lines the console draws at most; the page keeps more, and Copy takes them all. */
export const SHOWN_CONSOLE_LINES = 800;

/** The Minecraft version a profile shows: its pin, else what its channel currently means. */
export function shownMinecraftVersion(profile: Profile, info: ChannelStatus | null): string | null {
  return profile.minecraft_version || info?.minecraft_version || null;
}

/** A profile's mods as counted, or that its mods folder could not be read (null): never "0 mods" then. */
export function modCountText(count: number | null): string {
  return count === null ? translate("home.mod_count_unknown") : translate("home.mod_count", { count });
}

/** The channel says offline with nothing installed, or has no release: the launch cannot work. */
export function launchBlocked(info: ChannelStatus | null): boolean {
  if (!info) return false;
  if (info.offline) return !info.installed_version;
  return !info.latest_version && !info.installed_version;
}

/** The line under the launch button. */
export function statusLine(profile: Profile | null, info: ChannelStatus | null): string {
  if (!profile) return "";
  const minecraft = shownMinecraftVersion(profile, info);
  const base = minecraft ? `${BASE_NAME} ${minecraft}` : BASE_NAME;
  if (!info) return base;
  if (info.offline) {
    return info.installed_version
      ? translate("launch.offline_build", { version: info.installed_version })
      : translate("launch.offline_none");
  }
  if (!info.latest_version && !info.installed_version) return translate("launch.no_release");
  if (info.installed_version) {
    if (info.update_available) {
      return translate("launch.will_update", { version: info.latest_version ?? info.installed_version });
    }
    return profile.channel === "beta" ? `${base} · ${translate("channel.beta")}` : base;
  }
  return translate("launch.will_install", {
    version: minecraft ?? info.latest_version ?? "",
    size: formatBytes(info.download_size),
  });
}

/** Seconds left at the current rate, as "…s left" under a minute and "… min left" above. */
export function etaText(remainingBytes: number, bytesPerSec: number): string {
  const seconds = Math.max(0, remainingBytes / bytesPerSec);
  if (seconds < SECONDS_PER_MINUTE) return translate("launch.eta_s", { n: Math.ceil(seconds) });
  return translate("launch.eta_m", { n: Math.ceil(seconds / SECONDS_PER_MINUTE) });
}

export interface ProgressView {
  title: string;
  line: string;
  /** "42%", or empty while the total is unknown. */
  percent: string;
  /** The bar's share from 0 to 1, or null for a bar that runs without a known end. */
  share: number | null;
}

const DETERMINATE_PHASES: readonly string[] = ["downloading", "runtime"];

export function progressView(progress: InstallProgress): ProgressView {
  const { done_bytes: done, total_bytes: total, bytes_per_sec: rate } = progress;
  let line = `${formatBytes(done)} / ${formatBytes(total)} `;
  if (rate > 0) line += `· ${formatBytes(rate)}/s · ${etaText(total - done, rate)}`;
  const known = total > 0;
  return {
    title: translate(`install.phase_${progress.phase}`),
    line,
    percent: known ? `${Math.floor((done / total) * 100)}%` : "",
    share: known && DETERMINATE_PHASES.includes(progress.phase) ? Math.min(1, Math.max(0, done / total)) : null,
  };
}

/** The install of this profile, while it is under way. */
export function activeProgressFor(progress: InstallProgress | null, profileId: string | null): InstallProgress | null {
  if (!progress || profileId === null || progress.profile_id !== profileId) return null;
  return isFinalPhase(progress.phase) ? null : progress;
}

/** The console's lines: those holding the filter text (ignoring case), the newest 800 of them. */
export function consoleLines(lines: readonly GameLogLine[], filter: string): GameLogLine[] {
  const needle = filter.trim().toLowerCase();
  const kept = needle === "" ? lines : lines.filter((line) => line.text.toLowerCase().includes(needle));
  return kept.slice(Math.max(0, kept.length - SHOWN_CONSOLE_LINES));
}

export type LineTone = "err" | "launcher" | "warn" | "plain";

export function lineTone(line: GameLogLine): LineTone {
  if (line.stream === "err") return "err";
  if (line.stream === "launcher") return "launcher";
  return line.text.includes("WARN") ? "warn" : "plain";
}

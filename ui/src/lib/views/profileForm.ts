// The profile editor's form: what it shows for a profile and the input it sends back.
import type { BuildVariant, Profile, ProfileInput } from "../bridge";
import { translate } from "../i18n";
import { DEFAULT_HEIGHT, DEFAULT_WIDTH, newProfileInput } from "../stores";

/** The longest name the editor lets the user type, in UTF-16 code units. */
export const NAME_MAX = 48;

export interface ProfileForm {
  name: string;
  icon: string;
  channel: string;
  /** The pinned Minecraft version; empty for the latest one. */
  version: string;
  build: BuildVariant;
  fullscreen: boolean;
  extraArgs: string;
  envText: string;
  widthText: string;
  heightText: string;
  memoryText: string;
  gameDirText: string;
  quickJoinText: string;
  /** The interface of the profile; empty for the launcher's default. */
  uiMode: string;
}

/** What an opener may lay over a new profile's form. */
export interface ProfileFormSeed {
  name?: string;
  channel?: string;
  minecraft_version?: string | null;
}

function formFromInput(input: ProfileInput): ProfileForm {
  return {
    name: input.name,
    icon: input.icon,
    channel: input.channel,
    version: input.minecraft_version ?? "",
    build: input.build_variant,
    fullscreen: input.fullscreen,
    extraArgs: input.extra_args,
    envText: Object.entries(input.env)
      .map(([key, value]) => `${key}=${value}`)
      .join("\n"),
    widthText: String(input.width),
    heightText: String(input.height),
    memoryText: input.memory_mb == null ? "" : String(input.memory_mb),
    gameDirText: input.game_dir ?? "",
    quickJoinText: input.quick_join ?? "",
    uiMode: input.ui_mode ?? "",
  };
}

export function formForProfile(profile: Profile): ProfileForm {
  return formFromInput({
    name: profile.name,
    icon: profile.icon,
    channel: profile.channel,
    minecraft_version: profile.minecraft_version ?? null,
    game_dir: profile.game_dir ?? null,
    build_variant: profile.build_variant,
    width: profile.width,
    height: profile.height,
    fullscreen: profile.fullscreen,
    extra_args: profile.extra_args,
    env: profile.env,
    memory_mb: profile.memory_mb ?? null,
    quick_join: profile.quick_join ?? null,
    ui_mode: profile.ui_mode ?? null,
  });
}

export function formForNew(defaultChannel: string | null | undefined, seed: ProfileFormSeed = {}): ProfileForm {
  const form = formFromInput(newProfileInput(defaultChannel || undefined));
  if (seed.name !== undefined) form.name = seed.name;
  if (seed.channel) form.channel = seed.channel;
  if (seed.minecraft_version) form.version = seed.minecraft_version;
  return form;
}

/** Environment lines as a map, or null when a line is not of the form KEY=value. */
export function parseEnvLines(text: string): Record<string, string> | null {
  const env: Record<string, string> = {};
  for (const raw of text.split(/\r?\n/)) {
    const line = raw.trim();
    if (line === "" || line.startsWith("#")) continue;
    const equals = line.indexOf("=");
    if (equals <= 0) return null;
    env[line.slice(0, equals).trim()] = line.slice(equals + 1);
  }
  return env;
}

/** A typed whole number; null for blank or non-numeric text. */
function typedNumber(text: string): number | null {
  const trimmed = text.trim();
  if (trimmed === "") return null;
  const value = Number(trimmed);
  return Number.isFinite(value) ? value : null;
}

function sizeOr(text: string, fallback: number): number {
  const value = typedNumber(text);
  return value === null || value === 0 ? fallback : value;
}

function blankToNull(text: string): string | null {
  const trimmed = text.trim();
  return trimmed === "" ? null : trimmed;
}

/** The fields the editor can mark as refused. */
export type MarkedField = "width" | "height" | "memory" | "env";
/** Each refused field with its message. */
export type FormProblems = Partial<Record<MarkedField, string>>;
/** The texts of the fields that the launcher's answers can name. */
export type SizeTexts = Record<Exclude<MarkedField, "env">, string>;

/** What the page refuses in the form before sending: only environment lines it cannot read. */
export function formProblems(form: ProfileForm): FormProblems {
  return parseEnvLines(form.envText) === null ? { env: translate("profiles.env_invalid") } : {};
}

// The launcher's answers that are about one part of the form, and the fields that part is.
const ANSWER_FIELDS: readonly { message: string; fields: readonly (keyof SizeTexts)[] }[] = [
  { message: "Resolution out of range", fields: ["width", "height"] },
  { message: "Memory must be between 512 MB and 64 GB", fields: ["memory"] },
];

export function sizeTexts(form: ProfileForm): SizeTexts {
  return { width: form.widthText, height: form.heightText, memory: form.memoryText };
}

/**
 * The fields a refusal of the launcher is about: of those its message names, the ones the user
 * changed from `before` (the resolution is two fields, and only a changed one can be at fault),
 * or all of them when none was changed.
 */
export function fieldsOfAnswer(message: string, before: SizeTexts, sent: SizeTexts): (keyof SizeTexts)[] {
  const named = ANSWER_FIELDS.find((answer) => answer.message === message)?.fields ?? [];
  const changed = named.filter((field) => sent[field].trim() !== before[field].trim());
  return changed.length > 0 ? changed : [...named];
}

/** The input the form sends, or null when its environment lines are malformed. */
export function inputFromForm(form: ProfileForm): ProfileInput | null {
  const env = parseEnvLines(form.envText);
  if (env === null) return null;
  return {
    name: form.name.trim(),
    icon: form.icon,
    channel: form.channel,
    minecraft_version: form.version === "" ? null : form.version,
    game_dir: blankToNull(form.gameDirText),
    build_variant: form.build,
    width: sizeOr(form.widthText, DEFAULT_WIDTH),
    height: sizeOr(form.heightText, DEFAULT_HEIGHT),
    fullscreen: form.fullscreen,
    extra_args: form.extraArgs,
    env,
    memory_mb: typedNumber(form.memoryText),
    quick_join: blankToNull(form.quickJoinText),
    ui_mode: form.uiMode === "" ? null : form.uiMode,
  };
}

/** The hue of a profile icon's tile; unknown icons take the first one's. */
export const ICON_HUES: Record<string, number> = {
  eye: 216,
  sword: 0,
  zap: 45,
  crown: 48,
  heart: 340,
  star: 260,
  flame: 18,
  gem: 180,
  map: 140,
  package: 225,
};

export function iconHue(icon: string): number {
  return ICON_HUES[icon] ?? ICON_HUES.eye!;
}

// The pictures built into the program. Which ones exist is read from the folder at build time,
// so every choice below also works (and answers none) when a group has no pictures.

const files = import.meta.glob<string>("../assets/pictures/*.webp", {
  eager: true,
  query: "?url",
  import: "default",
});

const byName = new Map<string, string>(
  Object.entries(files)
    .map(([path, url]) => [path.slice(path.lastIndexOf("/") + 1, -".webp".length), url] as const)
    .sort(([a], [b]) => (a < b ? -1 : a > b ? 1 : 0)),
);

const COVER_PREFIX = "cover";
const SNAPSHOT_COVER = "cover-snapshot";

/** 32-bit FNV-1a over the UTF-16 code units of a text. */
export function hash(text: string): number {
  let value = 2_166_136_261;
  for (let i = 0; i < text.length; i++) {
    value ^= text.charCodeAt(i);
    value = Math.imul(value, 16_777_619) >>> 0;
  }
  return value;
}

/** The hue behind a name's initial when no default avatar exists. */
export function initialsHue(name: string): number {
  let value = 0;
  for (const character of name) value = (value * 31 + character.charCodeAt(0)) >>> 0;
  return value % 360;
}

/** The address of the built-in picture of that name, or null. */
export function picture(name: string): string | null {
  return byName.get(name) ?? null;
}

function namesWithPrefix(prefix: string): string[] {
  return [...byName.keys()].filter((name) => name.startsWith(`${prefix}-`));
}

/** Every built-in picture whose name begins with the prefix and "-", in name order. */
export function pictures(prefix: string): string[] {
  return namesWithPrefix(prefix).map((name) => byName.get(name)!);
}

function pick(prefix: string, key: string): string | null {
  const group = pictures(prefix);
  return group.length === 0 ? null : group[hash(key) % group.length]!;
}

/** The cover of a Minecraft version: its own, else its major line's, else the snapshot cover. */
export function coverFor(version?: string | null): string | null {
  if (version) {
    const own = picture(`${COVER_PREFIX}-${version.replaceAll(".", "-")}`);
    if (own) return own;
    const line = picture(`${COVER_PREFIX}-${version.split(".").slice(0, 2).join("-")}`);
    if (line) return line;
    return picture(SNAPSHOT_COVER);
  }
  const releases = namesWithPrefix(COVER_PREFIX).filter((name) => name !== SNAPSHOT_COVER);
  const latest = releases.at(-1);
  return latest ? picture(latest) : picture(SNAPSHOT_COVER);
}

export function newsPictureFor(id: string): string | null {
  return pick("news", id);
}

export function serverPictureFor(address: string): string | null {
  return pick("server", address.toLowerCase());
}

export function avatarPictureFor(name: string): string | null {
  return pick("avatar", name || "?");
}

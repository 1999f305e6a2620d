import { describe, expect, it } from "vitest";
import {
  avatarPictureFor,
  coverFor,
  hash,
  initialsHue,
  newsPictureFor,
  picture,
  pictures,
  serverPictureFor,
} from "./pictures";

/** The picture's own name, read back from its address. */
function nameOf(url: string | null): string | null {
  return url === null ? null : url.slice(url.lastIndexOf("/") + 1).replace(/\.webp.*$/, "");
}

describe("built-in pictures", () => {
  it("holds every named picture", () => {
    const names = [
      "hero",
      "cover-26-1",
      "cover-26-2",
      "cover-26-3",
      "cover-snapshot",
      "news-1",
      "news-2",
      "news-3",
      ...[1, 2, 3, 4].map((n) => `server-${n}`),
      ...[1, 2, 3, 4, 5, 6, 7, 8].map((n) => `avatar-${n}`),
      "empty-friends",
      "empty-mods",
    ];
    for (const name of names) expect(nameOf(picture(name)), name).toBe(name);
    expect(picture("cover-1-8")).toBeNull();
  });

  it("lists a group in name order, without names that merely start alike", () => {
    expect(pictures("news").map(nameOf)).toEqual(["news-1", "news-2", "news-3"]);
    expect(pictures("cover").map(nameOf)).toEqual(["cover-26-1", "cover-26-2", "cover-26-3", "cover-snapshot"]);
    expect(pictures("empty").map(nameOf)).toEqual(["empty-friends", "empty-mods"]);
    expect(pictures("hero")).toEqual([]);
    expect(pictures("serv")).toEqual([]);
  });

  it.each([
    ["26.2", "cover-26-2"],
    ["26.2.1", "cover-26-2"],
    ["26.1", "cover-26-1"],
    ["26.3.10", "cover-26-3"],
    ["1.21.4", "cover-snapshot"],
    ["26w14a", "cover-snapshot"],
    [undefined, "cover-26-3"],
    ["", "cover-26-3"],
  ])("coverFor(%s) is %s", (version, cover) => {
    expect(nameOf(coverFor(version))).toBe(cover);
  });

  it("hashes with 32-bit FNV-1a over UTF-16 code units", () => {
    expect(hash("")).toBe(2_166_136_261);
    expect(hash("a")).toBe(0xe40c292c);
    expect(hash("foobar")).toBe(0xbf9cf968);
    // A character outside the basic plane counts as its two code units.
    expect(hash("😀")).toBe(hash("\ud83d\ude00"));
  });

  it("picks by hash position and is stable for the same key", () => {
    const news = pictures("news");
    expect(newsPictureFor("launch-notes")).toBe(news[hash("launch-notes") % news.length]);
    const avatars = pictures("avatar");
    expect(avatarPictureFor("Steve")).toBe(avatars[hash("Steve") % avatars.length]);
    expect(avatarPictureFor("")).toBe(avatarPictureFor("?"));
    const servers = pictures("server");
    expect(serverPictureFor("Play.Example.NET")).toBe(servers[hash("play.example.net") % servers.length]);
    expect(serverPictureFor("PLAY.example.net")).toBe(serverPictureFor("play.example.net"));
  });

  it.each([
    ["", 0],
    ["A", 65],
    ["Ab", (65 * 31 + 98) % 360],
    // Each code point counts once, with its first code unit.
    ["😀", 0xd83d % 360],
    // Kept to 32 bits: 31^7 overflows long before this name ends.
    ["Wolfeschlegelstein", 73],
  ])("initials hue of %j is %i", (name, hue) => {
    expect(initialsHue(name)).toBe(hue);
  });
});

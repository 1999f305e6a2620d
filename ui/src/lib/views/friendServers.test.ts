import { describe, expect, it } from "vitest";
import { friend } from "../../test/social";
import { friendServers, joinableServer } from "./friendServers";

const playing = (id: string, server: string | null | undefined, status = "in_game") =>
  friend(id, status, { presence: { status, server, since: null } });

/** Each group as its address and its friends' ids, in the order shown. */
const shape = (friends: ReturnType<typeof playing>[]) =>
  friendServers(friends).map((group) => [group.address, group.friends.map((f) => f.id)]);

describe("friendServers", () => {
  it.each([
    ["nobody in a game", [playing("a", "hub.example.net", "online"), playing("b", "hub.example.net", "away")], []],
    ["a game without a server", [playing("a", null), playing("b", undefined), playing("c", ""), playing("d", "  ")], []],
    ["an offline friend whose last server lingers", [playing("a", "hub.example.net", "offline")], []],
    ["one friend on one server", [playing("a", "hub.example.net")], [["hub.example.net", ["a"]]]],
    [
      "server texts the game cannot join are listed all the same, trimmed",
      [playing("a", " My Server "), playing("b", "--demo"), playing("c", "my server"), playing("d", "x".repeat(256))],
      [
        ["My Server", ["a", "c"]],
        ["--demo", ["b"]],
        ["x".repeat(256), ["d"]],
      ],
    ],
    [
      "one address in several spellings, shown as first seen",
      [playing("a", "Hub.Example.NET"), playing("b", "hub.example.net"), playing("c", "HUB.EXAMPLE.NET")],
      [["Hub.Example.NET", ["a", "b", "c"]]],
    ],
    [
      "the busiest server first, ties in the order they came",
      [
        playing("a", "one.example.net"),
        playing("b", "two.example.net"),
        playing("c", "three.example.net"),
        playing("d", "Three.example.net"),
        playing("e", "four.example.net"),
      ],
      [
        ["three.example.net", ["c", "d"]],
        ["one.example.net", ["a"]],
        ["two.example.net", ["b"]],
        ["four.example.net", ["e"]],
      ],
    ],
  ])("%s", (_, friends, expected) => {
    expect(shape(friends)).toEqual(expected);
  });
});

describe("joinableServer", () => {
  it.each([
    ["a host", "mc.example.net", "mc.example.net"],
    ["a host and port, trimmed", "  mc.example.net:25565\n", "mc.example.net:25565"],
    ["an internationalised host", "mc.bücher.example", "mc.bücher.example"],
    ["a bare IPv6 address", "2001:db8::1", "2001:db8::1"],
    ["an IPv6 address with a port", "[2001:db8::1]:25565", "[2001:db8::1]:25565"],
    ["255 characters", "a".repeat(255), "a".repeat(255)],
    ["nothing", null, null],
    ["blank", " \t ", null],
    ["a leading dash, read as an option", "-Xmx1G", null],
    ["a second word", "mc.example.net --demo", null],
    ["a tab inside", "mc.example\t.net", null],
    ["a control character", "mc.example.net\u0007", null],
    ["a C1 control character", "mc.example\u0085.net", null],
    ["256 characters", "a".repeat(256), null],
  ])("%s", (_, text, expected) => {
    expect(joinableServer(text)).toBe(expected);
  });
});

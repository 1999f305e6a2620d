import { describe, expect, it } from "vitest";
import { friend } from "../../test/social";
import { friendServers } from "./friendServers";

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

import { cleanup, render, screen } from "@testing-library/svelte";
import { afterEach, describe, expect, it, vi } from "vitest";
import { initialsHue } from "../pictures";
import Avatar from "./Avatar.svelte";

// A build without default avatars draws the initial on a colour of the name.
vi.mock("../pictures", async (original) => ({
  ...(await original<typeof import("../pictures")>()),
  avatarPictureFor: () => null,
}));

afterEach(cleanup);

describe("Avatar without default avatars", () => {
  it.each([
    { name: "zoe", letter: "Z" },
    { name: "", letter: "?" },
    { name: "éva", letter: "É" },
  ])("shows $letter for $name", ({ name, letter }) => {
    render(Avatar, { name, size: 50 });
    const face = screen.getByRole("img");
    expect(face.textContent).toBe(letter);
    expect(face.style.fontSize).toBe("21px");
    // jsdom hands colours back as rgb().
    const probe = document.createElement("span");
    probe.style.backgroundColor = `hsl(${initialsHue(name)} 45% 36%)`;
    expect(face.style.backgroundColor).not.toBe("");
    expect(face.style.backgroundColor).toBe(probe.style.backgroundColor);
  });
});

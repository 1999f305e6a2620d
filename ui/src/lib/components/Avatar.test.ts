import { cleanup, fireEvent, render } from "@testing-library/svelte";
import { afterEach, describe, expect, it } from "vitest";
import { avatarPictureFor } from "../pictures";
import Avatar from "./Avatar.svelte";

afterEach(cleanup);

function shown(container: HTMLElement): { img: string | null; skin: boolean } {
  return {
    img: container.querySelector("img")?.getAttribute("src") ?? null,
    skin: container.querySelector("[data-skin-layer]") !== null,
  };
}

describe("Avatar", () => {
  it("falls back from a failed picture to the skin face, and never tries that picture again", async () => {
    const props = { name: "Alex", src: "https://cdn.example/alex-broken.png", skinUrl: "https://skins.example/alex.png" };
    const first = render(Avatar, props);
    expect(shown(first.container).img).toBe(props.src);
    await fireEvent.error(first.container.querySelector("img")!);
    expect(shown(first.container)).toEqual({ img: null, skin: true });
    cleanup();

    const again = render(Avatar, props);
    expect(shown(again.container)).toEqual({ img: null, skin: true });
  });

  it("falls back from a failed picture to the default avatar when there is no skin", async () => {
    const { container } = render(Avatar, { name: "Steve", src: "https://cdn.example/steve-broken.png" });
    await fireEvent.error(container.querySelector("img")!);
    expect(shown(container).img).toBe(avatarPictureFor("Steve"));
  });

  it("shows a working picture and keeps showing it", () => {
    const { container } = render(Avatar, { name: "Kai", src: "https://cdn.example/kai.png", skinUrl: "x.png" });
    expect(shown(container)).toEqual({ img: "https://cdn.example/kai.png", skin: false });
    expect(container.querySelector("img")!.getAttribute("alt")).toBe("Kai");
  });

  it("draws the skin's face and hat from the 64 x 64 skin scaled to eight times the size", () => {
    const { container } = render(Avatar, { name: "Alex", skinUrl: "https://skins.example/a.png", size: 40 });
    const layers = [...container.querySelectorAll<HTMLElement>("[data-skin-layer]")];
    expect(layers.map((layer) => layer.style.backgroundPosition)).toEqual(["-40px -40px", "-200px -40px"]);
    for (const layer of layers) {
      expect(layer.style.backgroundSize).toBe("320px 320px");
      expect(layer.classList).toContain("pixelated");
    }
  });

  it("keeps a skin address with a quote inside its url()", () => {
    const { container } = render(Avatar, { name: "Q", skinUrl: 'https://skins.example/a"),red/b.png' });
    const layer = container.querySelector<HTMLElement>("[data-skin-layer]")!;
    expect(layer.style.backgroundImage).toBe('url("https://skins.example/a%22),red/b.png")');
  });

  it("gives the same name the same default avatar", () => {
    const a = render(Avatar, { name: "Notch" });
    const b = render(Avatar, { name: "Notch" });
    expect(shown(a.container).img).toBe(avatarPictureFor("Notch"));
    expect(shown(b.container).img).toBe(shown(a.container).img);
  });

  it.each([
    { size: 56, corner: "11px", dot: "17.92px" },
    { size: 20, corner: "4px", dot: "9px" },
    { size: 32, corner: "6px", dot: "10.24px" },
    { size: 12, corner: "4px", dot: "9px" },
  ])("at $size px has $corner corners and a $dot status dot", ({ size, corner, dot }) => {
    const { container } = render(Avatar, { name: "Jo", size, status: "online" });
    const frame = container.querySelector<HTMLElement>("[data-avatar-frame]")!;
    expect(frame.style.borderRadius).toBe(corner);
    const statusDot = container.querySelector<HTMLElement>("[data-status]")!;
    expect(statusDot.style.width).toBe(dot);
    expect(statusDot.style.height).toBe(dot);
  });

  it.each([
    ["online", "--color-success"],
    ["in_game", "--color-accent"],
    ["away", "--color-warning"],
    ["offline", "--color-subtle"],
  ])("colours the %s dot with %s", (status, token) => {
    const { container } = render(Avatar, { name: "Jo", status });
    expect(container.querySelector("[data-status]")!.className).toContain(`bg-(${token})`);
  });

  it("draws an uncoloured dot for an unknown status and none without a status", () => {
    const unknown = render(Avatar, { name: "Jo", status: "busy" });
    expect(unknown.container.querySelector("[data-status]")!.className).not.toContain("bg-");
    const none = render(Avatar, { name: "Jo" });
    expect(none.container.querySelector("[data-status]")).toBeNull();
  });
});

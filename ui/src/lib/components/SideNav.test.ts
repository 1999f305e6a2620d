import { cleanup, fireEvent, render, screen } from "@testing-library/svelte";
import { afterEach, describe, expect, it } from "vitest";
import { router } from "../stores";
import SideNav from "./SideNav.svelte";

afterEach(cleanup);

const entry = (name: string) => screen.getByRole("button", { name });

describe("SideNav", () => {
  it("moves the focus with the arrow keys through every button, wrapping at both ends", async () => {
    render(SideNav);
    const toolbar = screen.getByRole("toolbar");
    const buttons = screen.getAllByRole("button");
    expect(buttons.map((button) => button.getAttribute("aria-label"))).toEqual([
      "Launchpad",
      "Versions",
      "Mods",
      "Servers",
      "Friends",
      "Cosmetics",
      "New profile",
      "Settings",
    ]);

    buttons[0]!.focus();
    await fireEvent.keyDown(toolbar, { key: "ArrowUp" });
    expect(document.activeElement).toBe(entry("Settings"));
    await fireEvent.keyDown(toolbar, { key: "ArrowDown" });
    expect(document.activeElement).toBe(entry("Launchpad"));
    await fireEvent.keyDown(toolbar, { key: "ArrowDown" });
    expect(document.activeElement).toBe(entry("Versions"));
  });

  it("leaves the focus alone while no button of it has the focus", async () => {
    render(SideNav);
    document.body.focus();
    await fireEvent.keyDown(screen.getByRole("toolbar"), { key: "ArrowDown" });
    expect(document.activeElement).toBe(document.body);
  });

  it("navigates on click and marks only the settings entry while the settings are open", async () => {
    render(SideNav);
    await fireEvent.click(entry("Mods"));
    expect(router.view).toBe("mods");
    expect(entry("Mods").getAttribute("aria-current")).toBe("page");

    await fireEvent.click(entry("Settings"));
    const current = screen.getAllByRole("button").filter((button) => button.getAttribute("aria-current") === "page");
    expect(current).toEqual([entry("Settings")]);
  });

  it("shows each entry's shortcut as its position among the views, so settings reads Ctrl 8", () => {
    render(SideNav);
    expect(entry("Cosmetics").textContent).toContain("Ctrl 6");
    expect(entry("Settings").textContent).toContain("Ctrl 8");
    expect(entry("New profile").textContent).not.toContain("Ctrl");
  });
});

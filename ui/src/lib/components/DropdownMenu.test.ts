import { cleanup, fireEvent, render, screen } from "@testing-library/svelte";
import { tick } from "svelte";
import { afterEach, describe, expect, it, vi } from "vitest";
import DialogWithMenu from "../../test/DialogWithMenu.svelte";
import DropdownFixture from "../../test/DropdownFixture.svelte";
import { placeDropdown, type PlacementRequest } from "./dropdownPlacement";

afterEach(cleanup);

// A 1280 x 800 window; a 34 px trigger whose top edge sits at `top` and right edge at `right`.
function request(overrides: Partial<PlacementRequest> & { top?: number; right?: number; left?: number }): PlacementRequest {
  const { top = 40, right = 600, left = right - 34, ...rest } = overrides;
  return {
    trigger: { top, bottom: top + 34, left, right },
    viewport: { width: 1280, height: 800 },
    width: 260,
    align: "end",
    placement: "bottom",
    gap: 6,
    ...rest,
  };
}

describe("placeDropdown", () => {
  it.each([
    { label: "end-aligned: the panel's right edge meets the trigger's", req: request({}), left: 340, width: 260 },
    { label: "start-aligned: the panel's left edge meets the trigger's", req: request({ align: "start" }), left: 566, width: 260 },
    { label: "kept 8 px from the left edge", req: request({ right: 100 }), left: 8, width: 260 },
    { label: "kept 8 px from the right edge", req: request({ align: "start", left: 1200, right: 1234 }), left: 1012, width: 260 },
    { label: "narrowed to the window less 16 px", req: request({ viewport: { width: 200, height: 800 } }), left: 8, width: 184 },
  ])("$label", ({ req, left, width }) => {
    const place = placeDropdown(req);
    expect({ left: place.left, width: place.width }).toEqual({ left, width });
  });

  it.each([
    // below = 800 - bottom - 6 - 8; above = top - 6 - 8
    { label: "bottom, plenty of room below", req: request({ top: 40 }), upwards: false },
    { label: "bottom, under 220 below and more above", req: request({ top: 600 }), upwards: true },
    { label: "bottom, under 220 below but even less above", req: request({ top: 150, viewport: { width: 1280, height: 380 } }), upwards: false },
    { label: "bottom, exactly 220 below stays down", req: request({ top: 532 }), upwards: false },
    { label: "top, more than 160 above", req: request({ placement: "top", top: 200 }), upwards: true },
    { label: "top, little above and more below", req: request({ placement: "top", top: 100 }), upwards: false },
    { label: "top, little above but even less below", req: request({ placement: "top", top: 120, viewport: { width: 1280, height: 200 } }), upwards: true },
  ])("opens upwards or down: $label", ({ req, upwards }) => {
    expect(placeDropdown(req).upwards).toBe(upwards);
  });

  it("sits the gap away from the trigger and gets the room on its side as its height", () => {
    const down = placeDropdown(request({ top: 40 }));
    expect(down).toMatchObject({ top: 80, bottom: null, maxHeight: 800 - 74 - 6 - 8 });
    const up = placeDropdown(request({ top: 600 }));
    expect(up).toMatchObject({ top: null, bottom: 800 - 600 + 6, maxHeight: 600 - 6 - 8 });
  });

  it("never gets less than 160 px of height, even in a tiny window", () => {
    const place = placeDropdown(request({ top: 20, viewport: { width: 1280, height: 150 } }));
    expect(place.maxHeight).toBe(160);
  });
});

describe("DropdownMenu", () => {
  async function opened() {
    const result = render(DropdownFixture, { onpick: vi.fn() });
    await fireEvent.click(screen.getByRole("button", { name: "menu" }));
    await tick();
    await tick();
    return result;
  }

  it("attaches its menu to the body and focuses the first enabled item", async () => {
    const { container } = await opened();
    const menu = screen.getByRole("menu");
    expect(container.contains(menu)).toBe(false);
    expect(menu.parentElement).toBe(document.body);
    expect(document.activeElement).toBe(screen.getByRole("menuitem", { name: "second" }));
  });

  it("moves between enabled items with the arrow keys, wrapping around", async () => {
    await opened();
    const menu = screen.getByRole("menu");
    await fireEvent.keyDown(menu, { key: "ArrowDown" });
    expect(document.activeElement?.textContent).toContain("third");
    await fireEvent.keyDown(menu, { key: "ArrowDown" });
    expect(document.activeElement?.textContent).toContain("second");
    await fireEvent.keyDown(menu, { key: "ArrowUp" });
    expect(document.activeElement?.textContent).toContain("third");
  });

  it("closes on Escape without letting the key reach the window, and returns the focus to its trigger", async () => {
    await opened();
    const windowSaw = vi.fn();
    window.addEventListener("keydown", windowSaw);
    await fireEvent.keyDown(screen.getByRole("menu"), { key: "Escape" });
    window.removeEventListener("keydown", windowSaw);
    expect(screen.queryByRole("menu")).toBeNull();
    expect(windowSaw).not.toHaveBeenCalled();
    expect(document.activeElement).toBe(screen.getByRole("button", { name: "menu" }));
  });

  it("closes on a press outside, stays open for a press inside", async () => {
    await opened();
    await fireEvent.pointerDown(screen.getByRole("menuitem", { name: "third" }));
    expect(screen.queryByRole("menu")).not.toBeNull();
    await fireEvent.pointerDown(screen.getByRole("button", { name: "outside" }));
    expect(screen.queryByRole("menu")).toBeNull();
  });

  it("gives its content a close that shuts it and refocuses the trigger", async () => {
    await opened();
    await fireEvent.click(screen.getByRole("menuitem", { name: "second" }));
    expect(screen.queryByRole("menu")).toBeNull();
    expect(document.activeElement).toBe(screen.getByRole("button", { name: "menu" }));
  });

  it("inside a dialog, takes the first Escape for itself and leaves the second to the dialog", async () => {
    const onclose = vi.fn();
    render(DialogWithMenu, { onclose });
    await fireEvent.click(screen.getByRole("button", { name: "menu" }));
    await vi.waitFor(() => expect(document.activeElement?.getAttribute("role")).toBe("menuitem"));

    await fireEvent.keyDown(document.activeElement!, { key: "Escape" });
    expect(screen.queryByRole("menu")).toBeNull();
    expect(onclose).not.toHaveBeenCalled();

    await fireEvent.keyDown(document.activeElement!, { key: "Escape" });
    expect(onclose).toHaveBeenCalledOnce();
  });
});

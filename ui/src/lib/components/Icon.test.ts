import { cleanup, render } from "@testing-library/svelte";
import { afterEach, describe, expect, it } from "vitest";
import { ICONS, iconNames, iconPaths } from "../icons";
import Icon from "./Icon.svelte";
import Spinner from "./Spinner.svelte";

function drawnPaths(container: HTMLElement): string[] {
  return [...container.querySelectorAll("svg path")].map((path) => path.getAttribute("d") ?? "");
}

afterEach(cleanup);

describe("Icon", () => {
  it("knows the 77 names and draws each one differently", () => {
    expect(iconNames).toHaveLength(77);
    const drawings = new Set(iconNames.map((name) => ICONS[name].join(" ")));
    expect(drawings.size).toBe(77);
  });

  it("draws only well-formed paths on the 24-unit grid", () => {
    for (const name of iconNames) {
      for (const d of ICONS[name]) {
        expect(d, name).toMatch(/^M[-\d. ]/);
        expect(d, name).not.toMatch(/NaN|undefined/);
      }
    }
  });

  it("draws the package icon for an unknown name", () => {
    const { container } = render(Icon, { name: "no-such-icon" });
    expect(drawnPaths(container)).toEqual([...iconPaths("package")]);
    // Names that exist on every object must not be taken for icons.
    expect(iconPaths("constructor")).toEqual(iconPaths("package"));
  });

  it("sizes, strokes and fills as asked and stays hidden from assistive technology", () => {
    const { container } = render(Icon, { name: "x", size: 30, stroke: 1.5, filled: true, class: "text-red" });
    const svg = container.querySelector("svg")!;
    expect(svg.getAttribute("width")).toBe("30");
    expect(svg.getAttribute("height")).toBe("30");
    expect(svg.getAttribute("stroke-width")).toBe("1.5");
    expect(svg.getAttribute("fill")).toBe("currentColor");
    expect(svg.getAttribute("aria-hidden")).toBe("true");
    expect(svg.classList).toContain("shrink-0");
    expect(svg.classList).toContain("text-red");
    expect(drawnPaths(container)).toEqual([...iconPaths("x")]);
  });

  it("defaults to 18 px, stroke 2, outline only", () => {
    const { container } = render(Icon, { name: "home" });
    const svg = container.querySelector("svg")!;
    expect(svg.getAttribute("width")).toBe("18");
    expect(svg.getAttribute("stroke-width")).toBe("2");
    expect(svg.getAttribute("fill")).toBe("none");
  });
});

describe("Spinner", () => {
  it("is a 16 px loading status by default", () => {
    const { getByRole } = render(Spinner);
    const status = getByRole("status", { name: "Loading" });
    expect(status.getAttribute("width")).toBe("16");
  });
});

import { cleanup, render } from "@testing-library/svelte";
import { afterEach, describe, expect, it, vi } from "vitest";
import PlayerPreview from "./PlayerPreview.svelte";

afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

describe("PlayerPreview", () => {
  it("says that it needs WebGL in place of the canvas when the browser has none", async () => {
    // jsdom reports the missing canvas support on the console.
    vi.spyOn(console, "error").mockImplementation(() => {});
    const { container, findByText } = render(PlayerPreview, { skinUrl: "https://skins.example/a.png" });
    expect(await findByText("3D preview needs WebGL.")).toBeTruthy();
    expect(container.querySelector("canvas")).toBeNull();
  });
});

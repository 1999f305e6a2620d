import { cleanup, fireEvent, render, screen } from "@testing-library/svelte";
import { afterEach, describe, expect, it, vi } from "vitest";
import { installFakeBridge, removeFakeBridge } from "../../test/fakeBridge";
import { modsStore, router } from "../stores";
import TitleSearch from "./TitleSearch.svelte";

afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

describe("TitleSearch", () => {
  async function expanded() {
    render(TitleSearch);
    await fireEvent.click(screen.getByRole("button", { name: "Search mods…" }));
    const field = screen.getByRole("textbox", { name: "Search mods…" });
    await vi.waitFor(() => expect(document.activeElement).toBe(field));
    return field;
  }

  it("searches the mods for the trimmed text, goes to the mods and collapses", async () => {
    router.go("home");
    const search = vi.spyOn(modsStore, "search").mockResolvedValue();
    modsStore.category = "hud";
    const field = await expanded();
    await fireEvent.input(field, { target: { value: "  sodium " } });
    await fireEvent.submit(field.closest("form")!);
    expect(search).toHaveBeenCalledOnce();
    expect(modsStore.query).toBe("sodium");
    expect(modsStore.category).toBeNull();
    expect(router.view).toBe("mods");
    expect(screen.queryByRole("textbox")).toBeNull();
  });

  it("does nothing for blanks only and stays open, even when the field loses the focus", async () => {
    router.go("home");
    const search = vi.spyOn(modsStore, "search").mockResolvedValue();
    const field = await expanded();
    await fireEvent.input(field, { target: { value: "   " } });
    await fireEvent.submit(field.closest("form")!);
    await fireEvent.blur(field);
    expect(search).not.toHaveBeenCalled();
    expect(router.view).toBe("home");
    expect(screen.getByRole("textbox")).toBeTruthy();
  });

  it("collapses on Escape, clearing the text, and on leaving an empty field", async () => {
    let field = await expanded();
    await fireEvent.input(field, { target: { value: "maps" } });
    await fireEvent.keyDown(field, { key: "Escape" });
    expect(screen.queryByRole("textbox")).toBeNull();

    await fireEvent.click(screen.getByRole("button", { name: "Search mods…" }));
    field = screen.getByRole("textbox");
    expect((field as HTMLInputElement).value).toBe("");
    await fireEvent.blur(field);
    expect(screen.queryByRole("textbox")).toBeNull();
  });
});

describe("WindowButtons", () => {
  afterEach(() => {
    removeFakeBridge();
    vi.resetModules();
  });

  it("shows restore once the window was maximised behind its back, and drives the window through the shell", async () => {
    const fake = installFakeBridge();
    let maximized = false;
    fake.shellOps["window.is_maximized"] = () => maximized;
    // Fresh modules: the bridge decides when it loads whether it runs in the launcher's window.
    vi.resetModules();
    const library = await import("@testing-library/svelte");
    const { default: WindowButtons } = await import("./WindowButtons.svelte");
    library.render(WindowButtons);
    await vi.waitFor(() => expect(fake.ipc.shell).toHaveBeenCalledWith("window.is_maximized"));
    expect(library.screen.getByRole("button", { name: "Maximize" })).toBeTruthy();

    maximized = true;
    window.dispatchEvent(new Event("resize"));
    await library.screen.findByRole("button", { name: "Restore" });

    await library.fireEvent.click(library.screen.getByRole("button", { name: "Restore" }));
    await library.fireEvent.click(library.screen.getByRole("button", { name: "Minimize" }));
    await library.fireEvent.click(library.screen.getByRole("button", { name: "Close" }));
    const ops = fake.ipc.shell.mock.calls.map(([op]) => op).filter((op) => op !== "window.is_maximized");
    await vi.waitFor(() => expect(ops).toEqual(["window.toggle_maximize", "window.minimize", "window.close"]));
    library.cleanup();
  });
});

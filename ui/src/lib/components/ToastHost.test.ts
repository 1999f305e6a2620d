import { cleanup, fireEvent, render, screen } from "@testing-library/svelte";
import { afterEach, describe, expect, it, vi } from "vitest";
import { AppError } from "../bridge";
import { toastStore } from "../stores";
import ToastHost from "./ToastHost.svelte";

afterEach(() => {
  for (const toast of toastStore.items) toastStore.dismiss(toast.id);
  cleanup();
});

function toastTitles(): string[] {
  return [...document.querySelectorAll("[data-toast] .font-semibold")].map((el) => el.textContent ?? "");
}

describe("ToastHost", () => {
  it("runs the action and then dismisses the toast", async () => {
    render(ToastHost);
    const run = vi.fn();
    toastStore.push({ kind: "info", title: "Update ready", action: { label: "Restart", run } });
    await fireEvent.click(await screen.findByRole("button", { name: "Restart" }));
    expect(run).toHaveBeenCalledOnce();
    expect(screen.queryByText("Update ready")).toBeNull();
  });

  it("dismisses without running the action", async () => {
    render(ToastHost);
    const run = vi.fn();
    toastStore.push({ kind: "warning", title: "Offline", body: "Changes are kept", action: { label: "Retry", run } });
    expect(await screen.findByText("Changes are kept")).toBeTruthy();
    await fireEvent.click(screen.getByRole("button", { name: "Dismiss" }));
    expect(run).not.toHaveBeenCalled();
    expect(screen.queryByText("Offline")).toBeNull();
  });

  it("shows at most five, oldest on top, and nothing for a cancellation", async () => {
    render(ToastHost);
    for (let n = 1; n <= 6; n++) toastStore.success(`Saved ${n}`);
    toastStore.error(new AppError("cancelled", "Cancelled"));
    await screen.findByText("Saved 6");
    expect(toastTitles()).toEqual(["Saved 2", "Saved 3", "Saved 4", "Saved 5", "Saved 6"]);
  });

  it("lets an unbroken path break anywhere, in the title and the body, within the toast's width", async () => {
    render(ToastHost);
    const path = "/srv/player/home/.local/share/com.vornclient.launcher/instances/mods/mods/helper-2.1.vornm";
    toastStore.error(new AppError("invalid", `Other users can change ${path} (it belongs to ux8other)`));
    toastStore.error(new AppError("game", `The launcher won't run ${path}`), "The game could not be started");
    for (const text of [`Other users can change ${path} (it belongs to ux8other)`, `The launcher won't run ${path}`]) {
      const line = await screen.findByText(text);
      const breaking = line.closest(".wrap-anywhere");
      expect(breaking, text).not.toBeNull();
      // A flex item keeps its words' width unless allowed to shrink below it.
      expect(breaking!.className).toContain("min-w-0");
      expect(breaking!.closest("[data-toast]")).not.toBeNull();
    }
  });

  it("draws each kind with its icon box colour", async () => {
    render(ToastHost);
    toastStore.error(new AppError("network", "No connection"), "Sign-in failed");
    const toast = (await screen.findByText("Sign-in failed")).closest("[data-toast]")!;
    expect(toast.getAttribute("data-toast")).toBe("error");
    expect(toast.textContent).toContain("No connection");
    expect(toast.querySelector("div")!.className).toContain("--color-danger");
  });
});

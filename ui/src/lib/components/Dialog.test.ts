import { cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/svelte";
import { afterEach, describe, expect, it, vi } from "vitest";
import BrokenDialog from "../../test/BrokenDialog.svelte";
import DialogFixture from "../../test/DialogFixture.svelte";
import { modalStore } from "../stores";
import ConfirmDialog from "./ConfirmDialog.svelte";
import DialogHost from "./DialogHost.svelte";

afterEach(() => {
  while (modalStore.stack.length > 0) modalStore.closeTop();
  cleanup();
});

function overlay(): HTMLElement {
  return document.querySelector("[data-dialog-overlay]") as HTMLElement;
}

describe("Dialog", () => {
  it("is a modal dialog labelled by its title", () => {
    render(DialogFixture);
    const dialog = screen.getByRole("dialog", { name: "Edit profile" });
    expect(dialog.getAttribute("aria-modal")).toBe("true");
    expect(dialog.getAttribute("aria-labelledby")).toMatch(/^m[0-9a-z]{7}$/);
  });

  it("focuses the element marked for it, else the second focusable one", () => {
    render(DialogFixture, { autofocusField: true });
    expect(document.activeElement).toBe(screen.getByLabelText("Name"));
    cleanup();
    render(DialogFixture);
    // The first focusable element is the close button.
    expect(document.activeElement).toBe(screen.getByRole("button", { name: "First action" }));
  });

  it("closes on Escape without letting the key reach the window", async () => {
    const onclose = vi.fn();
    const windowKeys = vi.fn();
    window.addEventListener("keydown", windowKeys);
    render(DialogFixture, { onclose });
    await fireEvent.keyDown(screen.getByLabelText("Name"), { key: "Escape" });
    window.removeEventListener("keydown", windowKeys);
    expect(onclose).toHaveBeenCalledOnce();
    expect(windowKeys).not.toHaveBeenCalled();
  });

  it("closes only for a press that starts on the overlay", async () => {
    const onclose = vi.fn();
    render(DialogFixture, { onclose });
    // Pressed in the box, released over the overlay: a drag out of the box, not a dismissal.
    await fireEvent.mouseDown(screen.getByRole("dialog"));
    await fireEvent.mouseUp(overlay());
    await fireEvent.click(overlay());
    expect(onclose).not.toHaveBeenCalled();
    await fireEvent.mouseDown(overlay());
    expect(onclose).toHaveBeenCalledOnce();
  });

  it("closes by its close button", async () => {
    const onclose = vi.fn();
    render(DialogFixture, { onclose });
    await fireEvent.click(screen.getByRole("button", { name: "Close" }));
    expect(onclose).toHaveBeenCalledOnce();
  });

  it("without dismissable has no close button and ignores Escape and the overlay", async () => {
    const onclose = vi.fn();
    render(DialogFixture, { onclose, dismissable: false });
    expect(screen.queryByRole("button", { name: "Close" })).toBeNull();
    // Still the second focusable element, now that no close button comes first.
    expect(document.activeElement).toBe(screen.getByLabelText("Name"));
    await fireEvent.keyDown(screen.getByLabelText("Name"), { key: "Escape" });
    await fireEvent.mouseDown(overlay());
    expect(onclose).not.toHaveBeenCalled();
  });

  it("keeps Tab inside the box, skipping disabled controls", async () => {
    render(DialogFixture);
    const close = screen.getByRole("button", { name: "Close" });
    const save = screen.getByRole("button", { name: "Save" });
    save.focus();
    await fireEvent.keyDown(save, { key: "Tab" });
    expect(document.activeElement).toBe(close);
    await fireEvent.keyDown(close, { key: "Tab", shiftKey: true });
    expect(document.activeElement).toBe(save);
    // In the middle, Tab is left to the browser.
    const field = screen.getByLabelText("Name");
    field.focus();
    const event = new KeyboardEvent("keydown", { key: "Tab", bubbles: true, cancelable: true });
    field.dispatchEvent(event);
    expect(event.defaultPrevented).toBe(false);
  });
});

describe("DialogHost and ConfirmDialog", () => {
  function renderWithOpener() {
    render(DialogHost);
    const opener = document.createElement("button");
    opener.textContent = "Delete profile";
    document.body.append(opener);
    opener.focus();
    return opener;
  }

  it("answers true for the confirming button and gives the focus back to the opener", async () => {
    const opener = renderWithOpener();
    const answer = modalStore.confirm({ title: "Delete profile?", body: "This cannot be undone.", confirm: "Delete" });
    const cancel = await screen.findByRole("button", { name: "Cancel" });
    // The close button comes first; the cancel button is the second focusable element.
    expect(document.activeElement).toBe(cancel);
    expect(screen.getByText("This cannot be undone.")).toBeTruthy();
    await fireEvent.click(screen.getByRole("button", { name: "Delete" }));
    await expect(answer).resolves.toBe(true);
    await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
    expect(document.activeElement).toBe(opener);
    opener.remove();
  });

  it.each([
    { how: "Escape", act: () => fireEvent.keyDown(document.activeElement!, { key: "Escape" }) },
    { how: "the cancel button", act: () => fireEvent.click(screen.getByRole("button", { name: "Cancel" })) },
    { how: "the close button", act: () => fireEvent.click(screen.getByRole("button", { name: "Close" })) },
    { how: "the overlay", act: () => fireEvent.mouseDown(overlay()) },
  ])("answers false when dismissed by $how", async ({ act }) => {
    renderWithOpener().remove();
    const answer = modalStore.confirm({ title: "Sign out?" });
    await screen.findByRole("dialog", { name: "Sign out?" });
    await act();
    await expect(answer).resolves.toBe(false);
  });

  it("enables confirming only when the typed text matches, blanks aside and case counting", async () => {
    renderWithOpener().remove();
    const answer = modalStore.confirm({ title: "Delete account?", danger: true, typeToConfirm: "DELETE", confirm: "Delete" });
    const field = (await screen.findByLabelText("Type DELETE to confirm")) as HTMLInputElement;
    expect(document.activeElement).toBe(field);
    const confirm = screen.getByRole("button", { name: "Delete" });
    expect(confirm.hasAttribute("disabled")).toBe(true);
    for (const [typed, enabled] of [
      ["delete", false],
      ["DELET", false],
      [" DELETE ", true],
      ["DELETE", true],
    ] as const) {
      await fireEvent.input(field, { target: { value: typed } });
      expect(confirm.hasAttribute("disabled"), typed).toBe(!enabled);
    }
    await fireEvent.click(confirm);
    await expect(answer).resolves.toBe(true);
  });

  it("passes close to any dialog and resolves with its value; later dialogs lie above", async () => {
    render(DialogHost);
    const first = modalStore.open(ConfirmDialog, { title: "Below" });
    const second = modalStore.open(ConfirmDialog, { title: "Above" });
    await screen.findByRole("dialog", { name: "Above" });
    const dialogs = screen.getAllByRole("dialog").map((d) => d.getAttribute("aria-labelledby"));
    expect(dialogs.map((id) => document.getElementById(id!)?.textContent)).toEqual(["Below", "Above"]);
    modalStore.close(modalStore.stack[1]!.id, "kept");
    await expect(second).resolves.toBe("kept");
    modalStore.closeTop();
    await expect(first).resolves.toBeUndefined();
  });

  it("shows a dialog that cannot draw as an error dialog, which closes or tries again", async () => {
    const failures = vi.spyOn(console, "error").mockImplementation(() => {});
    render(DialogHost);
    const record: { title: string | null } = { title: null };
    const failed = modalStore.open(BrokenDialog, { record });
    const error = await screen.findByRole("dialog", { name: "Something on this page could not be shown" });
    expect(failures).toHaveBeenCalledWith("[app] a dialog failed to draw:", expect.any(TypeError));

    record.title = "Mended";
    await fireEvent.click(within(error).getByRole("button", { name: "Retry" }));
    await screen.findByRole("dialog", { name: "MENDED" });
    modalStore.closeTop();
    await expect(failed).resolves.toBeUndefined();

    record.title = null;
    const closed = modalStore.open(BrokenDialog, { record });
    const again = await screen.findByRole("dialog", { name: "Something on this page could not be shown" });
    await fireEvent.click(within(again).getAllByRole("button", { name: "Close" }).at(-1)!);
    await expect(closed).resolves.toBeUndefined();
    await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
    failures.mockRestore();
  });
});

import { afterEach, describe, expect, it, vi } from "vitest";
import type { DialogComponent } from "./modal.svelte";

const Editor = (() => {}) as unknown as DialogComponent;
const Confirm = (() => {}) as unknown as DialogComponent;

afterEach(() => {
  vi.resetModules();
});

async function freshStore() {
  const { modalStore } = await import("./modal.svelte");
  return modalStore;
}

describe("modalStore", () => {
  it("stacks dialogs with rising ids and resolves each with the value it is closed with", async () => {
    const modalStore = await freshStore();
    const editor = modalStore.open<string>(Editor, { profileId: "p1" });
    const other = modalStore.open(Editor);
    const [first, second] = modalStore.stack;
    expect([first?.id, second?.id, first?.props, second?.props, modalStore.openCount]).toEqual([1, 2, { profileId: "p1" }, {}, 2]);

    modalStore.close(first!.id, "saved");
    modalStore.closeTop();

    expect(await editor).toBe("saved");
    expect(await other).toBeUndefined();
    expect(modalStore.openCount).toBe(0);
  });

  it("leaves the stack as it is for an unknown id, and closeTop on an empty stack does nothing", async () => {
    const modalStore = await freshStore();
    void modalStore.open(Editor);
    const before = modalStore.stack;
    modalStore.close(42, true);
    expect(modalStore.stack).toBe(before);
    modalStore.closeTop();
    modalStore.closeTop();
    expect(modalStore.stack).toEqual([]);
  });

  it.each([
    { closedWith: true, answer: true },
    { closedWith: false, answer: false },
    { closedWith: undefined, answer: false },
    { closedWith: "yes", answer: false },
  ])("confirm answers $answer when the dialog closes with $closedWith", async ({ closedWith, answer }) => {
    const modalStore = await freshStore();
    modalStore.registerConfirmDialog(Confirm);
    const confirmed = modalStore.confirm({ title: "Delete PvP?", danger: true, typeToConfirm: "DELETE" });
    const entry = modalStore.stack[0]!;
    expect([entry.component, entry.props]).toEqual([Confirm, { title: "Delete PvP?", danger: true, typeToConfirm: "DELETE" }]);
    modalStore.close(entry.id, closedWith);
    expect(await confirmed).toBe(answer);
  });

  it("gives a confirmation the normal style unless it asks for danger", async () => {
    const modalStore = await freshStore();
    modalStore.registerConfirmDialog(Confirm);
    void modalStore.confirm({ title: "Sign out?" });
    expect(modalStore.stack[0]?.props).toEqual({ title: "Sign out?", danger: false });
  });
});

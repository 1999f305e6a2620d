import type { Component } from "svelte";

// Dialog components take their own props plus `close`; the stack does not know their types.
export type DialogComponent = Component<any>;

export interface DialogEntry {
  id: number;
  component: DialogComponent;
  props: Record<string, unknown>;
  resolve: (value: unknown) => void;
}

export interface ConfirmOptions {
  title: string;
  body?: string;
  danger?: boolean;
  /** Label of the confirming button; "common.confirm" when absent. */
  confirm?: string;
  /** Label of the cancelling button; "common.cancel" when absent. */
  cancel?: string;
  /** A text the user must type before the confirming button is enabled. */
  typeToConfirm?: string;
}

class ModalStore {
  /** Open dialogs in opening order; the last one is on top. */
  stack = $state.raw<DialogEntry[]>([]);
  openCount = $derived(this.stack.length);

  #nextId = 1;
  #confirmDialog: DialogComponent | null = null;

  /** Opens a dialog; resolves with the value it is closed with (undefined when none). */
  open<T = unknown>(component: DialogComponent, props: Record<string, unknown> = {}): Promise<T | undefined> {
    return new Promise<T | undefined>((resolve) => {
      const entry: DialogEntry = {
        id: this.#nextId++,
        component,
        props,
        resolve: resolve as (value: unknown) => void,
      };
      this.stack = [...this.stack, entry];
    });
  }

  close(id: number, value?: unknown): void {
    const entry = this.stack.find((candidate) => candidate.id === id);
    if (!entry) return;
    this.stack = this.stack.filter((candidate) => candidate !== entry);
    entry.resolve(value);
  }

  closeTop(): void {
    const top = this.stack.at(-1);
    if (top) this.close(top.id);
  }

  /** The yes-or-no dialog behind `confirm`; the dialog host registers it when it loads. */
  registerConfirmDialog(component: DialogComponent): void {
    this.#confirmDialog = component;
  }

  /** Resolves true only when the user confirms; every other way of closing answers false. */
  async confirm(options: ConfirmOptions): Promise<boolean> {
    if (!this.#confirmDialog) throw new Error("No confirmation dialog is registered");
    const answer = await this.open(this.#confirmDialog, { danger: false, ...options });
    return answer === true;
  }
}

export const modalStore = new ModalStore();

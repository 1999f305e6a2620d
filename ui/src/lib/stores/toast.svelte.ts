import { AppError } from "../bridge";

const MAX_TOASTS = 5;
const ERROR_TIMEOUT_MS = 7_000;
const DEFAULT_TIMEOUT_MS = 4_000;

export type ToastKind = "success" | "info" | "warning" | "error";

export interface ToastAction {
  label: string;
  run: () => void;
}

export interface Toast {
  id: number;
  kind: ToastKind;
  title: string;
  body: string | null;
  /** Points the body lists, one a line under it. */
  details: string[];
  /** Milliseconds until it goes by itself; 0 or less keeps it until dismissed. */
  timeout: number;
  action?: ToastAction;
  /** Runs when it is dismissed (by the user, or by its own timeout), not when newer toasts push it out. */
  onDismiss?: () => void;
}

export interface ToastInput {
  kind: ToastKind;
  title: string;
  body?: string | null;
  details?: string[];
  timeout?: number;
  action?: ToastAction;
  onDismiss?: () => void;
}

class ToastStore {
  /** Oldest first, at most five. */
  items = $state.raw<Toast[]>([]);
  #nextId = 1;
  #timers = new Map<number, ReturnType<typeof setTimeout>>();

  push(input: ToastInput): number {
    const toast = this.#made(this.#nextId++, input);
    const kept = this.items.slice(-(MAX_TOASTS - 1));
    for (const dropped of this.items.slice(0, this.items.length - kept.length)) this.#forgetTimer(dropped.id);
    this.items = [...kept, toast];
    this.#startTimer(toast);
    return toast.id;
  }

  /**
   * Says something new in the place of a toast still shown, without dismissing it; pushes it when
   * that toast is gone. Answers the id of the toast that shows it.
   */
  replace(id: number, input: ToastInput): number {
    if (!this.items.some((toast) => toast.id === id)) return this.push(input);
    this.#forgetTimer(id);
    const toast = this.#made(id, input);
    this.items = this.items.map((shown) => (shown.id === id ? toast : shown));
    this.#startTimer(toast);
    return id;
  }

  dismiss(id: number): void {
    this.#forgetTimer(id);
    const dismissed = this.items.find((toast) => toast.id === id);
    if (!dismissed) return;
    this.items = this.items.filter((toast) => toast.id !== id);
    dismissed.onDismiss?.();
  }

  success(title: string, body?: string | null): number {
    return this.push({ kind: "success", title, body });
  }

  info(title: string, body?: string | null): number {
    return this.push({ kind: "info", title, body });
  }

  /**
   * Shows a failure; a cancellation is the user's own doing and shows nothing (answers -1). A failure
   * the user has to act on is kept until they close it.
   */
  error(failure: unknown, title?: string, { keep = false }: { keep?: boolean } = {}): number {
    const error = AppError.from(failure);
    if (error.kind === "cancelled") return -1;
    const timeout = keep ? 0 : undefined;
    return title
      ? this.push({ kind: "error", title, body: error.message, timeout })
      : this.push({ kind: "error", title: error.message, timeout });
  }

  #made(id: number, input: ToastInput): Toast {
    const timeout = input.timeout ?? (input.kind === "error" ? ERROR_TIMEOUT_MS : DEFAULT_TIMEOUT_MS);
    const toast: Toast = {
      id,
      kind: input.kind,
      title: input.title,
      body: input.body ?? null,
      details: input.details ?? [],
      timeout,
    };
    if (input.action) toast.action = input.action;
    if (input.onDismiss) toast.onDismiss = input.onDismiss;
    return toast;
  }

  #startTimer(toast: Toast): void {
    if (toast.timeout > 0) this.#timers.set(toast.id, setTimeout(() => this.dismiss(toast.id), toast.timeout));
  }

  #forgetTimer(id: number): void {
    const timer = this.#timers.get(id);
    if (timer === undefined) return;
    clearTimeout(timer);
    this.#timers.delete(id);
  }
}

export const toastStore = new ToastStore();

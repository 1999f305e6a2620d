import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { AppError } from "../bridge";
import { toastStore } from "./toast.svelte";

beforeEach(() => {
  vi.useFakeTimers();
});

afterEach(() => {
  for (const toast of toastStore.items) toastStore.dismiss(toast.id);
  vi.useRealTimers();
});

const titles = () => toastStore.items.map((toast) => toast.title);

describe("toastStore", () => {
  it("keeps the last five: a sixth toast pushes out the oldest", () => {
    for (const n of [1, 2, 3, 4, 5, 6]) toastStore.info(`toast ${n}`);
    expect(titles()).toEqual(["toast 2", "toast 3", "toast 4", "toast 5", "toast 6"]);
  });

  it("numbers toasts upwards and answers the id", () => {
    const first = toastStore.info("a");
    const second = toastStore.success("b", "body");
    expect(second).toBe(first + 1);
    expect(toastStore.items.at(-1)).toMatchObject({ id: second, kind: "success", title: "b", body: "body" });
  });

  it.each([
    { kind: "error", timeout: undefined, lasts: 7_000 },
    { kind: "success", timeout: undefined, lasts: 4_000 },
    { kind: "warning", timeout: undefined, lasts: 4_000 },
    { kind: "info", timeout: 1_500, lasts: 1_500 },
  ] as const)("a $kind toast with timeout $timeout goes after $lasts ms", ({ kind, timeout, lasts }) => {
    toastStore.push({ kind, title: "t", timeout });
    vi.advanceTimersByTime(lasts - 1);
    expect(toastStore.items).toHaveLength(1);
    vi.advanceTimersByTime(1);
    expect(toastStore.items).toHaveLength(0);
  });

  it.each([0, -1])("a toast with timeout %i stays until dismissed", (timeout) => {
    const id = toastStore.push({ kind: "error", title: "stays", timeout });
    vi.advanceTimersByTime(24 * 3_600_000);
    expect(titles()).toEqual(["stays"]);
    toastStore.dismiss(id);
    expect(toastStore.items).toEqual([]);
  });

  it("ignores an unknown id", () => {
    toastStore.info("kept");
    const before = toastStore.items;
    toastStore.dismiss(9_999);
    expect(toastStore.items).toBe(before);
  });

  it.each([
    {
      label: "a titled failure shows the message as body",
      failure: new AppError("io", "File error: disk full"),
      title: "Export failed",
      shown: { kind: "error", title: "Export failed", body: "File error: disk full" },
    },
    {
      label: "an untitled failure shows the message as title",
      failure: { kind: "network", message: "Can't reach the Vorn servers (timeout)" },
      title: undefined,
      shown: { kind: "error", title: "Can't reach the Vorn servers (timeout)", body: null },
    },
    {
      label: "a plain-text refusal is shown as it is",
      failure: "Command me_get not found",
      title: undefined,
      shown: { kind: "error", title: "Command me_get not found", body: null },
    },
  ])("error: $label", ({ failure, title, shown }) => {
    toastStore.error(failure, title);
    expect(toastStore.items.at(-1)).toMatchObject(shown);
  });

  it("error: a cancellation shows nothing and answers -1", () => {
    expect(toastStore.error({ kind: "cancelled", message: "Cancelled" }, "Microsoft sign-in failed")).toBe(-1);
    expect(toastStore.items).toEqual([]);
  });
});

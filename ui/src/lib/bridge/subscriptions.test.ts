import { afterEach, describe, expect, it, vi } from "vitest";
import { installFakeBridge, removeFakeBridge } from "../../test/fakeBridge";

afterEach(() => {
  removeFakeBridge();
  vi.resetModules();
  vi.restoreAllMocks();
});

describe("listenEvent", () => {
  it("hands each subscriber the payload of its own event only", async () => {
    const fake = installFakeBridge();
    const { listenEvent } = await import("./subscriptions");
    const progress = vi.fn();
    const status = vi.fn();
    await listenEvent("update://progress", progress);
    await listenEvent("ms://status", status);

    fake.emit("update://progress", { downloaded: 5, total: 20 });
    fake.emit("ms://status", "xbox");
    fake.emit("game://log", { lines: [] });

    expect(progress.mock.calls).toEqual([[{ downloaded: 5, total: 20 }]]);
    expect(status.mock.calls).toEqual([["xbox"]]);
    expect(fake.ipc.listen).toHaveBeenCalledTimes(1);
  });

  it("stops calling a handler after its unsubscribe, and keeps the others", async () => {
    const fake = installFakeBridge();
    const { listenEvent } = await import("./subscriptions");
    const screen = vi.fn();
    const store = vi.fn();
    const unsubscribe = await listenEvent("datadir://progress", screen);
    await listenEvent("datadir://progress", store);

    unsubscribe();
    unsubscribe();
    fake.emit("datadir://progress", { phase: "done" });

    expect(screen).not.toHaveBeenCalled();
    expect(store).toHaveBeenCalledOnce();
  });

  it("still reaches the other subscribers when one handler throws", async () => {
    const fake = installFakeBridge();
    vi.spyOn(console, "error").mockImplementation(() => {});
    const { listenEvent } = await import("./subscriptions");
    const after = vi.fn();
    await listenEvent("mods://changed", () => {
      throw new Error("boom");
    });
    await listenEvent("mods://changed", after);

    fake.emit("mods://changed", "p1");

    expect(after).toHaveBeenCalledWith("p1");
  });

  it("outside the launcher's window subscribes nothing and answers a harmless unsubscribe", async () => {
    const { listenEvent } = await import("./subscriptions");
    const unsubscribe = await listenEvent("update://progress", () => {});
    expect(unsubscribe()).toBeUndefined();
  });
});

describe("onFileDrop", () => {
  it.each([
    { label: "a drop of three files reports their paths", paths: ["/a.vornm", "/b.vornm", "/c.txt"], hovering: false },
    { label: "a drag over the window reports no paths, hovering", paths: [], hovering: true },
    { label: "a drag that leaves reports no paths, not hovering", paths: [], hovering: false },
  ])("$label", async ({ paths, hovering }) => {
    const fake = installFakeBridge();
    const { onFileDrop } = await import("./subscriptions");
    const handler = vi.fn();
    await onFileDrop(handler);

    fake.drop(paths, hovering);

    expect(handler).toHaveBeenCalledWith(paths, hovering);
  });

  it("stops after the unsubscribe", async () => {
    const fake = installFakeBridge();
    const { onFileDrop } = await import("./subscriptions");
    const handler = vi.fn();
    (await onFileDrop(handler))();
    fake.drop(["/a.vornm"], false);
    expect(handler).not.toHaveBeenCalled();
  });
});

describe("window helpers", () => {
  it.each([
    { helper: "showAndFocusWindow", ops: ["window.show", "window.set_focus"] },
    { helper: "minimizeWindow", ops: ["window.minimize"] },
    { helper: "toggleMaximizeWindow", ops: ["window.toggle_maximize"] },
    { helper: "closeWindow", ops: ["window.close"] },
  ] as const)("$helper asks the shell for $ops", async ({ helper, ops }) => {
    const fake = installFakeBridge();
    const controls = await import("./windowControls");
    await controls[helper]();
    expect(fake.ipc.shell.mock.calls.map(([op]) => op)).toEqual(ops);
  });

  it.each([
    { label: "maximised", answer: () => true, expected: true },
    { label: "restored", answer: () => false, expected: false },
    { label: "unknown (the shell fails)", answer: () => Promise.reject("The window is gone"), expected: false },
  ])("isWindowMaximized when $label answers $expected", async ({ answer, expected }) => {
    const fake = installFakeBridge();
    fake.shellOps["window.is_maximized"] = answer;
    const { isWindowMaximized } = await import("./windowControls");
    expect(await isWindowMaximized()).toBe(expected);
  });

  it("outside the launcher's window do nothing", async () => {
    const controls = await import("./windowControls");
    await controls.showAndFocusWindow();
    await controls.closeWindow();
    expect(await controls.isWindowMaximized()).toBe(false);
  });

  it("a drag region moves the window on a press and toggles it on a double press, but not from its buttons", async () => {
    const fake = installFakeBridge();
    const { windowDragRegion } = await import("./windowControls");
    const bar = document.createElement("div");
    const button = document.createElement("button");
    bar.append(button);
    windowDragRegion(bar);

    bar.dispatchEvent(new MouseEvent("mousedown", { button: 0, detail: 1, bubbles: true }));
    bar.dispatchEvent(new MouseEvent("mousedown", { button: 0, detail: 2, bubbles: true }));
    bar.dispatchEvent(new MouseEvent("mousedown", { button: 2, detail: 1, bubbles: true }));
    button.dispatchEvent(new MouseEvent("mousedown", { button: 0, detail: 1, bubbles: true }));
    await vi.waitFor(() => expect(fake.ipc.shell).toHaveBeenCalledTimes(2));

    expect(fake.ipc.shell.mock.calls.map(([op]) => op)).toEqual([
      "window.start_dragging",
      "window.internal_toggle_maximize",
    ]);
  });
});

// The title bar's window controls. Outside the launcher's window they do nothing.
import { AppError } from "./errors";
import { inAppWindow } from "./host";
import type { Unsubscribe } from "./subscriptions";

let windowPart: Promise<typeof import("./window")> | null = null;

function loadWindowPart(): Promise<typeof import("./window")> {
  windowPart ??= import("./window").catch((failure: unknown) => {
    windowPart = null;
    throw AppError.from(failure);
  });
  return windowPart;
}

async function run(op: string): Promise<unknown> {
  if (!inAppWindow) return undefined;
  const part = await loadWindowPart();
  try {
    return await part.shellOp(op);
  } catch (failure) {
    throw AppError.from(failure);
  }
}

export async function showAndFocusWindow(): Promise<void> {
  await run("window.show");
  await run("window.set_focus");
}

export async function minimizeWindow(): Promise<void> {
  await run("window.minimize");
}

export async function toggleMaximizeWindow(): Promise<void> {
  await run("window.toggle_maximize");
}

/** Asks the window to close; the native half decides whether it hides or quits. */
export async function closeWindow(): Promise<void> {
  await run("window.close");
}

export async function isWindowMaximized(): Promise<boolean> {
  try {
    return (await run("window.is_maximized")) === true;
  } catch {
    return false;
  }
}

/** The page fills the window, so the page's own resize is the window's. */
export async function onWindowResized(handler: () => void): Promise<Unsubscribe> {
  if (!inAppWindow) return () => {};
  const listener = () => handler();
  window.addEventListener("resize", listener);
  return () => window.removeEventListener("resize", listener);
}

const NOT_A_DRAG_HANDLE = "button, a, input, select, textarea, [role='button'], [data-no-drag]";

/**
 * Svelte action for the title bar's empty area: pressing the primary button there moves the
 * window, a double click maximises or restores it. Controls inside the area keep their clicks.
 */
export function windowDragRegion(node: HTMLElement): { destroy(): void } {
  const onMouseDown = (event: MouseEvent) => {
    if (event.button !== 0) return;
    if (event.target instanceof Element && event.target.closest(NOT_A_DRAG_HANDLE)) return;
    // The second press of a double click must not start a move that swallows the double click.
    const op = event.detail === 2 ? "window.internal_toggle_maximize" : "window.start_dragging";
    event.preventDefault();
    run(op).catch((failure: unknown) => console.error(`[bridge] ${op} failed:`, failure));
  };
  node.addEventListener("mousedown", onMouseDown);
  return { destroy: () => node.removeEventListener("mousedown", onMouseDown) };
}

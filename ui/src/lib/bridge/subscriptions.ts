import { AppError } from "./errors";
import { inAppWindow, type FileDropHandler } from "./host";

export type Unsubscribe = () => void;

const nothing: Unsubscribe = () => {};

// Kept only once loaded: a failed load rejects the one subscription that needed it, and the
// next subscription tries again.
let eventPart: Promise<typeof import("./event")> | null = null;
let webviewPart: Promise<typeof import("./webview")> | null = null;

function loadEventPart(): Promise<typeof import("./event")> {
  eventPart ??= import("./event").catch((failure: unknown) => {
    eventPart = null;
    throw AppError.from(failure);
  });
  return eventPart;
}

function loadWebviewPart(): Promise<typeof import("./webview")> {
  webviewPart ??= import("./webview").catch((failure: unknown) => {
    webviewPart = null;
    throw AppError.from(failure);
  });
  return webviewPart;
}

/** Calls handler with the payload of every event `name`; resolves with the unsubscribe. */
export async function listenEvent<T = unknown>(name: string, handler: (payload: T) => void): Promise<Unsubscribe> {
  if (!inAppWindow) return nothing;
  const part = await loadEventPart();
  return part.subscribe(name, handler as (payload: unknown) => void);
}

/**
 * Calls handler for every drag-and-drop event of files over the window: ([], true) while files are
 * held over it, (their full paths, false) for a drop, ([], false) when the drag leaves or ends.
 */
export async function onFileDrop(handler: FileDropHandler): Promise<Unsubscribe> {
  if (!inAppWindow) return nothing;
  const part = await loadWebviewPart();
  return part.subscribeFileDrop(handler);
}

// The object the launcher's shell injects into its own top-level document. Page code reaches it
// only through the modules of this folder.

export type EventHandler = (event: string, payload: unknown) => void;
export type FileDropHandler = (paths: string[], hovering: boolean) => void;

export interface VornIpc {
  invoke(cmd: string, args?: Record<string, unknown>): Promise<unknown>;
  shell(op: string, args?: Record<string, unknown>): Promise<unknown>;
  listen(handler: EventHandler): void;
  onFileDrop(handler: FileDropHandler): void;
}

declare global {
  interface Window {
    __VORN_IPC__?: VornIpc;
  }
}

/** True inside the launcher's window; decided once, when the page loads. */
export const inAppWindow: boolean = typeof window !== "undefined" && typeof window.__VORN_IPC__ === "object";

/** The shell's object. Only the lazily loaded parts call this, and only when `inAppWindow`. */
export function host(): VornIpc {
  const ipc = window.__VORN_IPC__;
  if (!ipc) throw new Error("The launcher's page interface is missing");
  return ipc;
}

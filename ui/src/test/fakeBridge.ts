// A stand-in for the object the launcher's shell injects, for tests of the bridge and the stores.
// Install it, then load the modules under test afresh: the bridge decides once, at load, whether
// it runs inside the launcher's window.
import { vi } from "vitest";
import type { EventHandler, FileDropHandler, VornIpc } from "../lib/bridge/host";

export type CommandHandler = (args: Record<string, unknown> | undefined) => unknown;

export interface FakeBridge {
  ipc: VornIpc & {
    invoke: ReturnType<typeof vi.fn>;
    shell: ReturnType<typeof vi.fn>;
    listen: ReturnType<typeof vi.fn>;
    onFileDrop: ReturnType<typeof vi.fn>;
  };
  /** Answers of commands by name; a handler may throw to reject. Unknown names reject like the shell. */
  commands: Record<string, CommandHandler>;
  /** Answers of shell operations by name; unknown operations answer null. */
  shellOps: Record<string, () => unknown>;
  /** Every command call, in order. */
  calls: { cmd: string; args: Record<string, unknown> | undefined }[];
  emit(event: string, payload?: unknown): void;
  drop(paths: string[], hovering: boolean): void;
  /** Settles once the page has handed over its event handler: its event part has loaded. */
  listening: Promise<void>;
}

export function installFakeBridge(commands: Record<string, CommandHandler> = {}): FakeBridge {
  let eventHandler: EventHandler | null = null;
  let dropHandler: FileDropHandler | null = null;
  let heard: () => void = () => {};
  const listening = new Promise<void>((resolve) => (heard = resolve));
  const fake: FakeBridge = {
    commands,
    shellOps: {},
    calls: [],
    ipc: {
      invoke: vi.fn(async (cmd: string, args?: Record<string, unknown>) => {
        fake.calls.push({ cmd, args });
        const handler = fake.commands[cmd];
        if (!handler) throw `Command ${cmd} not found`;
        return handler(args);
      }),
      shell: vi.fn(async (op: string) => fake.shellOps[op]?.() ?? null),
      listen: vi.fn((handler: EventHandler) => {
        eventHandler = handler;
        heard();
      }),
      onFileDrop: vi.fn((handler: FileDropHandler) => {
        dropHandler = handler;
      }),
    },
    emit: (event, payload) => eventHandler?.(event, payload),
    drop: (paths, hovering) => dropHandler?.(paths, hovering),
    listening,
  };
  window.__VORN_IPC__ = fake.ipc;
  return fake;
}

/** The window goes with its bridge: the next test's page starts a launcher run of its own. */
export function removeFakeBridge(): void {
  delete window.__VORN_IPC__;
  sessionStorage.clear();
}

/** Lets every pending promise callback run. */
export async function settle(): Promise<void> {
  for (let i = 0; i < 10; i += 1) await Promise.resolve();
}

/** Resolves in the next animation frame, after the callbacks asked for before it. */
export function nextFrame(): Promise<void> {
  return new Promise((resolve) => requestAnimationFrame(() => resolve()));
}

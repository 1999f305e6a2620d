import { AppError } from "./errors";
import { inAppWindow } from "./host";

export interface CommandPart {
  invoke(cmd: string, args?: Record<string, unknown>): Promise<unknown>;
}

export type InvokeCommand = <T = unknown>(name: string, args?: Record<string, unknown>) => Promise<T>;

export const NOT_IN_APP_MESSAGE = "Not running inside the Vorn launcher";

/**
 * A command wrapper over a lazily loaded command part. The first call starts the load and the
 * promise is kept for the page's life, success or failure: every call awaits that one promise,
 * so the part loads once however many calls start before it has arrived.
 */
export function commandInvoker(loadPart: () => Promise<CommandPart>): InvokeCommand {
  let kept: Promise<CommandPart> | null = null;
  return async <T>(name: string, args?: Record<string, unknown>): Promise<T> => {
    // Converted once, so every later call fails with the very same error.
    kept ??= loadPart().catch((failure: unknown) => Promise.reject(AppError.from(failure)));
    const part = await kept;
    try {
      return (await part.invoke(name, args)) as T;
    } catch (failure) {
      throw AppError.from(failure);
    }
  };
}

/** Runs a command of the native half. Every failure arrives as an `AppError`. */
export const invokeCommand: InvokeCommand = commandInvoker(() =>
  inAppWindow ? import("./command") : Promise.reject(new AppError("internal", NOT_IN_APP_MESSAGE)),
);

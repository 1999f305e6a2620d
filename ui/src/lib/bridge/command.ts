// The command part of the shell's interface, loaded on the first command.
import { host } from "./host";

export function invoke(cmd: string, args?: Record<string, unknown>): Promise<unknown> {
  return host().invoke(cmd, args);
}

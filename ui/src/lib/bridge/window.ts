// The window part of the shell's interface, loaded on the first window helper.
import { host } from "./host";

export function shellOp(op: string): Promise<unknown> {
  return host().shell(op);
}

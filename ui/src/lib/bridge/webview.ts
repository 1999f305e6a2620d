// The web-view part of the shell's interface: file drag and drop, loaded on the first subscription.
import { host, type FileDropHandler } from "./host";

const handlers = new Set<{ handler: FileDropHandler }>();
let attached = false;

function deliver(paths: string[], hovering: boolean): void {
  for (const subscription of [...handlers]) {
    try {
      subscription.handler([...paths], hovering);
    } catch (error) {
      console.error("[bridge] a file-drop handler failed:", error);
    }
  }
}

export function subscribeFileDrop(handler: FileDropHandler): () => void {
  if (!attached) {
    host().onFileDrop(deliver);
    attached = true;
  }
  const subscription = { handler };
  handlers.add(subscription);
  return () => {
    handlers.delete(subscription);
  };
}

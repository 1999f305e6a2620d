// The event part of the shell's interface, loaded on the first subscription. The shell takes one
// handler for all events; this module fans each event out to the subscribers of its name.
import { host } from "./host";

type PayloadHandler = (payload: unknown) => void;

const subscribers = new Map<string, Set<{ handler: PayloadHandler }>>();
let attached = false;

function deliver(event: string, payload: unknown): void {
  const forName = subscribers.get(event);
  if (!forName) return;
  // A copy, so a handler that unsubscribes (or subscribes) while handling does not disturb the walk.
  for (const subscription of [...forName]) {
    try {
      subscription.handler(payload);
    } catch (error) {
      // One failing subscriber must not keep the event from the others.
      console.error(`[bridge] a handler of "${event}" failed:`, error);
    }
  }
}

export function subscribe(name: string, handler: PayloadHandler): () => void {
  if (!attached) {
    host().listen(deliver);
    attached = true;
  }
  // Each subscription is its own record, so the same function subscribed twice is two subscriptions.
  const subscription = { handler };
  let forName = subscribers.get(name);
  if (!forName) {
    forName = new Set();
    subscribers.set(name, forName);
  }
  forName.add(subscription);
  return () => {
    const current = subscribers.get(name);
    if (!current) return;
    current.delete(subscription);
    if (current.size === 0) subscribers.delete(name);
  };
}

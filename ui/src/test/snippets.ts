import { createRawSnippet } from "svelte";

/** Content for a component's children in tests: a span holding the text. */
export function textSnippet(text: string) {
  return createRawSnippet(() => ({ render: () => `<span>${text}</span>` }));
}

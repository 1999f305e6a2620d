import { tick } from "svelte";

/**
 * After a refused submit, shows the user why where they look: the first field marked invalid is
 * scrolled into view and focused, however far down a long form it sits; without a marked field,
 * the form's alert is scrolled into view.
 */
export async function revealInvalid(form: HTMLElement | undefined): Promise<void> {
  // The marks of this refusal are drawn first.
  await tick();
  if (!form) return;
  const field = form.querySelector<HTMLElement>('[aria-invalid="true"]');
  const target = field ?? form.querySelector<HTMLElement>('[role="alert"]');
  target?.scrollIntoView({ block: "center" });
  field?.focus({ preventScroll: true });
}

// The page is an application, not a document: the browser's context menu (reload, inspect, save
// as…) only gets in the way. Text fields keep it for cut, copy and paste.

const NOT_TEXT_INPUTS = new Set(["button", "checkbox", "color", "file", "hidden", "image", "radio", "range", "reset", "submit"]);

function isTextEditing(target: EventTarget | null): boolean {
  if (!(target instanceof Element)) return false;
  if (target instanceof HTMLInputElement) return !NOT_TEXT_INPUTS.has(target.type);
  if (target instanceof HTMLTextAreaElement) return true;
  return target instanceof HTMLElement && target.closest("[contenteditable]:not([contenteditable='false'])") !== null;
}

export function suppressContextMenu(event: MouseEvent): void {
  if (!isTextEditing(event.target)) event.preventDefault();
}

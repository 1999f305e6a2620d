// Copying text that is still on its way, such as a file the launcher reads. The web view lets a
// page write the clipboard only while a click still counts as the user's, which an answer of the
// launcher outlasts: the clipboard is asked at once and handed the text once it has arrived.

/** Puts `text` on the clipboard once it resolves; a failure of `text` is the one reported. */
export async function copyPendingText(text: Promise<string>): Promise<void> {
  const clipboard = navigator.clipboard;
  if (typeof ClipboardItem === "undefined" || typeof clipboard.write !== "function") {
    await clipboard.writeText(await text);
    return;
  }
  const blob = text.then((value) => new Blob([value], { type: "text/plain" }));
  const written = clipboard.write([new ClipboardItem({ "text/plain": blob })]);
  try {
    await text;
  } catch (failure) {
    // The clipboard's own refusal of the missing text says less than the reason it is missing.
    written.catch(() => {});
    throw failure;
  }
  await written;
}

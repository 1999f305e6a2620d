/**
 * A menu entry's action that closes the menu before it acts, so a dialog, screen or toast it
 * brings up is not covered by the menu.
 */
export function closingFirst(close: () => void, action: () => void): () => void {
  return () => {
    close();
    action();
  };
}

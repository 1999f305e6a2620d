const ID_LENGTH = 7;

/** A page-unique enough element id: the prefix and seven base-36 characters. */
export function randomId(prefix: string): string {
  let tail = "";
  for (let i = 0; i < ID_LENGTH; i++) tail += Math.floor(Math.random() * 36).toString(36);
  return prefix + tail;
}

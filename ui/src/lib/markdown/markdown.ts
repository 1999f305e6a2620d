// The small Markdown of legal documents and mod descriptions, read into blocks and inline parts
// that the view draws as DOM nodes. Nothing here becomes HTML text: a tag in the source stays
// text, and only https links become links.

export type Inline =
  | { kind: "text"; text: string }
  | { kind: "code"; text: string }
  | { kind: "strong"; children: Inline[] }
  | { kind: "em"; children: Inline[] }
  | { kind: "link"; href: string; children: Inline[] };

export type Block =
  | { kind: "p"; inline: Inline[] }
  | { kind: "h2" | "h3" | "h4"; inline: Inline[] }
  | { kind: "ul" | "ol"; items: Inline[][] };

const HEADING = /^(#{1,3})\s+(.*\S)$/;
const BULLET = /^\s*[-*]\s+(.*\S)$/;
const NUMBERED = /^\s*\d+[.)]\s+(.*\S)$/;
const HEADING_KINDS = ["h2", "h3", "h4"] as const;

export const SAFE_LINK_PREFIX = "https://";

// Code spans and links are read first, as whole pieces: nothing inside a code span is markup,
// and a link's address keeps its asterisks. Strong and emphasis are then found around them,
// strong first, each level on its own, so that either can hold the other.
const CODE = /`([^`]+)`/y;
const LINK = /\[([^\]]+)\]\((https:\/\/[^\s)]+)\)/y;
const STAR = "*";

/** One character of plain text, or a part already read. */
type Piece = string | Inline;

function readPieces(text: string): Piece[] {
  const pieces: Piece[] = [];
  let at = 0;
  while (at < text.length) {
    CODE.lastIndex = at;
    LINK.lastIndex = at;
    const code = CODE.exec(text);
    const link = code ? null : LINK.exec(text);
    // The label is read with the same patterns, so the end is taken from the match itself.
    if (code) {
      pieces.push({ kind: "code", text: code[1]! });
      at += code[0].length;
    } else if (link) {
      pieces.push({ kind: "link", href: link[2]!, children: parseInline(link[1]!) });
      at += link[0].length;
    } else {
      pieces.push(text[at]!);
      at += 1;
    }
  }
  return pieces;
}

/** "**" and the nearest "**" after at least one piece enclose a strong part. */
function readStrong(pieces: Piece[]): Piece[] {
  const starPair = (at: number) => pieces[at] === STAR && pieces[at + 1] === STAR;
  const read: Piece[] = [];
  let at = 0;
  while (at < pieces.length) {
    let close = -1;
    if (starPair(at)) {
      for (let next = at + 3; next + 1 < pieces.length; next += 1) {
        if (starPair(next)) {
          close = next;
          break;
        }
      }
    }
    if (close === -1) {
      read.push(pieces[at]!);
      at += 1;
      continue;
    }
    read.push({ kind: "strong", children: readEmphasis(pieces.slice(at + 2, close)) });
    at = close + 2;
  }
  return read;
}

/** A "*" not preceded by another and the next "*", with something between, enclose emphasis. */
function readEmphasis(pieces: Piece[]): Inline[] {
  const read: Piece[] = [];
  let at = 0;
  while (at < pieces.length) {
    let close = -1;
    if (pieces[at] === STAR && pieces[at - 1] !== STAR) {
      close = pieces.indexOf(STAR, at + 1);
      if (close === at + 1) close = -1;
    }
    if (close === -1) {
      read.push(pieces[at]!);
      at += 1;
      continue;
    }
    read.push({ kind: "em", children: joinText(pieces.slice(at + 1, close)) });
    at = close + 1;
  }
  return joinText(read);
}

function joinText(pieces: Piece[]): Inline[] {
  const parts: Inline[] = [];
  for (const piece of pieces) {
    const last = parts.at(-1);
    if (typeof piece !== "string") parts.push(piece);
    else if (last?.kind === "text") last.text += piece;
    else parts.push({ kind: "text", text: piece });
  }
  return parts;
}

export function parseInline(text: string): Inline[] {
  return readEmphasis(readStrong(readPieces(text)));
}

export function parseMarkdown(source: string): Block[] {
  const blocks: Block[] = [];
  let paragraph: string[] = [];
  let list = null as { kind: "ul" | "ol"; items: Inline[][] } | null;

  const endParagraph = () => {
    if (paragraph.length > 0) blocks.push({ kind: "p", inline: parseInline(paragraph.join(" ")) });
    paragraph = [];
  };
  const endList = () => {
    if (list) blocks.push(list);
    list = null;
  };

  const lines = source.replace(/\r\n?/g, "\n").split("\n").map((line) => line.trimEnd());
  for (const line of lines) {
    if (line === "") {
      endParagraph();
      endList();
      continue;
    }
    const heading = HEADING.exec(line);
    if (heading) {
      endParagraph();
      endList();
      blocks.push({ kind: HEADING_KINDS[heading[1]!.length - 1]!, inline: parseInline(heading[2]!) });
      continue;
    }
    const bullet = BULLET.exec(line);
    const numbered = bullet ? null : NUMBERED.exec(line);
    const item = bullet ?? numbered;
    if (item) {
      endParagraph();
      const kind = bullet ? "ul" : "ol";
      if (list && list.kind !== kind) endList();
      list = list ?? { kind, items: [] };
      list.items.push(parseInline(item[1]!));
      continue;
    }
    endList();
    paragraph.push(line.trim());
  }
  endParagraph();
  endList();
  return blocks;
}

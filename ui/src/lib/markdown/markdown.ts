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

// The inline forms in the order they win when two start at the same place.
const INLINE_FORMS: { kind: "code" | "link" | "strong" | "em"; pattern: RegExp }[] = [
  { kind: "code", pattern: /`([^`]+)`/g },
  { kind: "link", pattern: /\[([^\]]+)\]\((https:\/\/[^\s)]+)\)/g },
  { kind: "strong", pattern: /\*\*(.+?)\*\*/g },
  { kind: "em", pattern: /(?<!\*)\*([^*]+)\*/g },
];

export function parseInline(text: string): Inline[] {
  const parts: Inline[] = [];
  let rest = text;
  while (rest !== "") {
    let best: { kind: (typeof INLINE_FORMS)[number]["kind"]; match: RegExpExecArray } | null = null;
    for (const form of INLINE_FORMS) {
      form.pattern.lastIndex = 0;
      const match = form.pattern.exec(rest);
      if (match && (best === null || match.index < best.match.index)) best = { kind: form.kind, match };
    }
    if (best === null) {
      parts.push({ kind: "text", text: rest });
      break;
    }
    const { kind, match } = best;
    if (match.index > 0) parts.push({ kind: "text", text: rest.slice(0, match.index) });
    const inner = match[1]!;
    if (kind === "code") parts.push({ kind: "code", text: inner });
    else if (kind === "link") parts.push({ kind: "link", href: match[2]!, children: parseInline(inner) });
    else parts.push({ kind, children: parseInline(inner) });
    rest = rest.slice(match.index + match[0].length);
  }
  return parts;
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

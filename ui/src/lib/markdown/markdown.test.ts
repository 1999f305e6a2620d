import { afterEach, describe, expect, it, vi } from "vitest";
import { freshPage, leavePage } from "../../test/freshPage";
import { parseMarkdown } from "./markdown";

afterEach(leavePage);

// The rendered page as a compact outline: block tags with their inner HTML.
async function render(source: string): Promise<string> {
  const page = await freshPage({ open_url: () => null });
  const { default: MarkdownView } = await import("./MarkdownView.svelte");
  const { container } = page.lib.render(MarkdownView, { source });
  const root = container.querySelector(".markdown")!;
  return root.innerHTML.replace(/<!---->/g, "");
}

describe("parseMarkdown's blocks", () => {
  it.each([
    { label: "one # and a word is an h2", source: "# Terms", kinds: ["h2"] },
    { label: "### is an h4", source: "### Small", kinds: ["h4"] },
    { label: "four # are paragraph text", source: "#### Four", kinds: ["p"] },
    { label: "# without a space is paragraph text", source: "#tag", kinds: ["p"] },
    { label: "1) and 2) make one numbered list", source: "1) one\n2) two", kinds: ["ol"] },
    { label: "a - item after a numbered item starts a bullet list", source: "1. one\n- two", kinds: ["ol", "ul"] },
    { label: "a blank line between two items makes two lists", source: "- a\n\n- b", kinds: ["ul", "ul"] },
    { label: "** directly before a word is not an item", source: "**bold** start", kinds: ["p"] },
    { label: "a line after a list ends it", source: "- a\nafter", kinds: ["ul", "p"] },
    { label: "a heading ends the paragraph above it", source: "text\n## Head", kinds: ["p", "h3"] },
    { label: "CR and CRLF line ends split lines", source: "# A\r\nb\rc", kinds: ["h2", "p"] },
  ])("$label", ({ source, kinds }) => {
    expect(parseMarkdown(source).map((block) => block.kind)).toEqual(kinds);
  });

  it("joins the lines of a paragraph with single spaces, trimmed", () => {
    expect(parseMarkdown("  one  \ntwo\n   three")).toEqual([
      { kind: "p", inline: [{ kind: "text", text: "one two three" }] },
    ]);
  });

  it("keeps the items of a list apart, indented items included", () => {
    const [list] = parseMarkdown("- a\n  * b\n- c");
    expect(list).toMatchObject({ kind: "ul", items: [[{ text: "a" }], [{ text: "b" }], [{ text: "c" }]] });
  });
});

describe("MarkdownView", () => {
  it.each([
    {
      label: "an HTML tag is shown as text, never interpreted",
      source: '<img src=x onerror="alert(1)"><script>alert(2)</script>',
      html: "<p>&lt;img src=x onerror=\"alert(1)\"&gt;&lt;script&gt;alert(2)&lt;/script&gt;</p>",
    },
    {
      label: "a link that is not https stays text",
      source: "[home](http://vorn.gg) [run](javascript:alert(1)) [mail](mailto:a@b.c)",
      html: "<p>[home](http://vorn.gg) [run](javascript:alert(1)) [mail](mailto:a@b.c)</p>",
    },
    {
      label: "an https link keeps its address in a data attribute and targets #",
      source: "See [the terms](https://vorn.gg/terms).",
      html: '<p>See <a href="#" data-href="https://vorn.gg/terms">the terms</a>.</p>',
    },
    {
      label: "an address with a space is no link",
      source: "[x](https://vorn.gg/a b)",
      html: "<p>[x](https://vorn.gg/a b)</p>",
    },
    {
      label: "markup inside a link label cannot smuggle attributes",
      source: '[<b onclick="x">hi</b>](https://vorn.gg/")',
      html: '<p><a href="#" data-href="https://vorn.gg/&quot;">&lt;b onclick="x"&gt;hi&lt;/b&gt;</a></p>',
    },
    {
      label: "code, strong and emphasis",
      source: "Use `a*b*c` with **care** and *calm*",
      html: "<p>Use <code>a*b*c</code> with <strong>care</strong> and <em>calm</em></p>",
    },
    {
      label: "headings and items carry inline forms too",
      source: "# **Big** news\n1. see `x`",
      html: "<h2><strong>Big</strong> news</h2><ol><li>see <code>x</code></li></ol>",
    },
  ])("$label", async ({ source, html }) => {
    expect(await render(source)).toBe(html);
  });

  it.each([
    { label: "strong inside emphasis", source: "*a **b** c*", html: "<p><em>a <strong>b</strong> c</em></p>" },
    { label: "emphasis inside strong", source: "**a *b* c**", html: "<p><strong>a <em>b</em> c</strong></p>" },
    { label: "strong closing with its emphasis", source: "*a **b***", html: "<p><em>a <strong>b</strong></em></p>" },
    {
      label: "a code span inside emphasis stays literal",
      source: "*see `a*b` now*",
      html: "<p><em>see <code>a*b</code> now</em></p>",
    },
    {
      label: "a link inside strong keeps the asterisks of its address",
      source: "**[x](https://vorn.gg/*a*)**",
      html: '<p><strong><a href="#" data-href="https://vorn.gg/*a*">x</a></strong></p>',
    },
    {
      label: "a link label holds strong",
      source: "[**x**](https://vorn.gg)",
      html: '<p><a href="#" data-href="https://vorn.gg"><strong>x</strong></a></p>',
    },
    { label: "crossed markers leave well-formed parts", source: "*a **b* c**", html: "<p>*a <strong>b* c</strong></p>" },
    { label: "a lone asterisk is text", source: "2 * 3", html: "<p>2 * 3</p>" },
  ])("nests $label", async ({ source, html }) => {
    expect(await render(source)).toBe(html);
  });

  it("opens an https link through the launcher and never follows it in the page", async () => {
    const page = await freshPage({ open_url: () => null });
    const { default: MarkdownView } = await import("./MarkdownView.svelte");
    page.lib.render(MarkdownView, { source: "[site](https://vorn.gg/x)" });
    const link = page.lib.screen.getByText("site");
    const notPrevented = await page.lib.fireEvent.click(link);
    expect(notPrevented).toBe(false);
    await vi.waitFor(() =>
      expect(page.fake.calls).toEqual([{ cmd: "open_url", args: { url: "https://vorn.gg/x" } }]),
    );
  });
});

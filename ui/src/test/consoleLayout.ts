import { onTestFinished } from "vitest";

// jsdom lays nothing out: for one test, the console's scroller gets a view of 300 px, each row one
// line of its 12 px text at a line height of 1.45 (jsdom has no resize observer to tell the console
// a row's height, so a row keeps the console's estimate, as a one-line row does in a browser), and
// the list's height from what the console sizes it to. Its scroll events come only when a test
// fires them, as a browser's come after the move that caused them. Every read of a row's layout is
// counted: in a browser each lays out the page at once.
export const ROW_PX = 12 * 1.45;
export const VIEW_PX = 300;
const VIEW_WIDTH_PX = 800;

/** The list inside the console's scroller, whose height the console sets to its rows'. */
export function sizedList(scroller: Element): HTMLElement | null {
  return scroller.querySelector<HTMLElement>(":scope > [style*='height']");
}

export function laidOutConsole() {
  const isList = (element: Element) => element.getAttribute("data-testid") === "console-lines";
  const isRow = (element: Element) => element.hasAttribute("data-index");
  let below = 0;
  const listHeight = (list: Element) => {
    const drawn = parseFloat(sizedList(list)?.style.height || "0");
    return Math.max(VIEW_PX, drawn + below);
  };
  const tops = new WeakMap<Element, number>();
  let rowReads = 0;
  let viewReads = 0;
  const boundingRect = HTMLElement.prototype.getBoundingClientRect;
  const stubs: Record<string, PropertyDescriptor> = {
    offsetHeight: {
      get(this: HTMLElement) {
        if (isRow(this)) rowReads += 1;
        return isRow(this) ? ROW_PX : isList(this) ? VIEW_PX : 0;
      },
    },
    getBoundingClientRect: {
      value(this: HTMLElement) {
        if (isRow(this)) rowReads += 1;
        return boundingRect.call(this);
      },
    },
    clientHeight: {
      get(this: HTMLElement) {
        if (isList(this)) viewReads += 1;
        return isList(this) ? VIEW_PX : 0;
      },
    },
    clientWidth: {
      get(this: HTMLElement) {
        return isList(this) ? VIEW_WIDTH_PX : 0;
      },
    },
    scrollHeight: {
      get(this: HTMLElement) {
        return isList(this) ? listHeight(this) : 0;
      },
    },
    scrollTop: {
      get(this: HTMLElement) {
        return tops.get(this) ?? 0;
      },
      set(this: HTMLElement, value: number) {
        if (isList(this)) tops.set(this, Math.max(0, Math.min(value, listHeight(this) - VIEW_PX)));
      },
    },
    scrollTo: {
      value(this: HTMLElement, to: { top?: number }) {
        if (to.top !== undefined) this.scrollTop = to.top;
      },
    },
  };
  const prototype = HTMLElement.prototype as unknown as Record<string, unknown>;
  const saved = Object.keys(stubs).map((name) => [name, Object.getOwnPropertyDescriptor(prototype, name)] as const);
  for (const [name, stub] of Object.entries(stubs)) Object.defineProperty(prototype, name, { ...stub, configurable: true });
  onTestFinished(() => {
    for (const [name, descriptor] of saved) {
      if (descriptor) Object.defineProperty(prototype, name, descriptor);
      else delete prototype[name];
    }
  });
  return {
    end: (list: HTMLElement) => listHeight(list) - VIEW_PX,
    /** Rows laid out below the list's drawn height, which the page has not heard of yet. */
    growBelow: (px: number) => {
      below = px;
    },
    /** How often the layout of a row was asked for. */
    rowLayoutReads: () => rowReads,
    /** How often the height of the scroller's view was asked for. */
    viewLayoutReads: () => viewReads,
  };
}

// The window's height shared between a screen whose own buttons are the way on (the sign-in form,
// the Microsoft gate) and the toast stack at the window's foot. A kept notice must not hide those
// buttons, nor should the user have to close the notice, and with it its advice, to reach them.
// So the screen names how far down the window its content reaches (--screen-room); the stack keeps
// below that and scrolls within what is left, and the screen lays its content out above the room
// the stack takes (--toast-room, set by the stack itself).

const SCREEN_ROOM = "--screen-room";

// Space kept between the screen's content and the stack.
const GAP_PX = 12;

// The screen that named its room last: a screen going away clears only its own.
let holder: HTMLElement | null = null;

/** A Svelte action for the content of a screen, placed directly in the screen's scrolling box. */
export function keepClearOfToasts(content: HTMLElement): { destroy: () => void } {
  const root = document.documentElement.style;
  const measure = () => {
    const box = content.parentElement;
    if (!box) return;
    const reach = box.getBoundingClientRect().top + parseFloat(getComputedStyle(box).paddingTop || "0");
    holder = content;
    root.setProperty(SCREEN_ROOM, `${Math.ceil(reach + content.offsetHeight + GAP_PX)}px`);
  };
  measure();
  const observer = typeof ResizeObserver === "undefined" ? null : new ResizeObserver(measure);
  observer?.observe(content);
  window.addEventListener("resize", measure);
  return {
    destroy() {
      observer?.disconnect();
      window.removeEventListener("resize", measure);
      if (holder !== content) return;
      holder = null;
      root.removeProperty(SCREEN_ROOM);
    },
  };
}

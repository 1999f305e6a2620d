import { cleanup, render, screen } from "@testing-library/svelte";
import { afterEach, describe, expect, it } from "vitest";
import IconButton from "./IconButton.svelte";

afterEach(cleanup);

describe("IconButton", () => {
  it.each([
    { badge: 0, shown: null },
    { badge: 1, shown: "1" },
    { badge: 9, shown: "9" },
    { badge: 10, shown: "9+" },
    { badge: 240, shown: "9+" },
  ])("shows a badge of $badge as $shown, hidden from assistive technology", ({ badge, shown }) => {
    render(IconButton, { icon: "bell", label: "Notifications", badge });
    const button = screen.getByRole("button", { name: "Notifications" });
    const pill = button.querySelector("[aria-hidden='true']:not(svg)");
    expect(pill?.textContent?.trim() ?? null).toBe(shown);
  });

  it("is named and titled by its label and passes further attributes on, so it can be disabled", () => {
    render(IconButton, { icon: "chevron-left", label: "Back", disabled: true });
    const button = screen.getByRole("button", { name: "Back" }) as HTMLButtonElement;
    expect(button.title).toBe("Back");
    expect(button.disabled).toBe(true);
  });
});

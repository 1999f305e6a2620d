import { cleanup, fireEvent, render, screen } from "@testing-library/svelte";
import type { Component } from "svelte";
import { afterEach, describe, expect, it, vi } from "vitest";
import ScreenFixture from "../../test/ScreenFixture.svelte";
import { lazyScreen } from "../lazyScreen";
import LazyScreen from "./LazyScreen.svelte";

afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

type Fetched = { default: Component };

function deferredFetch() {
  const answers: Array<{ resolve: (module: Fetched) => void; reject: (failure: unknown) => void }> = [];
  const fetch = vi.fn(
    () => new Promise<Fetched>((resolve, reject) => answers.push({ resolve, reject })),
  );
  return { fetch, answers };
}

const fixture: Fetched = { default: ScreenFixture as unknown as Component };
const shown = () => screen.queryByRole("heading", { name: "Fixture screen" });

describe("LazyScreen", () => {
  it.each([
    { label: "a page waits under a spinner", overlay: false, busy: 1 },
    { label: "an overlay shows nothing", overlay: true, busy: 0 },
  ])("fetches a screen once however often it is shown; while it loads $label", async ({ overlay, busy }) => {
    const { fetch, answers } = deferredFetch();
    const loader = lazyScreen(fetch);

    render(LazyScreen, { screen: loader, overlay });
    // A second view of the same screen before the first fetch is back shares that fetch.
    render(LazyScreen, { screen: loader, overlay });
    expect(document.querySelectorAll("[aria-busy='true']")).toHaveLength(2 * busy);
    expect(shown()).toBeNull();

    answers[0]!.resolve(fixture);
    await vi.waitFor(() => expect(screen.getAllByRole("heading", { name: "Fixture screen" })).toHaveLength(2));

    // Shown again: drawn in the same update, with no wait in between.
    cleanup();
    render(LazyScreen, { screen: loader, overlay });
    expect(shown()).not.toBeNull();
    expect(document.querySelector("[aria-busy='true']")).toBeNull();
    expect(fetch).toHaveBeenCalledOnce();
  });

  it("offers a retry after a failed fetch and fetches again, also on the next visit", async () => {
    const errors = vi.spyOn(console, "error").mockImplementation(() => {});
    const { fetch, answers } = deferredFetch();
    const loader = lazyScreen(fetch);

    render(LazyScreen, { screen: loader });
    answers[0]!.reject(new Error("chunk missing"));
    await screen.findByText("This page could not be loaded");
    expect(errors).toHaveBeenCalled();

    await fireEvent.click(screen.getByRole("button", { name: "Retry" }));
    expect(fetch).toHaveBeenCalledTimes(2);
    answers[1]!.reject(new Error("still missing"));
    await vi.waitFor(() => expect(screen.getByRole("button", { name: "Retry" })).toBeTruthy());

    // Leaving the screen and coming back tries once more, without the user asking.
    cleanup();
    render(LazyScreen, { screen: loader });
    expect(fetch).toHaveBeenCalledTimes(3);
    answers[2]!.resolve(fixture);
    await vi.waitFor(() => expect(shown()).not.toBeNull());
    expect(screen.queryByText("This page could not be loaded")).toBeNull();
  });
});

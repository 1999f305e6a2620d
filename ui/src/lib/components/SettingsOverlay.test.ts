import { cleanup, fireEvent, render, screen, within } from "@testing-library/svelte";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { modalStore, router } from "../stores";
import SettingsOverlay from "./SettingsOverlay.svelte";
import Spinner from "./Spinner.svelte";

beforeEach(() => router.go("home"));
afterEach(() => {
  cleanup();
  while (modalStore.openCount > 0) modalStore.closeTop();
});

function open(section: string | null = null) {
  router.go("settings", section);
  return render(SettingsOverlay);
}

const heading = () => screen.getByRole("heading", { level: 2 }).textContent;
const listed = () =>
  within(screen.getByRole("complementary"))
    .queryAllByRole("button")
    .map((button) => button.textContent?.trim());

describe("SettingsOverlay", () => {
  it.each([
    { label: "the section named by the parameter", param: "about", shown: "About" },
    { label: "the account section without a parameter", param: null, shown: "Account" },
    { label: "the account section for an unknown key", param: "nonsense", shown: "Account" },
    { label: "the account section for security while not signed in", param: "security", shown: "Account" },
  ])("shows $label", ({ param, shown }) => {
    open(param);
    expect(heading()).toBe(shown);
  });

  it("lists the sections for a user without an account, security left out", () => {
    open();
    expect(listed()).toEqual(["Vorn account", "Minecraft accounts", "General", "Launcher", "Privacy", "About"]);
  });

  it("narrows the list by the trimmed filter, ignoring case, and keeps the current section shown", async () => {
    open("about");
    const filter = screen.getByRole("textbox", { name: "Search settings…" });
    await fireEvent.input(filter, { target: { value: "  GEN " } });
    expect(listed()).toEqual(["General"]);
    await fireEvent.input(filter, { target: { value: "xyz" } });
    expect(listed()).toEqual([]);
    expect(heading()).toBe("About");
  });

  it("goes to a section through the router, so each change is a history step", async () => {
    open();
    await fireEvent.click(screen.getByRole("button", { name: "General" }));
    expect(router.param).toBe("general");
    expect(heading()).toBe("General Settings");
    router.back();
    expect(router.view).toBe("settings");
    expect(router.param).toBeNull();
  });

  it("closes on Escape, but leaves the key to an open dialog", async () => {
    open("about");
    void modalStore.open(Spinner);
    await fireEvent.keyDown(document.body, { key: "Escape" });
    expect(router.view).toBe("settings");

    modalStore.closeTop();
    await fireEvent.keyDown(document.body, { key: "Escape" });
    expect(router.view).toBe("home");
  });

  it("closes on a click on the darkened area, never on a click inside the panel", async () => {
    open("about");
    await fireEvent.click(screen.getByRole("dialog", { name: "Settings" }));
    await fireEvent.click(screen.getByRole("heading", { level: 2 }));
    expect(router.view).toBe("settings");
    const [backdrop] = screen.getAllByRole("button", { name: "Close" });
    expect(backdrop!.tabIndex).toBe(-1);
    await fireEvent.click(backdrop!);
    expect(router.view).toBe("home");
  });
});

describe("AboutSection's licence list", () => {
  const packages = () =>
    screen
      .getAllByRole("row")
      .slice(1)
      .map((row) => row.querySelector("td")?.textContent?.replace(/^\S+: /, ""));

  it.each([
    { label: "any case of the name", filter: "INTER", expected: ["@fontsource-variable/inter"] },
    { label: "nothing when a trailing blank is not in the name", filter: "svelte ", expected: [] },
    { label: "everything when empty", filter: "", expected: expect.arrayContaining(["svelte", "openssl", "curl"]) },
  ])("filters by the untrimmed text: $label", async ({ filter, expected }) => {
    open("about");
    await fireEvent.input(screen.getByRole("textbox", { name: "Filter packages…" }), { target: { value: filter } });
    expect(packages()).toEqual(expected);
  });
});

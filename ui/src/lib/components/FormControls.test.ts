import { cleanup, fireEvent, render, screen } from "@testing-library/svelte";
import { afterEach, describe, expect, it, vi } from "vitest";
import { textSnippet } from "../../test/snippets";
import { iconPaths } from "../icons";
import Button from "./Button.svelte";
import EmptyState from "./EmptyState.svelte";
import ProgressBar from "./ProgressBar.svelte";
import SelectField from "./SelectField.svelte";
import TextField from "./TextField.svelte";
import ToggleSwitch from "./ToggleSwitch.svelte";

afterEach(cleanup);

describe("Button", () => {
  it("is enabled and clickable when neither loading nor disabled", async () => {
    const onclick = vi.fn();
    render(Button, { onclick, children: textSnippet("Save") });
    const button = screen.getByRole("button", { name: "Save" });
    expect(button.hasAttribute("disabled")).toBe(false);
    expect(button.getAttribute("type")).toBe("button");
    await fireEvent.click(button);
    expect(onclick).toHaveBeenCalledOnce();
  });

  it("while loading shows a spinner instead of its icon, is busy and ignores clicks", async () => {
    const onclick = vi.fn();
    const { container } = render(Button, { onclick, loading: true, icon: "play", children: textSnippet("Play") });
    const button = screen.getByRole("button", { name: /Play/ });
    expect(button.hasAttribute("disabled")).toBe(true);
    expect(button.getAttribute("aria-busy")).toBe("true");
    expect(screen.getByRole("status", { name: "Loading" })).toBeTruthy();
    const paths = [...container.querySelectorAll("svg[aria-hidden] path")].map((p) => p.getAttribute("d"));
    expect(paths).not.toContain(iconPaths("play")[0]);
    await fireEvent.click(button);
    expect(onclick).not.toHaveBeenCalled();
  });

  it("when disabled keeps its icon but ignores clicks", async () => {
    const onclick = vi.fn();
    const { container } = render(Button, { onclick, disabled: true, icon: "trash", children: textSnippet("Remove") });
    const button = screen.getByRole("button", { name: "Remove" });
    expect(button.hasAttribute("disabled")).toBe(true);
    expect(button.hasAttribute("aria-busy")).toBe(false);
    expect(container.querySelector("svg path")!.getAttribute("d")).toBe(iconPaths("trash")[0]);
    await fireEvent.click(button);
    expect(onclick).not.toHaveBeenCalled();
  });

  it("passes further attributes to the element and sizes its icon by the button size", () => {
    const { container } = render(Button, {
      icon: "plus",
      iconRight: "chevron-down",
      size: "lg",
      type: "submit",
      "aria-label": "Add",
    });
    const button = screen.getByRole("button", { name: "Add" });
    expect(button.getAttribute("type")).toBe("submit");
    const sizes = [...container.querySelectorAll("svg")].map((svg) => svg.getAttribute("width"));
    expect(sizes).toEqual(["20", "16"]);
  });
});

describe("TextField", () => {
  it("shows the error instead of the hint and marks the input invalid", () => {
    render(TextField, { label: "E-mail", hint: "We never share it", error: "Enter a valid e-mail" });
    const input = screen.getByLabelText("E-mail");
    expect(screen.queryByText("We never share it")).toBeNull();
    expect(input.getAttribute("aria-invalid")).toBe("true");
    const note = document.getElementById(input.getAttribute("aria-describedby")!);
    expect(note?.textContent).toBe("Enter a valid e-mail");
    expect(input.id).toMatch(/^f[0-9a-z]{7}$/);
    expect(input.getAttribute("aria-describedby")).toBe(`${input.id}-d`);
    expect(input.getAttribute("spellcheck")).toBe("false");
  });

  it("shows the hint when there is no error", () => {
    render(TextField, { label: "Name", hint: "3 to 16 characters" });
    const input = screen.getByLabelText("Name");
    expect(input.hasAttribute("aria-invalid")).toBe(false);
    expect(screen.getByText("3 to 16 characters").id).toBe(`${input.id}-d`);
  });

  it("reveals a password and hides it again, keeping the value", async () => {
    render(TextField, { label: "Password", type: "password", revealable: true, value: "hunter2" });
    const input = screen.getByLabelText("Password") as HTMLInputElement;
    expect(input.type).toBe("password");
    await fireEvent.click(screen.getByRole("button", { name: "Show" }));
    expect(input.type).toBe("text");
    expect(input.value).toBe("hunter2");
    await fireEvent.click(screen.getByRole("button", { name: "Hide" }));
    expect(input.type).toBe("password");
    expect(input.value).toBe("hunter2");
  });
});

describe("SelectField", () => {
  it("hands the chosen option's value to onchange as it was given", async () => {
    const onchange = vi.fn();
    render(SelectField, {
      label: "Memory",
      value: 2048,
      options: [
        { value: 2048, label: "2 GB" },
        { value: 4096, label: "4 GB" },
      ],
      onchange,
    });
    const select = screen.getByLabelText("Memory") as HTMLSelectElement;
    expect(select.id).toMatch(/^s[0-9a-z]{7}$/);
    expect(select.selectedIndex).toBe(0);
    select.selectedIndex = 1;
    await fireEvent.change(select);
    expect(onchange).toHaveBeenCalledWith(4096);
  });

  it("follows a value set from outside and keeps the hint under the list", async () => {
    const options = [
      { value: "stable", label: "Stable" },
      { value: "beta", label: "Beta" },
    ];
    const { rerender } = render(SelectField, { label: "Channel", value: "stable", options, hint: "Beta builds update more often" });
    const select = screen.getByLabelText("Channel") as HTMLSelectElement;
    expect(select.getAttribute("aria-describedby")).toBe(`${select.id}-d`);
    expect(screen.getByText("Beta builds update more often").id).toBe(`${select.id}-d`);
    await rerender({ value: "beta" });
    expect(select.selectedIndex).toBe(1);
  });
});

describe("ToggleSwitch", () => {
  it("flips and reports the new value on click", async () => {
    const onchange = vi.fn();
    render(ToggleSwitch, { label: "Start minimised", onchange });
    const toggle = screen.getByRole("switch", { name: "Start minimised" });
    expect(toggle.getAttribute("aria-checked")).toBe("false");
    await fireEvent.click(toggle);
    expect(toggle.getAttribute("aria-checked")).toBe("true");
    expect(onchange).toHaveBeenCalledWith(true);
  });

  it("does not change or call anything when disabled", async () => {
    const onchange = vi.fn();
    render(ToggleSwitch, { label: "Sync", checked: true, disabled: true, onchange });
    const toggle = screen.getByRole("switch", { name: "Sync" });
    await fireEvent.click(toggle);
    expect(toggle.getAttribute("aria-checked")).toBe("true");
    expect(onchange).not.toHaveBeenCalled();
  });
});

describe("ProgressBar", () => {
  it.each([
    { value: 1.7, now: "100", width: "100%" },
    { value: -0.2, now: "0", width: "0%" },
    { value: 0.426, now: "43", width: "42.6%" },
  ])("clamps $value to the bar", ({ value, now, width }) => {
    const { container } = render(ProgressBar, { value });
    const bar = screen.getByRole("progressbar", { name: "Progress" });
    expect(bar.getAttribute("aria-valuenow")).toBe(now);
    expect(bar.getAttribute("aria-valuemin")).toBe("0");
    expect(bar.getAttribute("aria-valuemax")).toBe("100");
    expect((container.querySelector("[role=progressbar] > div") as HTMLElement).style.width).toBe(width);
  });

  it("slides without a current value while indeterminate", () => {
    const { container } = render(ProgressBar, { label: "Installing" });
    const bar = screen.getByRole("progressbar", { name: "Installing" });
    expect(bar.hasAttribute("aria-valuenow")).toBe(false);
    const block = container.querySelector("[role=progressbar] > div") as HTMLElement;
    expect(block.style.width).toBe("");
    expect(block.classList).toContain("w-1/3");
  });
});

describe("EmptyState", () => {
  it("shows the title, the body and the action", () => {
    render(EmptyState, { title: "No mods yet", body: "Install one from the catalogue.", children: textSnippet("Browse") });
    expect(screen.getByText("No mods yet")).toBeTruthy();
    expect(screen.getByText("Install one from the catalogue.")).toBeTruthy();
    expect(screen.getByText("Browse")).toBeTruthy();
  });
});

import { afterEach, describe, expect, it } from "vitest";
import { suppressContextMenu } from "./contextMenu";

afterEach(() => {
  document.body.innerHTML = "";
  window.removeEventListener("contextmenu", suppressContextMenu);
});

describe("suppressContextMenu", () => {
  it.each([
    { label: "a plain element", html: `<div id="t">text</div>`, menu: false },
    { label: "a button", html: `<button id="t">go</button>`, menu: false },
    { label: "a checkbox", html: `<input id="t" type="checkbox">`, menu: false },
    { label: "a range slider", html: `<input id="t" type="range">`, menu: false },
    { label: "a text field", html: `<input id="t" type="text">`, menu: true },
    { label: "a field without a type", html: `<input id="t">`, menu: true },
    { label: "a password field", html: `<input id="t" type="password">`, menu: true },
    { label: "a text area", html: `<textarea id="t"></textarea>`, menu: true },
    { label: "text inside an editable element", html: `<div contenteditable="true"><b id="t">x</b></div>`, menu: true },
    { label: "an element marked not editable", html: `<div contenteditable="false" id="t">x</div>`, menu: false },
  ])("over $label: browser menu $menu", ({ html, menu }) => {
    document.body.innerHTML = html;
    window.addEventListener("contextmenu", suppressContextMenu);
    const event = new MouseEvent("contextmenu", { bubbles: true, cancelable: true });
    document.getElementById("t")!.dispatchEvent(event);
    expect(!event.defaultPrevented).toBe(menu);
  });
});

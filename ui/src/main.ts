import { mount } from "svelte";
import "./app.css";
import App from "./App.svelte";
import { suppressContextMenu } from "./lib/contextMenu";

const target = document.getElementById("app");
if (!target) throw new Error("index.html has no #app element to mount the page into");

// The end-to-end rig marks the page before it loads; only then is its handle loaded at all.
if (window.__VORN_RIG__ === true) void import("./rigHandle");

// Before the page mounts, so not even the loading view offers the browser's menu.
window.addEventListener("contextmenu", suppressContextMenu);

export default mount(App, { target });

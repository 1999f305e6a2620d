import { mount } from "svelte";
import "./app.css";
import App from "./App.svelte";

const target = document.getElementById("app");
if (!target) throw new Error("index.html has no #app element to mount the page into");

// The end-to-end rig marks the page before it loads; only then is its handle loaded at all.
if (window.__VORN_RIG__ === true) void import("./rigHandle");

export default mount(App, { target });

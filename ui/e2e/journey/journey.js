// A new player's whole journey through the page, by clicks and typing alone: first start, sign-in,
// a Minecraft account, a profile, install and play, the console, stopping, a crash report, a mod
// in and out, friends and an invite, a cosmetic, the news, moving the data folder and signing out.
//
// It runs inside the page and only finds things: every click, every key and every screenshot is
// done by its runner, which it asks by POSTing to its own origin and which answers once done. The
// window runner clicks through the X server into the real launcher, the browser runner through
// Chromium; both walk this one script, so the two cannot drift apart.
//
// The runner also keeps which step comes next: when the launcher restarts (after the data folder
// moved) the page loads afresh and this script carries on where it stopped.
(() => {
  "use strict";

  const ENDPOINT = "/__journey";
  // Generous: a software-rendered web view on a busy machine.
  const PATIENCE_MS = 60_000;
  // The mock presence sends its invite on its second tick, some twenty seconds after the sign-in.
  const INVITE_PATIENCE_MS = 90_000;
  const POLL_MS = 100;
  // Polls in a row that must find a target at the same place before it is clicked: content that
  // arrives late moves what is below it.
  const STEADY_POLLS = 4;
  // How long a click may take to show before it is given again (only where clicking twice is
  // harmless, such as a tab).
  const EFFECT_PATIENCE_MS = 5_000;
  const EMAIL = "ada@example.com";
  const PASSWORD = "correct horse";
  const PROFILE = "Journey";
  // The mock game crashes when its profile carries this name.
  const CRASHING_PROFILE = "Crash test";

  async function ask(message) {
    const response = await fetch(ENDPOINT, {
      method: "POST",
      headers: { "Content-Type": "application/json" },
      body: JSON.stringify(message),
    });
    if (!response.ok) throw new Error(`the runner refused ${message.action}: ${response.status}`);
    return response.json();
  }

  const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

  /**
   * The value `probe` gives once it gives one, polling; fails naming `what` after `patience`, and
   * why it was still waiting when `probe` left a word in `hold.why`.
   */
  async function until(what, probe, patience = PATIENCE_MS, hold = {}) {
    const deadline = Date.now() + patience;
    for (;;) {
      const value = probe();
      if (value) return value;
      if (Date.now() > deadline) throw new Error(`waited in vain for ${what}${hold.why ? ` (${hold.why})` : ""}`);
      await sleep(POLL_MS);
    }
  }

  // ------------------------------------------------------------------------------------------
  // Finding things the way a user sees them: by role, by name, by label, by text.

  const squash = (text) => (text ?? "").replace(/\s+/g, " ").trim();

  function shown(element) {
    if (!element.isConnected) return false;
    const box = element.getBoundingClientRect();
    if (box.width === 0 || box.height === 0) return false;
    const style = getComputedStyle(element);
    return style.visibility !== "hidden" && style.display !== "none";
  }

  function nameOf(element) {
    const label = element.getAttribute("aria-label");
    if (label) return squash(label);
    const by = element.getAttribute("aria-labelledby");
    if (by) return squash(by.split(/\s+/).map((id) => document.getElementById(id)?.textContent ?? "").join(" "));
    return squash(element.textContent);
  }

  const named = (name, want) => (want instanceof RegExp ? want.test(name) : name === want);

  const ROLES = {
    button: "button, [role=button]",
    menuitem: "[role=menuitem]",
    tab: "[role=tab]",
    dialog: "[role=dialog], dialog[open]",
    heading: "h1, h2, h3, h4, [role=heading]",
    region: "section[aria-label], section[aria-labelledby], [role=region]",
    aside: "aside",
    menu: "[role=menu]",
  };

  function all(role, name, within = document) {
    return [...within.querySelectorAll(ROLES[role])].filter(
      (element) => shown(element) && (name === undefined || named(nameOf(element), name)),
    );
  }

  const one = (role, name, within = document) => all(role, name, within)[0];
  const last = (role, name, within = document) => all(role, name, within).at(-1);

  /** The form control a visible label names, or one whose aria-label or placeholder is `label`. */
  function field(label, within = document) {
    for (const tag of within.querySelectorAll("label")) {
      if (shown(tag) && named(squash(tag.textContent), label) && tag.control && shown(tag.control)) return tag.control;
    }
    return [...within.querySelectorAll("input, textarea, select")].find(
      (control) =>
        shown(control) &&
        (named(control.getAttribute("aria-label") ?? "", label) || named(control.getAttribute("placeholder") ?? "", label)),
    );
  }

  /** The innermost visible element whose text holds `text`. */
  function text(want, within = document) {
    const matches = (element) => {
      const content = squash(element.textContent);
      return want instanceof RegExp ? want.test(content) : content.includes(want);
    };
    if (!matches(within === document ? document.body : within)) return undefined;
    let found;
    for (const element of (within === document ? document.body : within).querySelectorAll("*")) {
      if (shown(element) && matches(element)) found = element;
    }
    return found;
  }

  const main = () => document.querySelector("#main");
  const openDialog = () => last("dialog");

  // ------------------------------------------------------------------------------------------
  // Acting through the runner.

  let current = { index: -1, name: "" };

  /**
   * Clicks the middle of `element` once it stands still and nothing (a toast, an opening dialog)
   * covers that point.
   */
  async function click(what, find, patience = PATIENCE_MS) {
    let before = "";
    let steadyPolls = 0;
    const hold = {};
    const element = await until(
      what,
      () => {
        const target = find();
        hold.why = !target ? "not there" : !shown(target) ? "not shown" : target.disabled ? "disabled" : undefined;
        if (hold.why) return undefined;
        target.scrollIntoView({ block: "nearest", inline: "nearest" });
        const box = target.getBoundingClientRect();
        const at = JSON.stringify([box.x, box.y, box.width, box.height]);
        steadyPolls = at === before ? steadyPolls + 1 : 0;
        before = at;
        hold.why = "moving";
        if (steadyPolls < STEADY_POLLS) return undefined;
        const hit = document.elementFromPoint(box.x + box.width / 2, box.y + box.height / 2);
        if (hit && (hit === target || target.contains(hit))) return target;
        hold.why = `covered by ${hit?.outerHTML.slice(0, 120)}`;
        return undefined;
      },
      patience,
      hold,
    );
    const box = element.getBoundingClientRect();
    await ask({
      action: "click",
      step: current.name,
      what,
      rect: { x: box.x, y: box.y, width: box.width, height: box.height },
      scale: window.devicePixelRatio,
    });
    return element;
  }

  /** Clicks until `shows` holds, for clicks that do no harm when given twice. */
  async function clickUntil(what, find, shows) {
    const deadline = Date.now() + PATIENCE_MS;
    for (;;) {
      await click(what, find);
      try {
        return await until(`${what} to show`, shows, EFFECT_PATIENCE_MS);
      } catch (error) {
        if (Date.now() > deadline) throw error;
      }
    }
  }

  /** Clicks into the field and types `value` into it, replacing what it held. */
  async function type(what, find, value) {
    const control = await click(what, find);
    await until(`${what} to take the focus`, () => document.activeElement === control);
    control.select?.();
    await ask({ action: "type", step: current.name, what, text: value });
    await until(`${what} to hold what was typed`, () => control.value === value);
  }

  const press = (key) => ask({ action: "key", step: current.name, key });

  async function shot(name) {
    // Let the last change paint before the picture is taken.
    await new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
    await ask({ action: "shot", step: current.name, name });
  }

  const navigate = (view) =>
    click(`the navigation's ${view}`, () => one("button", view, document.querySelector("nav[aria-label='Main navigation']")));

  // The title bar's first dropdown is the main menu.
  async function openSettings(section) {
    await click("the main menu", () => document.querySelector("header [data-dropdown-trigger]"));
    await click("the menu's Settings", () => one("menuitem", "Settings"));
    const settings = await until("the settings", () => one("dialog", "Settings"));
    await click(`the ${section} section`, () => one("button", section, settings));
    return settings;
  }

  async function createProfile(name) {
    await click("New profile", () => one("button", "New profile"));
    const dialog = await until("the profile editor", () => openDialog());
    await type("the profile's name", () => field("Name", dialog), name);
    await click("Create profile", () => one("button", "Create profile", dialog));
    await until("the profile editor to close", () => !dialog.isConnected || !shown(dialog));
    await until(`${name} to be the selected profile`, () => text(name, document.querySelector("footer") ?? document));
  }

  async function signIn() {
    await type("the email", () => field("Email"), EMAIL);
    await type("the password", () => field("Password"), PASSWORD);
    await click("Sign in", () => one("button", "Sign in"));
  }

  const launchButton = () => one("button", /LAUNCH GAME/);

  // ------------------------------------------------------------------------------------------
  // The journey. Each step ends with a screenshot of where it arrived.

  const steps = [
    {
      name: "first-start",
      async run() {
        await until("the sign-in screen", () => one("heading", "Welcome back"));
        await shot("sign-in");
      },
    },
    {
      name: "sign-in",
      async run() {
        await signIn();
        const consent = await until("the privacy prompt", () => one("dialog", "Your privacy choices"));
        await shot("privacy-prompt");
        await click("Reject all", () => one("button", "Reject all", consent));
        await until("the privacy prompt to close", () => !consent.isConnected || !shown(consent));
        // A first start has no Minecraft account yet: the Microsoft gate stands in front.
        await until("the Microsoft gate", () => one("heading", "Sign in with Microsoft"));
        await shot("microsoft-gate");
      },
    },
    {
      name: "minecraft-account",
      async run() {
        await click("Sign in with Microsoft", () => one("button", "Sign in with Microsoft"));
        await until("the launcher's main view", main);
        await until("the new account in the title bar", () =>
          text("AlexisCrafts", document.querySelector("header") ?? document),
        );
        await shot("home");
      },
    },
    {
      name: "profile",
      async run() {
        await createProfile(PROFILE);
        await shot("profile-created");
      },
    },
    {
      name: "install",
      async run() {
        await click("LAUNCH GAME", launchButton);
        // The launch installs the version first; on a quick machine the card may already be gone.
        await until("the install progress or the running game", () =>
          [...document.querySelectorAll("[aria-label='Download progress']")].find(shown) || one("button", "PLAYING"),
        );
        await shot("install");
      },
    },
    {
      name: "play",
      async run() {
        await until("the running game", () => one("button", "PLAYING"));
        await shot("playing");
      },
    },
    {
      name: "console",
      async run() {
        if (!document.querySelector("[aria-label='Game console']")) {
          await click("the main menu", () => document.querySelector("header [data-dropdown-trigger]"));
          await click("the menu's Game console", () => one("menuitem", "Game console"));
        }
        const console = await until("the game console", () => document.querySelector("[aria-label='Game console']"));
        await until("the game's first lines", () => text(/\[mock\] Launching/, console));
        await shot("console");
      },
    },
    {
      name: "stop",
      async run() {
        const console = await until("the game console", () => document.querySelector("[aria-label='Game console']"));
        await click("the console's Stop", () => one("button", "Stop", console));
        await until("the game's end in the console", () => text("Game ended", console));
        await shot("stopped");
        await press("Escape");
        await until("the console to close", () => !document.querySelector("[aria-label='Game console']"));
        await until("the launch button back", launchButton);
      },
    },
    {
      name: "crash-report",
      async run() {
        await createProfile(CRASHING_PROFILE);
        await click("LAUNCH GAME", launchButton);
        const crash = await until("the crash dialog", () => {
          const dialog = openDialog();
          return dialog && text("Vorn Client crashed", dialog) ? dialog : undefined;
        });
        await until("the crash report's file", () => text(/crash-mock-\d+\.txt/, crash));
        await shot("crash-dialog");
        // The report goes to the clipboard as the console's lines do: the web view allows it only
        // while the click still counts as the user's.
        const earlierErrors = new Set(document.querySelectorAll("[data-toast='error']"));
        await click("Copy report", () => one("button", "Copy report", crash));
        const copied = await until("the report's copy to end", () =>
          text("Crash report copied")
            ? "copied"
            : [...document.querySelectorAll("[data-toast='error']")].find((toast) => !earlierErrors.has(toast)),
        );
        if (copied !== "copied") throw new Error(`Copy report failed: ${squash(copied.textContent)}`);
        await click("View log", () => one("button", "View log", crash));
        const console = await until("the game console", () => document.querySelector("[aria-label='Game console']"));
        await until("the crash in the log", () => text(/mock crash/, console));
        await shot("crash-log");
        await press("Escape");
        await until("the console to close", () => !document.querySelector("[aria-label='Game console']"));
      },
    },
    {
      name: "mod-install",
      async run() {
        await navigate("Mods");
        await until("the mod cards", () => document.querySelector("[data-mod-card]"));
        await type("the mod search", () => field("Search mods…"), "zoom");
        await until("the search's one result", () => {
          const cards = [...document.querySelectorAll("[data-mod-card]")].filter(shown);
          return cards.length === 1 && cards[0].getAttribute("data-mod-card") === "zoom";
        });
        await click("the mod's View", () => one("button", "View", document.querySelector("[data-mod-card='zoom']")));
        const dialog = await until("the mod's dialog", () => openDialog());
        const tab = () => one("tab", /^Versions/, dialog);
        await clickUntil("the Versions tab", tab, () => tab()?.getAttribute("aria-selected") === "true");
        const version = () => dialog.querySelector("[data-mod-version='2.0.3']");
        await click("Install of 2.0.3", () => version() && one("button", "Install", version()));
        await until("2.0.3 installed", () => version() && text("Installed", version()));
        await shot("mod-installed");
        await click("the dialog's Close", () => last("button", "Close", dialog));
        await until("the mod's dialog to close", () => !dialog.isConnected || !shown(dialog));
      },
    },
    {
      name: "mod-remove",
      async run() {
        await click("the mods view's tabs", () => document.querySelector("#main [data-dropdown-trigger]"));
        await click("the Installed tab", () => one("menuitem", /^Installed/));
        const row = (id) => document.querySelector(`[data-installed-mod='${id}']`);
        await until("the installed mod", () => row("zoom"));
        await click("Remove of the mod", () => row("zoom") && one("button", "Remove", row("zoom")));
        await until("the mod gone", () => !row("zoom"));
        // The library it brought along goes with it or stays listed (the list follows the search,
        // which still says "zoom"); a library left behind is removed as well.
        await until("an empty profile or the library", () => text("No mods in this profile") || row("vorn-lib"));
        if (row("vorn-lib")) {
          await click("Remove of the library", () => one("button", "Remove", row("vorn-lib")));
          await until("the library gone", () => !row("vorn-lib"));
        }
        await until("the empty profile", () => text("No mods in this profile"));
        await until("no mods counted for the profile", () => text("0 mods"));
        await shot("mods-removed");
      },
    },
    {
      name: "friends",
      async run() {
        await navigate("Launchpad");
        const sidebar = await until("the friends sidebar", () => one("aside", "Friends"));
        await until("the friends connection", () => sidebar.querySelector("[data-connection='online']"));
        await until("a friend", () => sidebar.querySelector("[data-friend='u_101']"));
        await shot("friends");
        await click("the notifications bell", () => one("button", "Notifications"));
        await until("the invite among the notifications", () => text("invited you to play"), INVITE_PATIENCE_MS);
        await shot("invite");
        await press("Escape");
      },
    },
    {
      name: "cosmetic",
      async run() {
        await navigate("Cosmetics");
        const cape = () => [...document.querySelectorAll("button[aria-pressed]")].find((b) => text("Moss Cape", b));
        await until("the Moss Cape", cape);
        await click("the Moss Cape", cape);
        await until("the Moss Cape worn", () => cape()?.getAttribute("aria-pressed") === "true");
        await shot("cosmetic-equipped");
      },
    },
    {
      name: "news",
      async run() {
        await navigate("Launchpad");
        const news = await until("the news", () => one("region", "Latest news"));
        const unread = () => Number(/\((\d+) unread\)/.exec(squash(news.textContent))?.[1] ?? 0);
        await until("unread news", () => unread() > 0);
        const before = unread();
        await click("a news item", () => one("button", /Halloween cosmetics drop/, news));
        await until("the item read", () => unread() === before - 1);
        await shot("news-read");
      },
    },
    {
      name: "data-folder",
      async run(journey) {
        const settings = await openSettings("Launcher");
        await click("Change...", () => one("button", "Change...", settings));
        await type("the new data folder", () => field("New data folder", settings), journey.dataFolder);
        await click("Move data", () => one("button", "Move data", settings));
        // The launcher restarts once the data has moved; the page may go away at any moment now.
        await ask({ action: "done", step: current.index });
        await until("the move's end", () => text("Data moved - restarting the launcher"));
        await shot("data-moved");
        return "restarting";
      },
    },
    {
      name: "sign-out",
      async run() {
        await until("the restarted launcher", () => main() || one("heading", "Welcome back"));
        if (!main()) {
          // A test host keeps the session in memory only, so it comes back signed out.
          await signIn();
          await until("the launcher's main view", main);
        }
        await shot("restarted");
        const settings = await openSettings("Vorn account");
        await click("Sign out", () => one("button", "Sign out", settings));
        await until("the sign-in screen", () => one("heading", "Welcome back"));
        await shot("signed-out");
      },
    },
  ];

  async function walk() {
    const journey = await ask({ action: "hello", steps: steps.map((step) => step.name) });
    for (let index = journey.next; index < steps.length; ++index) {
      current = { index, name: steps[index].name };
      try {
        if ((await steps[index].run(journey)) === "restarting") break;
        await ask({ action: "done", step: index });
      } catch (error) {
        await shot("failed").catch(() => {});
        await ask({ action: "fail", step: current.name, message: String(error?.message ?? error) });
        return;
      }
    }
    if (current.index < steps.length - 1) {
      // The launcher restarts and this page goes with it, maybe before the answer: the page it opens
      // next carries on.
      await ask({ action: "restarting" }).catch(() => {});
      return;
    }
    await ask({ action: "finish" });
  }

  // Only the launcher's own document walks; frames inside it (the ad slot) do not.
  if (window.top !== window) return;
  if (document.readyState === "loading") {
    document.addEventListener("DOMContentLoaded", () => void walk(), { once: true });
  } else {
    void walk();
  }
})();

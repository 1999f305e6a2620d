// The page while a game floods its output, today's console against the new one in one run.
//
//   node bench/page/console_flood.mjs [--scale F | --quick] [--floods abcdef] [--console open,closed]
//                                     [--today REV | --today-dist DIR] [--new REV | --new-dist DIR]
//                                     [--json FILE] [--shots DIR] [--no-clicks] [--profile DIR]
//
// Both sides run against the same test host (build/dev/src/vorn-host, or VORN_HOST) in real mode:
// the service address refuses connections, so the launch plays a build already in place, whose
// program is a stand-in game that floods its output. "today" is the page of commit 3c17e74 (built
// once into a folder of its own under the system's temporary folder), "new" is ui/dist (or the
// page of the commit --new names, built the same way). The host
// embeds one page; this script serves each side's built page itself, with the host's security
// policy and bridge script, and passes the bridge's WebSocket through to the host, so both sides
// reach the same dispatcher the same way.
//
// Floods (each with the console open on launch and closed):
//   a  20,000 short lines at once          b  1,000 lines/s for 60 s
//   c  100 lines/s of 2,000 characters for 30 s   d  200,000 short lines at once
//   e  1,000 lines/s of 200 characters for 30 s   f  5,000 short lines/s for 30 s
// --scale F shortens every flood by F (line counts and durations); --quick is --scale 0.25.
//
// Per run, from the click on LAUNCH GAME until the page shows the game ended:
//   long tasks       PerformanceObserver "longtask" (count, longest) and "long-animation-frame"
//   clicks           Settings (and closing it on its backdrop), Friends and Launchpad in the side
//                    bar, clicked in turn; from the click until its screen is in the DOM, checked on
//                    every animation frame
//   lag              the game's lines carry their write time (ms); each time the row at the bottom
//                    edge of the console's view (what the user reads), the console's last row in
//                    the DOM, or the store's last line changes, how old its line is. "end" is the
//                    last flood line (T1) of the run: how long after it was written it was shown.
//                    The store is read every 10 ms as well as every frame, so that its figure is
//                    when the page took the line in, not when a frame came.
//   frames           animation frames the page drew per second while the game flooded
//   layouts          CDP Performance.getMetrics: layouts and style recalculations per drawn frame,
//                    and layout time per frame, while the game flooded
//   view             the console's distance from the end (highest during the flood, and at the
//                    end), whether its Follow chip shows (first seen after the launch, and at the
//                    end), the row at the view's bottom edge at the end, and the band under it (from
//                    its bottom to the view's; the list's padding is 8 px)
//   heap             CDP Runtime.getHeapUsage: before (after a GC), highest during, after (GC)
//   renderer RSS     VmRSS of the page's renderer process: before, highest during, after
//   DOM              elements in the document and rows in the console, at the end and highest
// --shots DIR keeps a screenshot of each run's page at its end, at both window sizes, after the
// figures are read. --no-clicks leaves the page alone during the flood: what the console costs by
// itself (clicks open and close the settings, which lays the page out too). --profile DIR records a
// CPU profile of the page's main thread from the launch to the end (CDP Profiler, a sample every
// 200 us), keeps it in DIR, and names what the run's time and its long tasks went to: the functions
// with the most samples of their own (a layout a script forces counts to the function that forced
// it), in all the busy samples and in those inside long tasks. Build the pages without minifying
// (`npx vite build --minify false --outDir DIR`) for names that mean something.
import { execFileSync } from "node:child_process";
import { randomBytes } from "node:crypto";
import { existsSync } from "node:fs";
import { lstat, mkdir, mkdtemp, readdir, readFile, rm, symlink, writeFile } from "node:fs/promises";
import http from "node:http";
import net from "node:net";
import { loadavg, tmpdir } from "node:os";
import path from "node:path";
import { CHROMIUM, CHROMIUM_ARGS, chromium, repo, startHost } from "./rig.mjs";

const VIEWPORT = { width: 1280, height: 800 };
// The launcher window's size and its smallest, for --shots.
const SHOT_SIZES = [VIEWPORT, { width: 1024, height: 680 }];
const APP_IDENTIFIER = "com.vornclient.launcher";
const ACCOUNT_UUID = "0b5ee2b1c0b94d5f9a56b1a1c2d3e4f5";
const TOKEN = JSON.stringify({ access_token: "mc-access-token-0123456789", expires_at: 4102444800 });
// The page of today's console: main before the console measured its rows after the frame's layout.
const TODAY_REV = "3c17e74";

const FLOODS = {
  a: { label: "(a) 20,000 lines at once", burst: 20_000 },
  b: { label: "(b) 1,000 lines/s, 60 s", batches: 600, perBatch: 100, width: 0 },
  c: { label: "(c) 100 lines/s of 2,000 chars, 30 s", batches: 300, perBatch: 10, width: 2000 },
  d: { label: "(d) 200,000 lines at once", burst: 200_000 },
  e: { label: "(e) 1,000 lines/s of 200 chars, 30 s", batches: 300, perBatch: 100, width: 200 },
  f: { label: "(f) 5,000 lines/s, 30 s", batches: 300, perBatch: 500, width: 0 },
};
// How long the game stays after its flood, so that a late console and late clicks are seen.
const TAIL_S = { a: 10, b: 5, c: 5, d: 10, e: 5, f: 5 };
// The floods whose lines all carry their write time, and whose speed goals are the steady ones.
const STEADY = ["b", "c", "e", "f"];
const QUICK_SCALE = 0.25;

const GOAL_LONG_TASK_MS = 50;
// The CPU profile's sampling, and how many functions its summary names.
const PROFILE_SAMPLE_US = 200;
const PROFILE_TOP = 8;
const GOAL_CLICK_MS = 100;
const GOAL_LAG_MS = 250;
const GOAL_BURST_END_MS = 500;
// A view this close to the end shows the last row whole: rows of a fractional height leave a
// scroll position a pixel short of the end.
const AT_END_PX = 2;
// "Memory as today": the new side's renderer memory and element count within this of today's.
const GOAL_MEMORY_RATIO = 1.1;
// The renderer's resident memory moves by some megabytes from run to run of the same page.
const GOAL_RSS_SLACK_MB = 10;

const CLICK_TIMEOUT_MS = 20_000;
const CLICK_POLL_MS = 10;
const IDLE_CLICK_ROUNDS = 2;
const SAMPLE_EVERY_MS = 1_000;
// How often the engine's layout counters are read: the flood's bounds fall between two readings.
const METRICS_EVERY_MS = 250;
// Without clicks, how often the run looks whether the game has ended.
const END_POLL_MS = 100;
// After the flood and the tail, the longest the page may take to show the end before the run gives up.
const END_PATIENCE_MS = 180_000;
const SETTLE_MS = 1_000;
const START_SETTLE_MS = 2_000;

function parseArgs(argv) {
  const options = {
    scale: 1,
    floods: Object.keys(FLOODS),
    consoles: ["open", "closed"],
    today: TODAY_REV,
    todayDist: null,
    newDist: path.join(repo, "ui/dist"),
    newRev: null,
    json: null,
    shots: null,
    clicks: true,
    profile: null,
  };
  for (let i = 0; i < argv.length; ++i) {
    const arg = argv[i];
    const value = () => {
      if (i + 1 >= argv.length) usage(`${arg} needs a value`);
      return argv[++i];
    };
    if (arg === "--scale") options.scale = Number(value());
    else if (arg === "--quick") options.scale = QUICK_SCALE;
    else if (arg === "--floods") options.floods = [...value()].filter((f) => f in FLOODS);
    else if (arg === "--console") options.consoles = value().split(",").filter((c) => c === "open" || c === "closed");
    else if (arg === "--today") options.today = value();
    else if (arg === "--today-dist") options.todayDist = path.resolve(value());
    else if (arg === "--new-dist") options.newDist = path.resolve(value());
    else if (arg === "--new") options.newRev = value();
    else if (arg === "--json") options.json = path.resolve(value());
    else if (arg === "--shots") options.shots = path.resolve(value());
    else if (arg === "--no-clicks") options.clicks = false;
    else if (arg === "--profile") options.profile = path.resolve(value());
    else usage(`unknown argument ${arg}`);
  }
  if (!(options.scale > 0) || options.floods.length === 0 || options.consoles.length === 0) usage("nothing to run");
  return options;
}

function usage(why) {
  console.error(`${why}\nusage: node bench/page/console_flood.mjs [--scale F | --quick] [--floods abcdef] ` +
    "[--console open,closed] [--today REV | --today-dist DIR] [--new REV | --new-dist DIR] [--json FILE] [--shots DIR] " +
    "[--no-clicks]");
  process.exit(2);
}

// ---- the two pages ------------------------------------------------------------------------------

function run(command, args, cwd) {
  execFileSync(command, args, { cwd, stdio: ["ignore", "ignore", "inherit"] });
}

// Today's page, built once from the commit's ui/ in a folder of its own (outside the repository, so
// that the repository's ignore rules do not hide its sources from the style sheet's class scan).
async function buildPageOf(rev) {
  const commit = execFileSync("git", ["-C", repo, "rev-parse", `${rev}^{commit}`], { encoding: "utf8" }).trim();
  const folder = path.join(tmpdir(), `vorn-console-bench-ui-${commit.slice(0, 12)}`);
  const dist = path.join(folder, "ui/dist");
  if (existsSync(path.join(dist, "index.html"))) return dist;
  console.error(`[prepare] building the page of ${commit.slice(0, 12)} in ${folder}`);
  await rm(folder, { recursive: true, force: true });
  await mkdir(folder, { recursive: true });
  execFileSync("sh", ["-c", `git -C "$0" archive "$1" ui | tar -x -C "$2"`, repo, commit, folder], {
    stdio: ["ignore", "ignore", "inherit"],
  });
  const ui = path.join(folder, "ui");
  const ownLock = await readFile(path.join(ui, "package-lock.json"), "utf8");
  const repoLock = await readFile(path.join(repo, "ui/package-lock.json"), "utf8").catch(() => "");
  if (ownLock === repoLock && existsSync(path.join(repo, "ui/node_modules"))) {
    await symlink(path.join(repo, "ui/node_modules"), path.join(ui, "node_modules"));
  } else {
    run("npm", ["ci", "--no-audit", "--no-fund", "--loglevel=error"], ui);
  }
  run("npx", ["vite", "build", "--logLevel", "error"], ui);
  return dist;
}

const CONTENT_TYPES = {
  ".html": "text/html; charset=utf-8",
  ".js": "text/javascript",
  ".css": "text/css",
  ".json": "application/json",
  ".svg": "image/svg+xml",
  ".png": "image/png",
  ".webp": "image/webp",
  ".jpg": "image/jpeg",
  ".ico": "image/x-icon",
  ".woff2": "font/woff2",
  ".txt": "text/plain; charset=utf-8",
};

// Serves one side's built page as the host serves its embedded one: the host's security policy
// with a nonce of this response, the host's bridge script ahead of the page's scripts, and the
// bridge's WebSocket passed through byte for byte to the host.
async function startPageServer(dist, hostUrl) {
  const origin = new URL(hostUrl);
  const hostIndex = await fetch(new URL("/index.html", origin));
  const policy = hostIndex.headers.get("content-security-policy") ?? "";
  await hostIndex.arrayBuffer();
  const rigScript = await (await fetch(new URL("/__vorn_rig.js", origin))).text();
  const index = await readFile(path.join(dist, "index.html"), "utf8");

  const server = http.createServer(async (request, response) => {
    let file = decodeURIComponent(new URL(request.url, "http://page").pathname);
    if (file === "/__vorn_rig.js") {
      response.writeHead(200, { "Content-Type": "text/javascript; charset=utf-8" });
      response.end(rigScript);
      return;
    }
    if (file === "/" || file === "/index.html") {
      const nonce = randomBytes(18).toString("base64");
      response.writeHead(200, {
        "Content-Type": CONTENT_TYPES[".html"],
        "Content-Security-Policy": policy.replace(/'nonce-[^']*'/g, `'nonce-${nonce}'`),
        "Cache-Control": "no-cache",
        "X-Content-Type-Options": "nosniff",
      });
      response.end(
        index.replaceAll("__VORN_STYLE_NONCE__", nonce).replace("<head>", '<head><script src="/__vorn_rig.js"></script>'),
      );
      return;
    }
    const full = path.join(dist, path.normalize(file));
    const body = full.startsWith(dist + path.sep) ? await readFile(full).catch(() => null) : null;
    if (!body) {
      response.writeHead(404, { "Content-Type": CONTENT_TYPES[".txt"] });
      response.end("Not found");
      return;
    }
    response.writeHead(200, {
      "Content-Type": CONTENT_TYPES[path.extname(full)] ?? "application/octet-stream",
      "X-Content-Type-Options": "nosniff",
    });
    response.end(body);
  });
  server.on("upgrade", (request, socket, head) => {
    const upstream = net.connect(Number(origin.port), origin.hostname, () => {
      const lines = [`${request.method} ${request.url} HTTP/1.1`];
      for (let i = 0; i < request.rawHeaders.length; i += 2) lines.push(`${request.rawHeaders[i]}: ${request.rawHeaders[i + 1]}`);
      upstream.write(`${lines.join("\r\n")}\r\n\r\n`);
      if (head.length > 0) upstream.write(head);
      upstream.pipe(socket);
      socket.pipe(upstream);
    });
    // Small frames go out at once both ways, as on the host's own socket.
    upstream.setNoDelay(true);
    socket.setNoDelay(true);
    upstream.on("error", () => socket.destroy());
    socket.on("error", () => upstream.destroy());
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  return {
    url: `http://127.0.0.1:${server.address().port}/index.html${origin.hash}`,
    close: () => new Promise((done) => (server.closeAllConnections(), server.close(done))),
  };
}

// ---- the host and its stand-in game -----------------------------------------------------------

function refusedPort() {
  return new Promise((resolve) => {
    const probe = net.createServer();
    probe.listen(0, "127.0.0.1", () => {
      const { port } = probe.address();
      probe.close(() => resolve(port));
    });
  });
}

// The record the install keeps of the build's entries (a flat folder), so that a launch runs it as
// it is. Written by hand: the times are nanoseconds, beyond what a JSON number keeps in JavaScript.
async function recordInstall(app, tree) {
  const names = (await readdir(tree)).sort();
  const entries = [];
  for (const [rel, file] of [["", tree], ...names.map((name) => [name, path.join(tree, name)])]) {
    const st = await lstat(file, { bigint: true });
    const fields = [st.mode, st.uid, st.nlink, st.dev, st.ino, st.size, st.mtimeNs, st.ctimeNs];
    entries.push(`${JSON.stringify(rel)}:[${fields.join(",")}]`);
  }
  const key = JSON.stringify(path.relative(app, tree));
  await writeFile(path.join(app, "installed-files.json"), `{"trees":{${key}:{${entries.join(",")}}}}`);
}

async function prepareData(root, flood, consoleOpen, scale) {
  const app = path.join(root, "data", APP_IDENTIFIER);
  const buildDir = path.join(app, "builds/stable");
  await mkdir(buildDir, { recursive: true });
  await mkdir(path.join(app, "profiles"), { recursive: true });
  await mkdir(path.join(root, "config"), { recursive: true });
  await mkdir(path.join(root, "home"), { recursive: true });
  const python = execFileSync("sh", ["-c", "command -v python3"], { encoding: "utf8" }).trim();
  const game = await readFile(path.join(repo, "bench/page/flood_game.py"), "utf8");
  await writeFile(path.join(buildDir, "vornclient"), `#!${python}\n${game}`, { mode: 0o755 });
  await writeFile(path.join(app, "accounts.json"), JSON.stringify([{ uuid: ACCOUNT_UUID, name: "Steve", added_at: 1 }]));
  const build = {
    channel: "stable",
    version: "1.2.0",
    minecraft_version: "1.21.4",
    asset_index: "19",
    dir: buildDir,
    executable: "vornclient",
    resources_dir: path.join(app, "shared/versions/1.21.4/resources"),
    installed_at: 1700000000,
    java: null,
    server_jar: null,
  };
  await writeFile(path.join(app, "installed.json"), JSON.stringify({ channels: { stable: build } }));
  await recordInstall(app, buildDir);
  const env = { FLOOD: flood, FLOOD_SCALE: String(scale), FLOOD_TAIL: String(Math.max(3, TAIL_S[flood] * Math.min(1, scale * 2))) };
  await writeFile(path.join(app, "profiles/flood.json"), JSON.stringify({ id: "flood", name: "Flood", created_at: 1, env }));
  await writeFile(
    path.join(app, "settings.json"),
    JSON.stringify({
      auto_update: false,
      open_console_on_launch: consoleOpen,
      selected_profile: "flood",
      selected_account: ACCOUNT_UUID,
    }),
  );
}

// ---- in the page --------------------------------------------------------------------------------

// Runs before the page's own scripts: the rig's handle, the long-task observers, and one check per
// animation frame of what the screen holds (the click targets, the console's last row, the
// store's last line, whether a game runs), each change noted with the wall-clock time.
function pageProbe() {
  window.__VORN_RIG__ = true;
  const bench = {
    longTasks: [], frames: [], gaps: [], drawn: [], consoleSeen: [], viewSeen: [], storeSeen: [], marks: [], flags: {},
    view: { maxDistance: 0, distance: null, row: null, band: null },
  };
  window.__bench = bench;
  const observe = (type, into) => {
    try {
      new PerformanceObserver((list) => {
        for (const e of list.getEntries()) into.push([performance.timeOrigin + e.startTime, e.duration]);
      }).observe({ type, buffered: true });
    } catch {
      // An engine without the entry type reports none.
    }
  };
  observe("longtask", bench.longTasks);
  observe("long-animation-frame", bench.frames);
  const stamp = (text) => {
    const match = /^(?:flood [bcef] \d+|T1|END) (\d{13})/.exec(text);
    return match ? Number(match[1]) : null;
  };
  const checks = {
    settings: () => document.querySelector('[role=dialog][aria-label="Settings"]') !== null,
    launchpad: () => document.querySelector("#main [data-testid=launch-status]") !== null,
    friends: () => document.querySelector("#main")?.textContent.includes("Friends need a Vorn account") ?? false,
    running: () => (window.__vornRig?.stores.gameStore.running.length ?? 0) > 0,
    follow: () =>
      [...(document.querySelector('section[aria-label="Game console"] header')?.querySelectorAll("button") ?? [])].some(
        (button) => button.textContent?.trim() === "Follow",
      ),
  };
  // The flood's end (T1) and the game's last line (END) may come in one frame, when the page is
  // behind by more than the game's tail: T1 was shown then, one line above the last.
  const seen = (into, wall, text, before) => {
    const written = text && stamp(text);
    if (!written) return;
    if (text.startsWith("END ") && !into.some(([, , t]) => t.startsWith("T1 "))) {
      const previous = before().slice(0, 48);
      if (previous.startsWith("T1 ")) into.push([wall, stamp(previous), previous.slice(0, 24)]);
    }
    into.push([wall, written, text.slice(0, 24)]);
  };
  // The console's last row in the DOM: the rows may sit in containers of their own, last in each.
  const lastRowOf = (scroller) => {
    let element = scroller?.lastElementChild ?? null;
    while (element && !element.classList.contains("console-row")) element = element.lastElementChild;
    return element;
  };
  bench.lastRowOf = lastRowOf;
  // What the user reads: the row at the bottom edge of the console's view, and how far the view
  // is from the end. Read in a task after the frame was drawn, when the layout is clean, so that
  // the reading does not lay the page out again by itself.
  let lastViewRow = null;
  const readView = () => {
    const scroller = document.querySelector("[data-testid=console-lines]");
    if (!scroller) return;
    const box = scroller.getBoundingClientRect();
    // The row under any overlay a click left open (the settings cover the whole page). The point
    // 12 px above the bottom can fall between the last row and the list's room below it; 8 px
    // higher then lies in the last row.
    const rowAt = (y) =>
      document.elementsFromPoint(box.left + 24, y).find((element) => element.closest(".console-row"))?.closest(".console-row") ??
      null;
    const hit = rowAt(box.bottom - 12) ?? rowAt(box.bottom - 20);
    const text = hit ? (hit.textContent ?? "").slice(0, 48) : null;
    const distance = Math.max(0, scroller.scrollHeight - scroller.scrollTop - scroller.clientHeight);
    bench.view.distance = distance;
    bench.view.row = text;
    const newest = lastRowOf(scroller);
    bench.view.band = newest ? box.bottom - newest.getBoundingClientRect().bottom : null;
    if (window.__vornRig?.stores.gameStore.running.length) bench.view.maxDistance = Math.max(bench.view.maxDistance, distance);
    if (text !== lastViewRow) {
      lastViewRow = text;
      seen(bench.viewSeen, Date.now(), text, () => hit?.previousElementSibling?.textContent ?? "");
    }
  };
  bench.readView = readView;
  let lastFrame = 0;
  let lastRow = null;
  let lastStored = null;
  const frame = (now) => {
    if (lastFrame > 0 && now - lastFrame > 50) bench.gaps.push([performance.timeOrigin + lastFrame, now - lastFrame]);
    lastFrame = now;
    const wall = Date.now();
    bench.drawn.push(wall);
    for (const [name, check] of Object.entries(checks)) {
      const value = check();
      if (value !== (bench.flags[name] ?? false)) {
        bench.flags[name] = value;
        bench.marks.push([name, wall, value]);
      }
    }
    const row = lastRowOf(document.querySelector("[data-testid=console-lines]"));
    const rowText = row ? (row.textContent ?? "").slice(0, 48) : null;
    if (rowText !== lastRow) {
      lastRow = rowText;
      seen(bench.consoleSeen, wall, rowText, () => row.previousElementSibling?.textContent ?? "");
    }
    readStore();
    setTimeout(readView, 0);
    requestAnimationFrame(frame);
  };
  const readStore = () => {
    const game = window.__vornRig?.stores.gameStore;
    const lines = game?.consoleInstance ? game.logs[game.consoleInstance] : undefined;
    const stored = lines && lines.length > 0 ? lines[lines.length - 1].text.slice(0, 48) : null;
    if (stored !== lastStored) {
      lastStored = stored;
      seen(bench.storeSeen, Date.now(), stored, () => lines[lines.length - 2]?.text ?? "");
    }
  };
  requestAnimationFrame(frame);
  setInterval(readStore, 10);
}

// What the store kept and the console shows, and whether both are in order.
function pageContents() {
  const game = window.__vornRig.stores.gameStore;
  const lines = game.logs[game.consoleInstance] ?? [];
  let ordered = true;
  let previousNumber = null;
  for (let i = 1; i < lines.length; ++i) if (!(lines[i].seq > lines[i - 1].seq)) ordered = false;
  for (const line of lines) {
    const match = /^flood [a-d] (\d+)/.exec(line.text);
    if (!match) continue;
    const number = Number(match[1]);
    if (previousNumber !== null && number !== previousNumber + 1) ordered = false;
    previousNumber = number;
  }
  // The rows drawn are the store's lines one after another: all 800 last ones, or those in view.
  const rows = [...document.querySelectorAll("[data-testid=console-lines] .console-row")].map((row) => row.textContent);
  const from = rows.length === 0 ? 0 : lines.findLastIndex((line) => line.text === rows[0]);
  const rowsMatch = rows.length === 0 || (from >= 0 && rows.every((text, i) => text === lines[from + i]?.text));
  return { kept: lines.length, shown: rows.length, ordered: ordered && rowsMatch, last: lines.at(-1)?.text.slice(0, 24) ?? "" };
}

function domCounts() {
  return {
    all: document.getElementsByTagName("*").length,
    rows: document.querySelectorAll("[data-testid=console-lines] .console-row").length,
  };
}

// Where the side bar's buttons and the settings' backdrop are (CSS pixels of the viewport).
function targets() {
  const centre = (element) => {
    const box = element.getBoundingClientRect();
    return { x: box.x + box.width / 2, y: box.y + box.height / 2 };
  };
  const inSideBar = (label) =>
    [...document.querySelectorAll(`button[aria-label="${label}"]`)].find((b) => b.getBoundingClientRect().x < 100);
  const launch = [...document.querySelectorAll("button")].find((b) => b.textContent?.includes("LAUNCH GAME"));
  return {
    settings: centre(inSideBar("Settings")),
    friends: centre(inSideBar("Friends")),
    launchpad: centre(inSideBar("Launchpad")),
    launch: launch ? centre(launch) : null,
  };
}

// A point on the settings' backdrop (its close button covering the screen), away from its panel.
function backdropPoint() {
  const panel = document.querySelector('[role=dialog][aria-label="Settings"]').getBoundingClientRect();
  for (const [x, y] of [
    [panel.right + (innerWidth - panel.right) / 2, panel.y + panel.height / 2],
    [panel.x + panel.width / 2, panel.bottom + (innerHeight - panel.bottom) / 2],
    [panel.x + panel.width / 2, panel.y / 2 + 20],
  ]) {
    const hit = document.elementFromPoint(x, y);
    if (hit?.tagName === "BUTTON" && hit.getAttribute("aria-label") === "Close" && !hit.closest("[role=dialog]")) {
      return { x, y };
    }
  }
  return null;
}

// ---- driving one run ---------------------------------------------------------------------------

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// Clicks at `point` and waits until the page notes `mark` turning `value`; answers the time from
// the click to that frame, or null when it did not come in time.
async function timedClick(page, point, mark, value) {
  const clickedAt = Date.now();
  await page.mouse.click(point.x, point.y);
  const deadline = clickedAt + CLICK_TIMEOUT_MS;
  while (Date.now() < deadline) {
    const at = await page.evaluate(
      ([name, wanted, since]) => {
        const marks = window.__bench.marks;
        for (let i = marks.length - 1; i >= 0; --i) {
          const [n, when, v] = marks[i];
          if (when < since) break;
          if (n === name && v === wanted) return when;
        }
        return null;
      },
      [mark, value, clickedAt],
    );
    if (at !== null) return { what: `${mark}${value ? "" : " closed"}`, ms: at - clickedAt, at: clickedAt };
    await sleep(CLICK_POLL_MS);
  }
  return { what: `${mark}${value ? "" : " closed"}`, ms: null, at: clickedAt };
}

// One click of the round Settings, its close, Friends, Launchpad: the next one that changes what
// the screen shows from where it is now.
async function nextClick(page, points, state) {
  const flags = await page.evaluate(() => window.__bench.flags);
  if (flags.settings) return timedClick(page, points.backdrop, "settings", false);
  state.turn = (state.turn + 1) % 3;
  if (state.turn === 0) return timedClick(page, points.settings, "settings", true);
  if (flags.friends) return timedClick(page, points.launchpad, "launchpad", true);
  return timedClick(page, points.friends, "friends", true);
}

async function heapMb(cdp) {
  const { usedSize } = await cdp.send("Runtime.getHeapUsage");
  return usedSize / 2 ** 20;
}

// The resident memory of the page's renderer: the largest of the browser's renderer processes
// (the others are spares that hold no page). It counts what the script heap does not: the DOM,
// the strings handed to it, style and layout.
async function rendererRssMb(browserCdp) {
  const { processInfo } = await browserCdp.send("SystemInfo.getProcessInfo");
  let largest = 0;
  for (const { type, id } of processInfo) {
    if (type !== "renderer") continue;
    const status = await readFile(`/proc/${id}/status`, "utf8").catch(() => "");
    const kib = Number(/^VmRSS:\s+(\d+)/m.exec(status)?.[1] ?? 0);
    largest = Math.max(largest, kib / 1024);
  }
  return largest;
}

async function collectGarbage(cdp) {
  await cdp.send("HeapProfiler.collectGarbage");
  return heapMb(cdp);
}

async function layoutMetrics(cdp) {
  const { metrics } = await cdp.send("Performance.getMetrics");
  const value = (name) => metrics.find((metric) => metric.name === name)?.value ?? 0;
  return [Date.now(), value("LayoutCount"), value("RecalcStyleCount"), value("LayoutDuration") * 1000];
}

async function runOnce(browser, browserCdp, side, dist, flood, consoleOpen, scale, clicking) {
  const scratch = path.join(repo, "build/bench-scratch");
  await mkdir(scratch, { recursive: true });
  const root = await mkdtemp(path.join(scratch, "console-flood-"));
  await prepareData(root, flood, consoleOpen, scale);
  const host = await startHost(root, { VORN_API_BASE: `http://127.0.0.1:${await refusedPort()}/v1` });
  let server = null;
  let context = null;
  let gamePid = null;
  try {
    server = await startPageServer(dist, host.url);
    context = await browser.newContext({ viewport: VIEWPORT });
    const page = await context.newPage();
    const errors = [];
    page.on("pageerror", (error) => errors.push(error.message));
    await page.addInitScript(pageProbe);
    await page.goto(server.url);
    const cdp = await context.newCDPSession(page);
    await cdp.send("HeapProfiler.enable");
    await cdp.send("Performance.enable");

    await page.waitForFunction(() => window.__vornRig?.stores.authStore.status === "signed_out");
    await page.evaluate(
      ([entry, text]) => window.__vornRig.invokeCommand("__rig_keychain_write", { entry, text }),
      [`mc-token:${ACCOUNT_UUID}`, TOKEN],
    );
    await page.evaluate(() => window.__vornRig.stores.authStore.continueOffline());
    await page.waitForFunction(() =>
      [...document.querySelectorAll("button")].some((b) => b.textContent?.includes("LAUNCH GAME") && !b.disabled),
    );
    await sleep(START_SETTLE_MS);

    const points = await page.evaluate(targets);
    const state = { turn: -1 };
    // Before the launch: the clicks' own floor, and the backdrop's place once the panel is up.
    const idle = [];
    idle.push(await timedClick(page, points.settings, "settings", true));
    points.backdrop = await page.evaluate(backdropPoint);
    if (!points.backdrop) throw new Error("found no place on the settings' backdrop to click");
    idle.push(await timedClick(page, points.backdrop, "settings", false));
    for (let i = 0; i < IDLE_CLICK_ROUNDS * 4 - 2; ++i) idle.push(await nextClick(page, points, state));
    if (!(await page.evaluate(() => window.__bench.flags.launchpad))) {
      await timedClick(page, points.launchpad, "launchpad", true);
    }
    state.turn = -1;

    const heapBefore = await collectGarbage(cdp);
    const rssBefore = await rendererRssMb(browserCdp);
    const domBefore = await page.evaluate(domCounts);
    await sleep(SETTLE_MS);

    let profiling = null;
    if (profileDir) {
      await cdp.send("Profiler.enable");
      await cdp.send("Profiler.setSamplingInterval", { interval: PROFILE_SAMPLE_US });
      // The profile's clock is the engine's own: the page's clock read on both sides of its start
      // places it, within the time of a call.
      const before = await page.evaluate(() => performance.timeOrigin + performance.now());
      await cdp.send("Profiler.start");
      const after = await page.evaluate(() => performance.timeOrigin + performance.now());
      profiling = { startedAt: (before + after) / 2 };
    }
    const launchAt = Date.now();
    await page.mouse.click(points.launch.x, points.launch.y);
    let heapMax = heapBefore;
    let rssMax = rssBefore;
    const domMax = { ...domBefore };
    let sampling = true;
    const metrics = [];
    const counter = (async () => {
      while (sampling) {
        metrics.push(await layoutMetrics(cdp));
        await sleep(METRICS_EVERY_MS);
      }
    })();
    const sampler = (async () => {
      while (sampling) {
        heapMax = Math.max(heapMax, await heapMb(cdp));
        rssMax = Math.max(rssMax, await rendererRssMb(browserCdp));
        const dom = await page.evaluate(domCounts);
        domMax.all = Math.max(domMax.all, dom.all);
        domMax.rows = Math.max(domMax.rows, dom.rows);
        if (gamePid === null) {
          gamePid = await page.evaluate(() => window.__vornRig.stores.gameStore.running[0]?.pid ?? null);
        }
        await sleep(SAMPLE_EVERY_MS);
      }
    })();

    const spec = FLOODS[flood];
    const floodMs = spec.burst ? 0 : spec.batches * 100 * scale;
    const giveUpAt = launchAt + floodMs + TAIL_S[flood] * 1000 + END_PATIENCE_MS;
    const clicks = [];
    let endedAt = null;
    while (Date.now() < giveUpAt) {
      if (clicking) clicks.push(await nextClick(page, points, state));
      else await sleep(END_POLL_MS);
      endedAt = await page.evaluate((since) => {
        const marks = window.__bench.marks;
        const started = marks.some(([n, when, v]) => n === "running" && v && when >= since);
        const ended = marks.findLast(([n, when, v]) => n === "running" && !v && when >= since);
        return started && ended ? ended[1] : null;
      }, launchAt);
      if (endedAt !== null) break;
    }
    // The end waits for the last line in the store (and the console when it is open).
    await page
      .waitForFunction(
        (open) => {
          const game = window.__vornRig.stores.gameStore;
          const last = game.logs[game.consoleInstance]?.at(-1)?.text ?? "";
          const row = window.__bench.lastRowOf(document.querySelector("[data-testid=console-lines]"))?.textContent ?? "";
          return last.startsWith("END ") && (!open || row.startsWith("END "));
        },
        consoleOpen,
        { timeout: END_PATIENCE_MS, polling: 100 },
      )
      .catch(() => {});
    await sleep(SETTLE_MS);
    sampling = false;
    await sampler;
    await counter;

    if (profiling) profiling.profile = (await cdp.send("Profiler.stop")).profile;
    const probe = await page.evaluate(() => {
      window.__bench.readView();
      const { lastRowOf, readView, ...figures } = window.__bench;
      return figures;
    });
    if (profiling) {
      await mkdir(profileDir, { recursive: true });
      const name = `${flood}-${consoleOpen ? "open" : "closed"}-${side}-${Date.now()}.cpuprofile`;
      await writeFile(path.join(profileDir, name), JSON.stringify(profiling.profile));
      profiling.summary = profileSummary(profiling.profile, profiling.startedAt, probe.longTasks.filter(([at]) => at >= launchAt), name, launchAt);
    }
    const contents = await page.evaluate(pageContents);
    const domEnd = await page.evaluate(domCounts);
    const heapAfter = await collectGarbage(cdp);
    const rssAfter = await rendererRssMb(browserCdp);
    if (shotsDir) {
      await mkdir(shotsDir, { recursive: true });
      for (const size of SHOT_SIZES) {
        await page.setViewportSize(size);
        const name = `${flood}-${consoleOpen ? "open" : "closed"}-${side}-${size.width}x${size.height}.png`;
        await page.screenshot({ path: path.join(shotsDir, name) });
      }
    }
    return summarise({
      side, flood, consoleOpen, launchAt, endedAt, probe, contents, idle, clicks, errors, metrics, profile: profiling?.summary,
      heap: { before: heapBefore, max: heapMax, after: heapAfter },
      rss: { before: rssBefore, max: Math.max(rssMax, rssAfter), after: rssAfter },
      dom: { end: domEnd, max: domMax },
    });
  } finally {
    await context?.close();
    await server?.close();
    await host.stop();
    // A game the host left behind (a run that gave up early) goes with it.
    if (gamePid !== null) {
      try {
        process.kill(gamePid, "SIGKILL");
      } catch {
        // Already gone, as it should be.
      }
    }
    await rm(root, { recursive: true, force: true });
  }
}

// ---- figures ------------------------------------------------------------------------------------

function quantile(values, q) {
  if (values.length === 0) return null;
  const sorted = [...values].sort((x, y) => x - y);
  return sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))];
}

function summarise({ side, flood, consoleOpen, launchAt, endedAt, probe, contents, idle, clicks, errors, metrics, profile, heap, rss, dom }) {
  const after = (entries) => entries.filter(([at]) => at >= launchAt);
  const longTasks = after(probe.longTasks).map(([, d]) => d);
  const frames = after(probe.frames).map(([, d]) => d);
  const gaps = after(probe.gaps).map(([, d]) => d);
  const lagOf = (seen) => {
    const timed = after(seen);
    const flooding = timed.filter(([, , text]) => text.startsWith("flood ")).map(([at, written]) => at - written);
    const end = timed.find(([, , text]) => text.startsWith("T1 "));
    const last = timed.find(([, , text]) => text.startsWith("END "));
    return {
      median: quantile(flooding, 0.5),
      max: flooding.length > 0 ? Math.max(...flooding) : null,
      end: end ? end[0] - end[1] : null,
      endLine: last ? last[0] - last[1] : null,
    };
  };
  const gameEnd = after(probe.storeSeen).find(([, , text]) => text.startsWith("END "));
  // Frames drawn while a steady flood ran: from a second and a half after the launch (the game
  // starts) until the flood's last line was written.
  const floodEnd = after(probe.storeSeen).find(([, , text]) => text.startsWith("T1 "))?.[1];
  const drawnFrom = launchAt + 1_500;
  const framesPerS = STEADY.includes(flood) && floodEnd > drawnFrom
    ? (probe.drawn.filter((at) => at >= drawnFrom && at <= floodEnd).length * 1000) / (floodEnd - drawnFrom)
    : null;
  // The engine's layouts over the same time, between the counters' first reading in it and their
  // last, against the frames drawn between those two readings.
  let layouts = null;
  const inFlood = STEADY.includes(flood) && floodEnd > drawnFrom ? metrics.filter(([at]) => at >= drawnFrom && at <= floodEnd) : [];
  if (inFlood.length >= 2) {
    const [from, to] = [inFlood[0], inFlood.at(-1)];
    const drawn = probe.drawn.filter((at) => at > from[0] && at <= to[0]).length;
    if (drawn > 0) {
      layouts = { perFrame: (to[1] - from[1]) / drawn, stylePerFrame: (to[2] - from[2]) / drawn, msPerFrame: (to[3] - from[3]) / drawn };
    }
  }
  const times = (list) => list.filter((c) => c.ms !== null).map((c) => c.ms);
  const clickTimes = times(clicks);
  return {
    side,
    flood,
    console: consoleOpen ? "open" : "closed",
    longTasks: { count: longTasks.length, max: longTasks.length ? Math.max(...longTasks) : 0, total: sum(longTasks) },
    frames: { count: frames.length, max: frames.length ? Math.max(...frames) : 0, perS: framesPerS },
    layouts,
    longestGap: gaps.length ? Math.max(...gaps) : 0,
    clicks: {
      count: clicks.length,
      missed: clicks.length - clickTimes.length,
      median: quantile(clickTimes, 0.5),
      p90: quantile(clickTimes, 0.9),
      max: clickTimes.length ? Math.max(...clickTimes) : null,
      over100: clickTimes.filter((ms) => ms > GOAL_CLICK_MS).length,
      all: clicks.map((c) => [c.what, c.ms, c.at - launchAt]),
    },
    idleClicks: { median: quantile(times(idle), 0.5), max: Math.max(...times(idle)) },
    clicking: clicks.length > 0,
    viewLag: lagOf(probe.viewSeen),
    consoleLag: lagOf(probe.consoleSeen),
    view: {
      maxDistance: probe.view.maxDistance,
      distance: probe.view.distance,
      band: probe.view.band,
      row: probe.view.row?.slice(0, 16) ?? null,
      chip: probe.flags.follow ?? false,
      chipFirst: probe.marks.find(([n, when, v]) => n === "follow" && v && when >= launchAt)?.[1] - launchAt || null,
    },
    storeLag: lagOf(probe.storeSeen),
    // How long after the game quit the page still showed it running.
    endShownAfter: endedAt !== null && gameEnd ? endedAt - gameEnd[1] : null,
    heap,
    rss,
    dom,
    contents,
    errors,
    profile,
  };
}

// What the main thread's samples went to: busy time, the functions with the most samples of their
// own, and the same inside the long tasks (a sample counts to a task when it falls within it).
function profileSummary(profile, startedAt, longTasks, file, launchAt) {
  const nodes = new Map(profile.nodes.map((node) => [node.id, node]));
  const nameOf = (node) => {
    const { functionName, url, lineNumber } = node.callFrame;
    if (!url) return functionName || "(anonymous)";
    return `${functionName || "(anonymous)"} ${url.split("/").pop()}:${lineNumber + 1}`;
  };
  const busy = new Map();
  const inTasks = new Map();
  const perTask = longTasks.map(() => new Map());
  let busyMs = 0;
  let tasksMs = 0;
  let at = profile.startTime;
  for (let i = 0; i < profile.samples.length; ++i) {
    at += profile.timeDeltas[i] ?? 0;
    const next = profile.timeDeltas[i + 1] ?? 0;
    const node = nodes.get(profile.samples[i]);
    const name = node ? nameOf(node) : "(unknown)";
    if (name === "(idle)") continue;
    const ms = next / 1000;
    busyMs += ms;
    busy.set(name, (busy.get(name) ?? 0) + ms);
    const wall = startedAt + (at - profile.startTime) / 1000;
    const task = longTasks.findIndex(([start, duration]) => wall >= start && wall < start + duration);
    if (task >= 0) {
      tasksMs += ms;
      inTasks.set(name, (inTasks.get(name) ?? 0) + ms);
      perTask[task].set(name, (perTask[task].get(name) ?? 0) + ms);
    }
  }
  const top = (map, total, count = PROFILE_TOP) =>
    [...map.entries()]
      .sort((x, y) => y[1] - x[1])
      .slice(0, count)
      .map(([name, ms]) => ({ name, ms: Math.round(ms), share: total > 0 ? ms / total : 0 }));
  const tasks = longTasks.map(([start, duration], i) => ({
    at: Math.round(start - launchAt),
    ms: Math.round(duration),
    top: top(perTask[i], duration, 3),
  }));
  return { file, busyMs: Math.round(busyMs), tasksMs: Math.round(tasksMs), busy: top(busy, busyMs), inTasks: top(inTasks, tasksMs), tasks };
}

function profileReport(results) {
  const lines = [];
  const pct = (share) => `${(share * 100).toFixed(1)} %`;
  for (const r of results) {
    if (!r.profile) continue;
    const p = r.profile;
    lines.push(`${FLOODS[r.flood].label}, console ${r.console}, ${r.side} (${p.file}): busy ${p.busyMs} ms, ` +
      `long tasks ${r.longTasks.count} / longest ${ms(r.longTasks.max)} / total ${ms(r.longTasks.total)} ms, ` +
      `${p.tasksMs} ms of samples in them`);
    lines.push("  self time, of the busy samples:      " + p.busy.map((f) => `${f.name} ${pct(f.share)}`).join("; "));
    lines.push("  self time, of the long tasks' samples: " + p.inTasks.map((f) => `${f.name} ${pct(f.share)}`).join("; "));
    for (const task of p.tasks) {
      lines.push(`    long task at +${task.at} ms, ${task.ms} ms: ` + task.top.map((f) => `${f.name} ${f.ms} ms`).join("; "));
    }
  }
  return lines.join("\n");
}

function sum(values) {
  return values.reduce((total, v) => total + v, 0);
}

const ms = (value) => (value === null || value === undefined ? "–" : `${Math.round(value)}`);
const mb = (value) => value.toFixed(1);

function viewCell(r) {
  if (r.console !== "open") return "–";
  const chip = r.view.chip ? "**chip**" : "no chip";
  const first = r.view.chipFirst !== null ? ` (first at ${ms(r.view.chipFirst)})` : "";
  const band = r.view.band === null ? "" : `, band ${r.view.band.toFixed(1)}`;
  return `${r.view.row ?? "none"}, ${ms(r.view.distance)} (${ms(r.view.maxDistance)})${band}; ${chip}${first}`;
}

function layoutCell(r) {
  if (!r.layouts) return "–";
  const { perFrame, stylePerFrame, msPerFrame } = r.layouts;
  return `${perFrame.toFixed(2)} / ${stylePerFrame.toFixed(2)}, ${msPerFrame.toFixed(1)}`;
}

function table(results) {
  const lines = [
    "| flood | console | side | long tasks n / longest ms | long frames n / longest ms | frames/s in the flood | layouts / style recalcs per frame, layout ms per frame, in the flood | clicks n: median / p90 / max ms (>100 ms, missed) | idle clicks median / max ms | lag median / max ms: in view; DOM's last row | T1 shown after ms: in view / DOM / store | view at the end: bottom row, px from the end (highest during), band under the newest line px; Follow chip (first at ms) | heap MB before → max → after | renderer RSS MB before → max → after | DOM all / rows, end (max) | kept / shown, order |",
    "|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|",
  ];
  for (const r of results) {
    lines.push(
      `| ${FLOODS[r.flood].label} | ${r.console} | ${r.side} | ${r.longTasks.count} / ${ms(r.longTasks.max)} | ` +
        `${r.frames.count} / ${ms(r.frames.max)} | ${ms(r.frames.perS)} | ${layoutCell(r)} | ${r.clicks.count}: ${ms(r.clicks.median)} / ${ms(r.clicks.p90)} / ${ms(r.clicks.max)} ` +
        `(${r.clicks.over100}, ${r.clicks.missed}) | ${ms(r.idleClicks.median)} / ${ms(r.idleClicks.max)} | ` +
        `${ms(r.viewLag.median)} / ${ms(r.viewLag.max)}; ${ms(r.consoleLag.median)} / ${ms(r.consoleLag.max)} | ` +
        `${ms(r.viewLag.end)} / ${ms(r.consoleLag.end)} / ${ms(r.storeLag.end)} | ${viewCell(r)} | ` +
        `${mb(r.heap.before)} → ${mb(r.heap.max)} → ${mb(r.heap.after)} | ` +
        `${r.rss.before.toFixed(0)} → ${r.rss.max.toFixed(0)} → ${r.rss.after.toFixed(0)} | ${r.dom.end.all} / ${r.dom.end.rows} ` +
        `(${r.dom.max.all} / ${r.dom.max.rows}) | ${r.contents.kept} / ${r.contents.shown}, ${r.contents.ordered ? "in order" : "**out of order**"} |`,
    );
  }
  return lines.join("\n");
}

// Each goal of the console, per side, from the runs with the console open.
function goals(results, sides) {
  const rows = ["| goal | " + sides.join(" | ") + " |", "|---|" + sides.map(() => "---|").join("")];
  const open = (side, floods) => results.filter((r) => r.side === side && r.console === "open" && floods.includes(r.flood));
  const verdict = (runs, ok, figure) =>
    runs.length === 0 ? "not run" : `${runs.every(ok) ? "met" : "**not met**"} (${runs.map(figure).join(", ")})`;
  const goal = (label, floods, ok, figure, counted = () => true) =>
    rows.push(`| ${label} | ${sides.map((side) => verdict(open(side, floods).filter(counted), ok, figure)).join(" | ")} |`);
  goal(`no long task over ${GOAL_LONG_TASK_MS} ms, (a)-(c), (e), (f)`, ["a", ...STEADY], (r) => r.longTasks.count === 0,
    (r) => `${r.flood}: ${r.longTasks.count} / ${ms(r.longTasks.max)} ms`);
  goal(`a click shown within ${GOAL_CLICK_MS} ms, (a)-(c), (e), (f)`, ["a", ...STEADY],
    (r) => r.clicks.missed === 0 && r.clicks.max !== null && r.clicks.max <= GOAL_CLICK_MS,
    (r) => `${r.flood}: max ${ms(r.clicks.max)} ms, ${r.clicks.over100} of ${r.clicks.count} over`, (r) => r.clicking);
  // What the user reads counts: the row in view; the DOM's last row is the second figure.
  const worst = (lag) => Math.max(lag.max ?? 0, lag.end ?? Infinity);
  goal(`the view follows the end: no Follow chip the user did not ask for, at the end in view`, Object.keys(FLOODS),
    (r) => !r.view.chip && r.view.chipFirst === null && r.view.distance !== null && r.view.distance <= AT_END_PX,
    (r) => `${r.flood}: ${r.view.chipFirst !== null ? "chip" : "no chip"}, ${ms(r.view.distance)} px`);
  goal(`console at most ${GOAL_LAG_MS} ms behind the game, in view (DOM), (a)-(c), (e), (f)`, ["a", ...STEADY],
    (r) => worst(r.viewLag) <= GOAL_LAG_MS,
    (r) => `${r.flood}: ${ms(worst(r.viewLag) === Infinity ? null : worst(r.viewLag))} (${ms(worst(r.consoleLag) === Infinity ? null : worst(r.consoleLag))}) ms`);
  goal(`(d) caught up within ${GOAL_BURST_END_MS} ms of the burst's end, in view (DOM)`, ["d"],
    (r) => r.viewLag.end !== null && r.viewLag.end <= GOAL_BURST_END_MS,
    (r) => `${ms(r.viewLag.end)} (${ms(r.consoleLag.end)}) ms`);
  if (sides.length === 2) {
    const [today, next] = sides;
    const pairs = results
      .filter((r) => r.side === next)
      .map((r) => [results.find((t) => t.side === today && t.flood === r.flood && t.console === r.console), r])
      .filter(([t]) => t);
    const within = (mine, theirs, ratio, slack) => mine <= theirs * ratio + slack;
    // The script heap alone misleads here: a string the page hands to the DOM may move its
    // characters out of that heap. The renderer's resident memory counts both.
    const ok = pairs.every(
      ([t, r]) =>
        within(r.rss.max, t.rss.max, GOAL_MEMORY_RATIO, GOAL_RSS_SLACK_MB) &&
        within(r.rss.after, t.rss.after, GOAL_MEMORY_RATIO, GOAL_RSS_SLACK_MB) &&
        within(r.dom.max.all, t.dom.max.all, GOAL_MEMORY_RATIO, 0),
    );
    rows.push(
      `| memory as today (${next} against ${today}: the renderer's resident memory, highest and after the ` +
        `game, within ${GOAL_MEMORY_RATIO}x + ${GOAL_RSS_SLACK_MB} MB; elements within ${GOAL_MEMORY_RATIO}x) | – | ` +
        `${pairs.length === 0 ? "not run" : ok ? "met" : "**not met**"} (${pairs
          .map(([t, r]) => `${r.flood} ${r.console}: RSS highest ${r.rss.max.toFixed(0)} / ${t.rss.max.toFixed(0)}, ` +
            `after ${r.rss.after.toFixed(0)} / ${t.rss.after.toFixed(0)} MB; script heap highest ` +
            `${mb(r.heap.max)} / ${mb(t.heap.max)} MB`)
          .join("; ")}) |`,
    );
  }
  return rows.join("\n");
}

// ---- main ---------------------------------------------------------------------------------------

const options = parseArgs(process.argv.slice(2));
const shotsDir = options.shots;
const profileDir = options.profile;
const sides = [
  ["today", options.todayDist ?? (await buildPageOf(options.today))],
  ["new", options.newRev ? await buildPageOf(options.newRev) : options.newDist],
];
for (const [side, dist] of sides) {
  if (!existsSync(path.join(dist, "index.html"))) usage(`no built page for "${side}" in ${dist}`);
}
const browser = await chromium.launch({ executablePath: CHROMIUM, headless: true, args: CHROMIUM_ARGS });
const browserCdp = await browser.newBrowserCDPSession();
const results = [];
try {
  console.log(
    `The console under a flood of game output (Chromium ${browser.version()}, scale ${options.scale}, ` +
      `load average ${loadavg()[0].toFixed(1)} at the start${options.clicks ? "" : ", no clicks during the floods"})`,
  );
  for (const [side, dist] of sides) console.log(`  ${side}: ${dist}`);
  for (const flood of options.floods) {
    for (const state of options.consoles) {
      // The two sides take turns, so that a change in the machine's load falls on both.
      for (const [side, dist] of sides) {
        process.stderr.write(`[run] ${FLOODS[flood].label}, console ${state}, ${side}\n`);
        const result = await runOnce(browser, browserCdp, side, dist, flood, state === "open", options.scale, options.clicks);
        if (result.errors.length > 0) process.stderr.write(`  page errors: ${result.errors.join("; ")}\n`);
        results.push(result);
      }
    }
  }
} finally {
  await browser.close();
}
console.log(`load average ${loadavg()[0].toFixed(1)} at the end`);
console.log();
console.log(table(results));
console.log();
console.log(goals(results, sides.map(([side]) => side)));
if (profileDir) {
  console.log();
  console.log(profileReport(results));
}
if (options.json) await writeFile(options.json, JSON.stringify(results, null, 2));

// The end-to-end rig: the real native core (`vorn-host --serve`, mock mode, its folders in a
// temporary place) serving the built page to Debian's Chromium, driven through playwright-core.
// Screens' tests start a host, open the page and act on it like a user would.
import { spawn, type ChildProcessWithoutNullStreams } from "node:child_process";
import { mkdir, mkdtemp, realpath, rm, rmdir, writeFile } from "node:fs/promises";
import { homedir, tmpdir } from "node:os";
import path from "node:path";
import { createInterface } from "node:readline";
import { fileURLToPath } from "node:url";
import { chromium, type BrowserContext, type Page, type Request, type Response } from "playwright-core";
import { afterAll, afterEach, beforeAll } from "vitest";

const here = path.dirname(fileURLToPath(import.meta.url));

export const HOST_BINARY = process.env.VORN_HOST ?? path.resolve(here, "../../build/dev/src/vorn-host");
export const CHROMIUM = process.env.VORN_CHROMIUM ?? "/usr/bin/chromium";
/** The launcher's folder name under XDG_DATA_HOME, where settings.json and accounts.json lie. */
export const APP_IDENTIFIER = "com.vornclient.launcher";

// No GPU, no network of Chromium's own, nothing that phones home or updates itself.
const CHROMIUM_ARGS = [
  "--headless",
  "--no-sandbox",
  "--disable-gpu",
  "--disable-quic",
  "--no-first-run",
  "--disable-background-networking",
  "--disable-component-update",
  "--disable-sync",
];

const HOST_START_TIMEOUT_MS = 20_000;
const HOST_STOP_TIMEOUT_MS = 5_000;
/** How much of the host's standard error is kept for a failure to quote, and how many lines it quotes. */
const STDERR_KEPT_CHARS = 16_384;
const STDERR_QUOTED_LINES = 20;
/** How long a failure waits for the rest of what a host that has ended wrote on standard error. */
const STDERR_DRAIN_MS = 1_000;

export interface RigHost {
  /** The page's address, with this run's token in its fragment. */
  url: string;
  /** The host's folders: XDG_DATA_HOME, XDG_CONFIG_HOME and HOME of the run. */
  dirs: { data: string; config: string; home: string };
  /** What the host recorded instead of showing (window and tray operations), in order. */
  records: unknown[];
  /**
   * For a failure to quote: whether the host still runs, or how it ended (its exit code or signal)
   * with the last lines of its standard error.
   */
  status(): Promise<string>;
  stop(): Promise<void>;
}

/** Minecraft accounts as accounts.json keeps them: one of mock mode and one real one. */
export const SAMPLE_ACCOUNTS = [
  {
    uuid: "8667ba71b85a4004af54457a9734eed7",
    name: "Steve",
    skin_url: null,
    added_at: 1_760_000_000,
    needs_reauth: false,
    mock: true,
  },
  {
    uuid: "ec561538f3fd461daff5086b22154bce",
    name: "Alex",
    skin_url: null,
    added_at: 1_760_000_100,
    needs_reauth: false,
    mock: false,
  },
];

export interface HostOptions {
  /** settings.json as the launcher finds it at start; absent: a first run. */
  settings?: Record<string, unknown>;
  /**
   * accounts.json as the launcher finds it at start. Absent: an account of each mode, so the page
   * opens on its main layout rather than the Microsoft gate of a player without one.
   */
  accounts?: Record<string, unknown>[];
  /** The launcher's own command-line arguments, such as "--minimized". */
  args?: string[];
  /** Extra environment of the host. */
  env?: Record<string, string>;
  /**
   * The folders of an earlier host to run on again, as the launcher does after its restart; they
   * are left in place when this host stops.
   */
  reuse?: RigHost["dirs"];
  /** Lays out what the launcher is to find at start in a fresh host's folders, before it starts. */
  prepare?: (dirs: RigHost["dirs"]) => Promise<void>;
}

/** The rig's own folder in the user's cache folder. */
const SCRATCH_NAME = "vorn-tests";
/** Folders the system clears, where the launcher takes no data folder. */
const CLEARED_FOLDERS = ["/tmp", "/var/tmp"];
/** Another test program may remove the emptied scratch folder between its making and a host's in it. */
const MAKE_ATTEMPTS = 5;

/**
 * The user's cache folder as the XDG rules name it (a relative XDG_CACHE_HOME counts as unset),
 * read once, as the run starts: the hosts are given homes of their own.
 */
const USER_CACHE = (() => {
  for (const value of [process.env.VORN_TEST_USER_CACHE, process.env.XDG_CACHE_HOME]) {
    if (value?.startsWith("/")) return value;
  }
  return path.join(homedir(), ".cache");
})();
const SCRATCH = path.join(USER_CACHE, SCRATCH_NAME);
/** The folders the rig made on the way to the scratch folder, innermost first: removed when empty. */
const madeForScratch: string[] = [SCRATCH];

/**
 * A fresh folder for a host's folders, in the user's cache folder: outside /tmp and /var/tmp, which
 * the system clears and where the launcher therefore takes no data folder, so that a test can move
 * the data into the host's home wherever the clone lies. Only the user may enter the scratch folder.
 */
async function makeHostRoot(): Promise<string> {
  for (let attempt = 1; ; attempt += 1) {
    let root: string;
    try {
      const madeCache = await mkdir(USER_CACHE, { recursive: true, mode: 0o700 });
      if (madeCache !== undefined && !madeForScratch.includes(USER_CACHE)) madeForScratch.push(USER_CACHE);
      await mkdir(SCRATCH, { mode: 0o700 }).catch((error: NodeJS.ErrnoException) => {
        if (error.code !== "EEXIST") throw error;
      });
      root = await mkdtemp(path.join(SCRATCH, "vorn-rig-"));
    } catch (error) {
      if ((error as NodeJS.ErrnoException).code === "ENOENT" && attempt < MAKE_ATTEMPTS) continue;
      throw new Error(`the hosts' folders cannot be made under ${SCRATCH}: ${(error as Error).message}`);
    }
    const real = await realpath(root);
    const cleared = CLEARED_FOLDERS.find((folder) => real.startsWith(`${folder}/`));
    if (cleared === undefined) return root;
    await removeHostRoot(root);
    throw new Error(
      `the hosts' folders go under ${SCRATCH}, which lies in ${cleared}, where the launcher takes no data folder: ` +
        "point XDG_CACHE_HOME at a folder of the user's own outside /tmp and /var/tmp",
    );
  }
}

/** Removes a host's folders, and the scratch folder once nothing else lies in it. */
async function removeHostRoot(root: string): Promise<void> {
  await rm(root, { recursive: true, force: true });
  for (const folder of madeForScratch) await rmdir(folder).catch(() => undefined);
}

export async function startHost(options: HostOptions = {}): Promise<RigHost> {
  const root = options.reuse ? null : await makeHostRoot();
  const dirs = options.reuse ?? {
    data: path.join(root!, "data"),
    config: path.join(root!, "config"),
    home: path.join(root!, "home"),
  };
  if (!options.reuse) {
    await Promise.all(Object.values(dirs).map((dir) => mkdir(dir, { recursive: true })));
    const appDir = path.join(dirs.data, APP_IDENTIFIER);
    await mkdir(appDir, { recursive: true });
    if (options.settings) {
      await writeFile(path.join(appDir, "settings.json"), JSON.stringify(options.settings, null, 2));
    }
    await writeFile(path.join(appDir, "accounts.json"), JSON.stringify(options.accounts ?? SAMPLE_ACCOUNTS, null, 2));
    await options.prepare?.(dirs);
  }

  // The caller's own launcher settings must not leak into the run.
  const env = Object.fromEntries(Object.entries(process.env).filter(([name]) => !name.startsWith("VORN_")));
  const child = spawn(HOST_BINARY, ["--serve", "--", ...(options.args ?? [])], {
    env: {
      ...env,
      XDG_DATA_HOME: dirs.data,
      XDG_CONFIG_HOME: dirs.config,
      XDG_CACHE_HOME: path.join(dirs.home, ".cache"),
      XDG_STATE_HOME: path.join(dirs.home, ".local/state"),
      HOME: dirs.home,
      VORN_DEV: "1",
      VORN_MOCK: "1",
      ...options.env,
    },
    stdio: ["pipe", "pipe", "pipe"],
  });
  // A host may run for a whole test: only the end of its standard error is kept.
  let stderr = "";
  child.stderr.setEncoding("utf8").on("data", (chunk: string) => {
    stderr = (stderr + chunk).slice(-STDERR_KEPT_CHARS);
  });
  const closed = new Promise<void>((resolve) => child.once("close", () => resolve()));
  const status = () => hostStatus(child, closed, () => stderr);

  const records: unknown[] = [];
  let url: string;
  try {
    url = await firstLine(child, records);
  } catch (error) {
    const said = await status();
    child.kill("SIGKILL");
    if (root) await removeHostRoot(root);
    throw new Error(`${(error as Error).message}\n${said}`);
  }

  return {
    url,
    dirs,
    records,
    status,
    stop: async () => {
      await stopChild(child);
      if (root) await removeHostRoot(root);
    },
  };
}

function firstLine(child: ChildProcessWithoutNullStreams, records: unknown[]): Promise<string> {
  return new Promise((resolve, reject) => {
    const lines = createInterface({ input: child.stdout });
    let url: string | null = null;
    const timer = setTimeout(() => reject(new Error("vorn-host printed no page address in time")), HOST_START_TIMEOUT_MS);
    lines.on("line", (line) => {
      if (url === null) {
        url = line.trim();
        clearTimeout(timer);
        resolve(url);
        return;
      }
      try {
        records.push(JSON.parse(line));
      } catch {
        records.push(line);
      }
    });
    child.once("error", (error) => {
      clearTimeout(timer);
      reject(new Error(`vorn-host did not start (${HOST_BINARY}): ${error.message}`));
    });
    child.once("exit", () => {
      clearTimeout(timer);
      if (url === null) reject(new Error("vorn-host ended before printing its address"));
    });
  });
}

/**
 * Whether the host still runs, or how it ended and the last lines of its standard error. A page
 * whose host has gone sees only refused requests; this is what says why.
 */
async function hostStatus(
  child: ChildProcessWithoutNullStreams,
  closed: Promise<void>,
  stderr: () => string,
): Promise<string> {
  if (child.exitCode === null && child.signalCode === null) return `vorn-host (pid ${child.pid}) still runs`;
  // The exit can come before the last of its standard error has been read.
  await Promise.race([closed, new Promise((resolve) => setTimeout(resolve, STDERR_DRAIN_MS))]);
  const ended =
    child.signalCode !== null
      ? `vorn-host (pid ${child.pid}) was ended by signal ${child.signalCode}`
      : `vorn-host (pid ${child.pid}) ended with exit code ${child.exitCode}`;
  const written = stderr().trimEnd();
  if (written === "") return `${ended}; it wrote nothing on its standard error`;
  return `${ended}; its standard error ended with:\n${written.split("\n").slice(-STDERR_QUOTED_LINES).join("\n")}`;
}

// The host ends when its standard input closes; a host that hangs is killed.
async function stopChild(child: ChildProcessWithoutNullStreams): Promise<void> {
  if (child.exitCode !== null || child.signalCode !== null) return;
  const exited = new Promise<void>((resolve) => child.once("exit", () => resolve()));
  child.stdin.end();
  const timer = setTimeout(() => child.kill("SIGKILL"), HOST_STOP_TIMEOUT_MS);
  await exited;
  clearTimeout(timer);
}

export interface RigBrowser {
  context: BrowserContext;
  close(): Promise<void>;
}

/**
 * Chromium with a fresh profile of its own, and a home of its own in it: it keeps its crash reports
 * and desktop settings in the home's folders, which go with the profile.
 */
export async function openBrowser(): Promise<RigBrowser> {
  const profile = await mkdtemp(path.join(tmpdir(), "vorn-rig-chromium-"));
  const home = path.join(profile, "home");
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: CHROMIUM,
    headless: true,
    args: CHROMIUM_ARGS,
    env: {
      ...process.env,
      HOME: home,
      XDG_CACHE_HOME: path.join(home, ".cache"),
      XDG_CONFIG_HOME: path.join(home, ".config"),
      XDG_DATA_HOME: path.join(home, ".local/share"),
      XDG_STATE_HOME: path.join(home, ".local/state"),
    },
  });
  return {
    context,
    close: async () => {
      await context.close();
      await rm(profile, { recursive: true, force: true });
    },
  };
}

/** The host each page of the rig was opened on, so that every wait on the page can say how its host is. */
const hostOfPage = new WeakMap<Page, RigHost>();

/**
 * Runs one of the rig's waits on `page`, which needs the host's answers. One that fails says
 * whether the host still runs, and if it ended, how and what it last wrote on standard error.
 */
async function onHost(page: Page, failure: () => string, wait: () => Promise<unknown>): Promise<void> {
  try {
    await wait();
  } catch (error) {
    const host = hostOfPage.get(page);
    const status = host ? await host.status() : "the page was not opened on a host of the rig";
    throw new Error(`${failure()}\n${status}\nthe wait: ${(error as Error).message}`, { cause: error });
  }
}

export interface RigPage {
  page: Page;
  /** Uncaught errors of the page's scripts. */
  errors: Error[];
  /** The commands the page sent to the native half, in order. */
  commands: string[];
}

/**
 * Opens the page of `host`, marked as the rig's so that it exposes `window.__vornRig` (its
 * bridge and stores), and waits until that handle is there.
 */
export async function openPage(browser: RigBrowser, host: RigHost): Promise<RigPage> {
  const page = await browser.context.newPage();
  const errors: Error[] = [];
  const commands: string[] = [];
  page.on("pageerror", (error) => errors.push(error));
  page.on("websocket", (socket) =>
    socket.on("framesent", ({ payload }) => {
      const message = JSON.parse(String(payload)) as { cmd?: string };
      if (message.cmd !== undefined) commands.push(message.cmd);
    }),
  );
  await page.addInitScript(() => {
    window.__VORN_RIG__ = true;
  });
  hostOfPage.set(page, host);
  await loadWithRig(page, errors, () => page.goto(host.url));
  return { page, errors, commands };
}

/** Loads the page again and waits until the rig's handle is back, as `openPage` does. */
export async function reloadPage(page: Page, errors: Error[]): Promise<void> {
  await loadWithRig(page, errors, () => page.reload());
}

/**
 * Loads the page with `load` and waits for `window.__vornRig`. A page that never gets it fails
 * with what it reported from the load on: its script errors and the requests that failed or were
 * refused, and how its host is, so that a load that stalls once in many runs can be read from the
 * failure alone.
 */
async function loadWithRig(page: Page, errors: Error[], load: () => Promise<unknown>): Promise<void> {
  const refused: string[] = [];
  const failed = (request: Request) => refused.push(`${request.url()}: ${request.failure()?.errorText ?? "failed"}`);
  const answered = (response: Response) => {
    if (response.status() >= 400) refused.push(`${response.url()}: ${response.status()}`);
  };
  page.on("requestfailed", failed);
  page.on("response", answered);
  try {
    await onHost(
      page,
      () => {
        const said = [...errors.map((error) => `page error: ${error.message}`), ...refused];
        return `the rig's handle did not appear; the page reported ${said.length ? said.join("; ") : "nothing"}`;
      },
      async () => {
        await load();
        await page.waitForFunction(() => window.__vornRig !== undefined);
      },
    );
  } finally {
    page.off("requestfailed", failed);
    page.off("response", answered);
  }
}

/** Resolves once the page's start-up has passed the store starts (the news load follows them). */
export async function pageStarted(page: Page): Promise<void> {
  await onHost(
    page,
    () => "the page's start-up did not finish",
    () => page.waitForFunction(() => window.__vornRig?.stores.newsStore.loading === false),
  );
}

/** A file's rig: one browser for all its tests, and the host a test starts, stopped after it. */
export function rigPerTest(): { readonly browser: RigBrowser; start(options?: HostOptions): Promise<RigHost> } {
  let browser: RigBrowser | undefined;
  let host: RigHost | null = null;
  beforeAll(async () => {
    browser = await openBrowser();
  });
  afterAll(async () => {
    await browser?.close();
  });
  afterEach(async () => {
    await host?.stop();
    host = null;
  });
  return {
    get browser() {
      if (!browser) throw new Error("the browser opens before the first test");
      return browser;
    },
    async start(options = {}) {
      host = await startHost(options);
      return host;
    },
  };
}

/**
 * Goes on past the sign-in screen without a Vorn account, as a user who continues offline. The
 * host keeps no session between runs, so every page starts signed out; screens that do not need
 * the account start here. A page loaded again after that choice comes back offline by itself.
 */
export async function enterWithoutAccount(page: Page): Promise<void> {
  await onHost(
    page,
    () => "the page never learned whether a Vorn account is signed in",
    () => page.waitForFunction(() => ["signed_out", "offline"].includes(window.__vornRig?.stores.authStore.status ?? "")),
  );
  await page.evaluate(() => {
    const auth = window.__vornRig!.stores.authStore;
    if (auth.status === "signed_out") auth.continueOffline();
  });
}

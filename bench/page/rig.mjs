// What the page benchmarks share: the repository, Chromium as they start it, and the test host.
import { spawn } from "node:child_process";
import { createRequire } from "node:module";
import path from "node:path";
import { createInterface } from "node:readline";
import { fileURLToPath } from "node:url";

export const repo = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../..");
export const { chromium } = createRequire(path.join(repo, "ui/package.json"))("playwright-core");

export const HOST = process.env.VORN_HOST ?? path.join(repo, "build/dev/src/vorn-host");
export const CHROMIUM = process.env.VORN_CHROMIUM ?? "/usr/bin/chromium";
// No GPU, no network of Chromium's own, nothing that phones home or updates itself.
export const CHROMIUM_ARGS = [
  "--headless",
  "--no-sandbox",
  "--disable-gpu",
  "--disable-quic",
  "--no-first-run",
  "--disable-background-networking",
  "--disable-component-update",
  "--disable-sync",
];

const HOST_STOP_TIMEOUT_MS = 5_000;

/**
 * Starts `vorn-host --serve` with its folders under `root`, in development mode, with `env` added;
 * nothing of the caller's own VORN_ settings reaches it. Answers the address it printed and a stop
 * that ends it (killed when it does not end by itself in time).
 */
export async function startHost(root, env) {
  const inherited = Object.fromEntries(Object.entries(process.env).filter(([name]) => !name.startsWith("VORN_")));
  const child = spawn(HOST, ["--serve"], {
    env: {
      ...inherited,
      XDG_DATA_HOME: path.join(root, "data"),
      XDG_CONFIG_HOME: path.join(root, "config"),
      HOME: path.join(root, "home"),
      VORN_DEV: "1",
      ...env,
    },
    stdio: ["pipe", "pipe", "inherit"],
  });
  const url = await new Promise((resolve, reject) => {
    child.once("error", reject);
    child.once("exit", (code) => reject(new Error(`vorn-host ended (${code}) before printing its address`)));
    createInterface({ input: child.stdout }).once("line", resolve);
  });
  return {
    url,
    stop: async () => {
      if (child.exitCode !== null || child.signalCode !== null) return;
      const exited = new Promise((done) => child.once("exit", done));
      child.stdin.end();
      const timer = setTimeout(() => child.kill("SIGKILL"), HOST_STOP_TIMEOUT_MS);
      await exited;
      clearTimeout(timer);
    },
  };
}

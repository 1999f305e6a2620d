// Command round trip of the page's bridge: app_info called from the built page in Chromium,
// through the page's command wrapper, the test host's WebSocket and the real dispatcher.
//
//   node bench/page/bridge_roundtrip.mjs [calls]
//
// Needs the built test host (build/dev/src/vorn-host, or VORN_HOST) and Debian's chromium.
// Reports two runs: one call at a time (latency: median and p99), and 64 calls in flight
// (throughput).
import { mkdtemp, rm } from "node:fs/promises";
import { tmpdir } from "node:os";
import path from "node:path";
import { CHROMIUM, CHROMIUM_ARGS, chromium, startHost } from "./rig.mjs";

const CALLS = Number(process.argv[2] ?? 10_000);
const WARMUP_CALLS = 500;
const IN_FLIGHT = 64;

// Runs inside the page: `calls` app_info calls with at most `inFlight` outstanding; answers the
// latency of every call in milliseconds and the wall time of the run.
async function run({ calls, inFlight }) {
  const invoke = window.__vornRig.invokeCommand;
  const latencies = new Float64Array(calls);
  let next = 0;
  const start = performance.now();
  const worker = async () => {
    while (next < calls) {
      const index = next++;
      const begin = performance.now();
      await invoke("app_info");
      latencies[index] = performance.now() - begin;
    }
  };
  await Promise.all(Array.from({ length: inFlight }, worker));
  return { wall: performance.now() - start, latencies: Array.from(latencies) };
}

function report(label, { wall, latencies }) {
  const sorted = [...latencies].sort((a, b) => a - b);
  const at = (q) => sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))];
  const perSecond = (latencies.length / wall) * 1000;
  console.log(
    `${label.padEnd(24)} ${String(latencies.length).padStart(6)} calls  ${perSecond.toFixed(0).padStart(7)} calls/s  ` +
      `median ${at(0.5).toFixed(3)} ms  p99 ${at(0.99).toFixed(3)} ms  max ${sorted.at(-1).toFixed(3)} ms`,
  );
}

const root = await mkdtemp(path.join(tmpdir(), "vorn-bench-"));
const host = await startHost(root, { VORN_MOCK: "1" });
const context = await chromium.launchPersistentContext(path.join(root, "chromium"), {
  executablePath: CHROMIUM,
  headless: true,
  args: CHROMIUM_ARGS,
});
try {
  const page = await context.newPage();
  await page.addInitScript(() => {
    window.__VORN_RIG__ = true;
  });
  await page.goto(host.url);
  await page.waitForFunction(() => window.__vornRig?.stores.newsStore.loading === false);
  await page.evaluate(run, { calls: WARMUP_CALLS, inFlight: 1 });

  console.log(`app_info round trips from the page (Chromium ${context.browser()?.version() ?? ""})`);
  report("one at a time", await page.evaluate(run, { calls: CALLS, inFlight: 1 }));
  report(`${IN_FLIGHT} in flight`, await page.evaluate(run, { calls: CALLS, inFlight: IN_FLIGHT }));
} finally {
  await context.close();
  await host.stop();
  await rm(root, { recursive: true, force: true });
}

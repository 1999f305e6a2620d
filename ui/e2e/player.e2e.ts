import { createReadStream } from "node:fs";
import { mkdtemp, rm, stat } from "node:fs/promises";
import { createServer, type Server } from "node:http";
import type { AddressInfo } from "node:net";
import { tmpdir } from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { build } from "vite";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { openBrowser, type RigBrowser } from "./harness";
import type { PaintReport } from "./player/main";

// The viewer alone, built from its sources into a page of its own and served over loopback: the
// launcher's page only shows it on a screen that is not built yet.
const here = path.dirname(fileURLToPath(import.meta.url));
const TYPES: Record<string, string> = { ".html": "text/html", ".js": "text/javascript" };

let outDir: string;
let server: Server;
let origin: string;
let browser: RigBrowser;

beforeAll(async () => {
  outDir = await mkdtemp(path.join(tmpdir(), "vorn-player-page-"));
  await build({
    configFile: false,
    root: path.join(here, "player"),
    logLevel: "silent",
    build: { outDir, emptyOutDir: true },
  });
  server = createServer(async (request, response) => {
    const name = new URL(request.url ?? "/", "http://localhost").pathname;
    const file = path.join(outDir, name === "/" ? "index.html" : path.normalize(name));
    const found = file.startsWith(outDir) ? await stat(file).catch(() => null) : null;
    if (!found?.isFile()) {
      response.writeHead(404).end();
      return;
    }
    response.writeHead(200, { "content-type": TYPES[path.extname(file)] ?? "application/octet-stream" });
    createReadStream(file).pipe(response);
  });
  await new Promise<void>((resolve) => server.listen(0, "127.0.0.1", resolve));
  origin = `http://127.0.0.1:${(server.address() as AddressInfo).port}`;
  // Headless Chromium has no GPU here; WebGL runs on its software rasteriser.
  browser = await openBrowser();
});

afterAll(async () => {
  await browser?.close();
  await new Promise((resolve) => server?.close(resolve));
  if (outDir) await rm(outDir, { recursive: true, force: true });
});

describe("the player viewer in Chromium", () => {
  it("paints the textured character onto its transparent canvas", async () => {
    const page = await browser.context.newPage();
    const errors: Error[] = [];
    page.on("pageerror", (error) => errors.push(error));
    await page.goto(origin);
    await page.waitForFunction(() => window.__playerPaint !== undefined);
    const report = (await page.evaluate(() => window.__playerPaint)) as PaintReport | { error: string };

    expect(errors).toEqual([]);
    expect(report).not.toHaveProperty("error");
    const paint = report as PaintReport;
    // The character covers a good part of the view, the page shows through the rest.
    expect(paint.painted).toBeGreaterThan(paint.total * 0.05);
    expect(paint.painted).toBeLessThan(paint.total * 0.6);
    // Both the teal and blue clothes and the skin-coloured face and hands are there: the skin is mapped.
    expect(paint.bluish).toBeGreaterThan(100);
    expect(paint.reddish).toBeGreaterThan(100);
  });
});

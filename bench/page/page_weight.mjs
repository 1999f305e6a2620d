// What the launcher's window loads before the page can draw: the script and style sheet that
// ui/dist/index.html names, with every chunk the script imports statically, compressed the way
// the embedded table could serve them. Also checks that three.js is not among them.
//
//   node bench/page/page_weight.mjs          (after `npm run build` in ui/)
import { readFile } from "node:fs/promises";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { brotliCompressSync, constants, gzipSync } from "node:zlib";

const dist = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../../ui/dist");
// Strings only three.js's own build carries.
const THREE_MARKERS = ["WebGLRenderer", "THREE.WebGLRenderer"];

const html = await readFile(path.join(dist, "index.html"), "utf8");
const named = [...html.matchAll(/(?:src|href)="(\/assets\/[^"]+\.(?:js|css))"/g)].map((match) => match[1].slice(1));

// Follow static imports only: dynamic import() chunks load on first use, not at start.
const initial = new Set();
const pending = [...named];
while (pending.length > 0) {
  const file = pending.pop();
  if (initial.has(file)) continue;
  initial.add(file);
  if (!file.endsWith(".js")) continue;
  const code = await readFile(path.join(dist, file), "utf8");
  for (const match of code.matchAll(/(?:^|[;\n}])\s*import\s*(?:[\w${},*\s]+from\s*)?["'](\.\/[^"']+\.js)["']/g)) {
    pending.push(path.posix.join(path.posix.dirname(file), match[1]));
  }
}

const rows = [];
const total = { raw: 0, gzip: 0, brotli: 0 };
let threeInInitial = false;
for (const file of [...initial].sort()) {
  const bytes = await readFile(path.join(dist, file));
  const sizes = {
    raw: bytes.length,
    gzip: gzipSync(bytes, { level: 9 }).length,
    brotli: brotliCompressSync(bytes, { params: { [constants.BROTLI_PARAM_QUALITY]: 11 } }).length,
  };
  for (const key of Object.keys(total)) total[key] += sizes[key];
  const text = bytes.toString("utf8");
  if (THREE_MARKERS.some((marker) => text.includes(marker))) threeInInitial = true;
  rows.push([file, sizes]);
}

const kb = (n) => `${(n / 1024).toFixed(1)} KiB`.padStart(11);
console.log(`${"initial file".padEnd(36)}${"raw".padStart(11)}${"gzip -9".padStart(11)}${"brotli 11".padStart(11)}`);
for (const [file, sizes] of rows) console.log(`${file.padEnd(36)}${kb(sizes.raw)}${kb(sizes.gzip)}${kb(sizes.brotli)}`);
console.log(`${"total".padEnd(36)}${kb(total.raw)}${kb(total.gzip)}${kb(total.brotli)}`);
console.log(`three.js in the initial load: ${threeInInitial ? "YES" : "no"}`);
process.exitCode = threeInInitial ? 1 : 0;

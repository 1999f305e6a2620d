import { defineConfig } from "vitest/config";

// The end-to-end tests: Node drives Chromium against `vorn-host --serve`; nothing of the page is
// compiled here, the host serves the page it was built with.
export default defineConfig({
  // With the root in e2e/, keep Vite's cache beside the page's packages, out of the sources.
  cacheDir: "../node_modules/.vite-e2e",
  test: {
    root: import.meta.dirname,
    include: ["**/*.e2e.ts"],
    environment: "node",
    testTimeout: 60_000,
    hookTimeout: 60_000,
    // One host and one browser at a time keeps the machine's load, and the timings, calm.
    fileParallelism: false,
  },
});

/// <reference types="node" />
import { svelte } from "@sveltejs/vite-plugin-svelte";
import tailwindcss from "@tailwindcss/vite";
import { defineConfig } from "vitest/config";

// The shell embeds dist/ and serves it from its own scheme; the dev server is what a
// development build of the shell points at instead.
const DEV_HOST = "127.0.0.1";
const DEV_PORT = 1420;

export default defineConfig({
  base: "/",
  plugins: [tailwindcss(), svelte()],
  // Tests mount components in jsdom, which needs Svelte's browser build, not the server one.
  resolve: process.env.VITEST ? { conditions: ["browser"] } : undefined,
  server: {
    host: DEV_HOST,
    port: DEV_PORT,
    strictPort: true,
  },
  build: {
    outDir: "dist",
    assetsDir: "assets",
    // Fonts and pictures stay separate files so the embedded table serves them with their own MIME type.
    assetsInlineLimit: 0,
    sourcemap: false,
    rolldownOptions: {
      output: {
        entryFileNames: "assets/[name]-[hash:8].js",
        chunkFileNames: "assets/[name]-[hash:8].js",
        assetFileNames: "assets/[name]-[hash:8][extname]",
      },
    },
  },
  test: {
    environment: "jsdom",
    include: ["src/**/*.test.ts", "tests/**/*.test.ts"],
    // Tests load the stores afresh; the first load of a file compiles the whole module graph.
    testTimeout: 20_000,
  },
});

/// <reference types="vitest/config" />
import { writeFileSync } from "node:fs";
import { join, resolve } from "node:path";

import tailwindcss from "@tailwindcss/vite";
import react from "@vitejs/plugin-react";
import { defineConfig, type Plugin } from "vite";

import { BASEMAP_STYLE_URL, contentSecurityPolicy, inlineScriptDigests } from "./csp.ts";
import { COMMANDS, EVENTS } from "./src/lib/contract.ts";

// Puts the policy into the start page (right after the character set) and beside it as csp.txt, which
// the shell also sends as a header.
function cspPlugin(): Plugin {
  let policy = "";
  return {
    name: "vantory-csp",
    apply: "build",
    transformIndexHtml: {
      order: "post",
      handler(html) {
        policy = contentSecurityPolicy(inlineScriptDigests(html));
        return html.replace(
          /<meta charset="UTF-8" \/>/,
          (charset) => `${charset}\n    <meta http-equiv="Content-Security-Policy" content="${policy}" />`,
        );
      },
    },
    writeBundle(options) {
      if (options.dir) writeFileSync(join(options.dir, "csp.txt"), policy);
    },
  };
}

// Writes the page's list of commands (with their argument keys) and events where
// VANTORY_UI_CONTRACT_OUT says, beside the built page rather than in it: the registry's test
// compares it with the application's own list.
function contractPlugin(): Plugin {
  return {
    name: "vantory-contract",
    apply: "build",
    closeBundle() {
      const out = process.env.VANTORY_UI_CONTRACT_OUT;
      if (out) writeFileSync(out, `${JSON.stringify({ commands: COMMANDS, events: EVENTS }, null, 2)}\n`);
    },
  };
}

export default defineConfig({
  base: "/",
  plugins: [react(), tailwindcss(), cspPlugin(), contractPlugin()],
  define: { __VANTORY_BASEMAP_STYLE__: JSON.stringify(BASEMAP_STYLE_URL) },
  build: {
    outDir: process.env.VANTORY_UI_OUT_DIR ? resolve(process.env.VANTORY_UI_OUT_DIR) : "dist",
    emptyOutDir: true,
    target: "es2022",
    assetsInlineLimit: 0,
    sourcemap: false,
    // The map renderer is its own chunk, loaded on demand.
    chunkSizeWarningLimit: 1100,
  },
  server: { port: 1420, strictPort: true },
  // The suite runs beside the native and window suites in one ctest run, so a test may wait its
  // turn for a core: generous limits, few workers.
  test: {
    environment: "jsdom",
    include: ["src/**/*.test.{ts,tsx}"],
    maxWorkers: 2,
    testTimeout: 30_000,
    hookTimeout: 30_000,
  },
});

// The page's benchmarks in Chromium with the fake bridge, beside baselines in the same browser.
// Run from ui/ (its packages): see run-page-bench.
import { resolve } from "node:path";


const ui = resolve(__dirname, "../../ui");

export default {
  root: ui,
  // This folder has no packages of its own: bare imports come from the page's.
  resolve: { alias: [{ find: /^(playwright-core)$/, replacement: resolve(ui, "node_modules/$1") }] },
  server: { fs: { allow: [resolve(__dirname, "../..")] } },
  test: {
    include: [resolve(__dirname, "*.bench.spec.ts")],
    environment: "node",
    globalSetup: [resolve(ui, "e2e/globalSetup.ts")],
    pool: "forks",
    maxWorkers: 1,
    testTimeout: 600_000,
    hookTimeout: 120_000,
  },
};

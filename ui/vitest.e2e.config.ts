// The browser tests: the built page in Chromium with the fake bridge (e2e/*.spec.ts).
import { availableParallelism } from "node:os";

import { defineConfig } from "vitest/config";

// One Chromium worker per core this run may use (a CPU set counts, as under taskset), at most
// four: three workers on two cores starved each other past their limits.
const workers = Math.max(1, Math.min(4, availableParallelism()));

export default defineConfig({
  test: {
    include: ["e2e/**/*.spec.ts"],
    environment: "node",
    globalSetup: ["e2e/globalSetup.ts"],
    pool: "forks",
    maxWorkers: workers,
    testTimeout: 60_000,
    hookTimeout: 60_000,
  },
});

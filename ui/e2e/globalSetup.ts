// The built page for the browser tests: the build tree's (VANTORY_UI_DIST, as ctest passes it)
// or one built here into a temporary folder.
import { execFileSync } from "node:child_process";
import { existsSync, mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";

import type { TestProject } from "vitest/node";

// The test build names no remote map style: the page shows its shipped outline only.
export const TEST_BASEMAP_STYLE_URL = "";

declare module "vitest" {
  export interface ProvidedContext {
    uiDist: string;
  }
}

export default function setup(project: TestProject) {
  const given = process.env.VANTORY_UI_DIST;
  if (given && existsSync(join(given, "index.html"))) {
    project.provide("uiDist", resolve(given));
    return;
  }
  const out = mkdtempSync(join(tmpdir(), "vantory-ui-e2e-"));
  execFileSync("npx", ["vite", "build", "--logLevel", "error", "--outDir", out], {
    cwd: resolve(__dirname, ".."),
    stdio: "inherit",
    // The service's address as the default build has it (the page's policy allows its pictures).
    env: {
      VANTORY_BKM_BASE_URL: "https://app.brackmoor.io",
      ...process.env,
      NODE_ENV: "production",
      VANTORY_UI_OUT_DIR: out,
      VANTORY_BASEMAP_STYLE_URL: TEST_BASEMAP_STYLE_URL,
    },
  });
  project.provide("uiDist", out);
  return () => rmSync(out, { recursive: true, force: true });
}

// A page built with other build settings than the test build's (a remote map style, say), for
// the few tests that need one. Built once per test file into a temporary folder.
import { execFile } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { promisify } from "node:util";

const run = promisify(execFile);
const built: string[] = [];

export async function buildPage(settings: Record<string, string>): Promise<string> {
  const out = mkdtempSync(join(tmpdir(), "vantory-ui-variant-"));
  built.push(out);
  await run("npx", ["vite", "build", "--logLevel", "error", "--outDir", out], {
    cwd: resolve(__dirname, ".."),
    timeout: 300_000,
    env: { VANTORY_BKM_BASE_URL: "https://app.brackmoor.io", ...process.env, NODE_ENV: "production", VANTORY_UI_OUT_DIR: out, ...settings },
  });
  return out;
}

export function removeBuiltPages(): void {
  for (const dir of built.splice(0)) rmSync(dir, { recursive: true, force: true });
}

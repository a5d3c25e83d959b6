// The start page: its theme bootstrap and its content-security policy.
import { readFileSync } from "node:fs";
import { join } from "node:path";

import { describe, expect, it } from "vitest";

import { BASEMAP_ORIGINS, contentSecurityPolicy, inlineScriptDigests, serviceImageOrigins } from "../csp.ts";

const html = readFileSync(join(__dirname, "..", "index.html"), "utf8");
const bootstrap = /<script>([\s\S]*?)<\/script>/.exec(html)![1];

function runBootstrap(stored: string | null): string[] {
  document.documentElement.className = "";
  window.localStorage.clear();
  if (stored !== null) window.localStorage.setItem("theme", stored);
  new Function(bootstrap)();
  return Array.from(document.documentElement.classList);
}

describe("theme bootstrap", () => {
  it.each([
    [null, ["dark"]],
    ["dark", ["dark"]],
    ["light", ["light"]],
    ["Light", ["dark"]],
    ["DARK", ["dark"]],
    ["", ["dark"]],
    ["solarized", ["dark"]],
  ])("stored %j gives %j", (stored, classes) => {
    expect(runBootstrap(stored)).toEqual(classes);
  });

  it("never writes the theme", () => {
    runBootstrap(null);
    expect(window.localStorage.getItem("theme")).toBeNull();
  });
});

describe("start page", () => {
  it("has the language, title, icon, viewport and an empty root", () => {
    expect(html).toContain('<html lang="en">');
    expect(html).toContain("<title>Vantory VPN</title>");
    expect(html).toContain('href="./parrot-icon.png"');
    expect(html).toContain('content="width=device-width, initial-scale=1.0"');
    expect(html).toContain('<div id="root"></div>');
  });
});

describe("content-security policy", () => {
  it("allows only the app's own scripts and the digests of inline scripts", () => {
    const digests = inlineScriptDigests(html);
    expect(digests).toHaveLength(1);
    expect(digests[0]).toMatch(/^'sha256-[A-Za-z0-9+/]{43}='$/);
    const policy = contentSecurityPolicy(digests);
    const script = policy.split("; ").find((d) => d.startsWith("script-src "))!;
    expect(script).toBe(`script-src 'self' vantory://app ${digests[0]}`);
    expect(policy).not.toContain("unsafe-eval");
    expect(policy).toContain("connect-src 'self' vantory://app");
    expect(policy).toContain("frame-src 'none'");
    expect(policy).toContain("object-src 'none'");
  });

  it("lets images come from the service's own https origin only", () => {
    const policy = contentSecurityPolicy([], serviceImageOrigins("https://app.example.test/base/"));
    const img = policy.split("; ").find((d) => d.startsWith("img-src "))!;
    // The map's remote style host (when one is set) stands before the service's origin.
    expect(img).toBe(["img-src 'self' vantory://app data: blob:", ...BASEMAP_ORIGINS, "https://app.example.test"].join(" "));
    for (const base of ["http://app.example.test", "not an address", undefined]) expect(serviceImageOrigins(base)).toEqual([]);
  });
});

// The page's content-security policy. Scripts come only from the app's own origin, plus the
// inline scripts of the start page by their SHA-256 digests; no eval. Connections and images go
// only to the app's own origin (the map adds its basemap host to BASEMAP_ORIGINS).
import { createHash } from "node:crypto";

export const APP_ORIGIN = "vantory://app";
export const BASEMAP_ORIGINS: string[] = [];

export function inlineScriptDigests(html: string): string[] {
  const digests: string[] = [];
  for (const match of html.matchAll(/<script\b([^>]*)>([\s\S]*?)<\/script>/g)) {
    if (/\bsrc\s*=/.test(match[1])) continue;
    digests.push(`'sha256-${createHash("sha256").update(match[2], "utf8").digest("base64")}'`);
  }
  return digests;
}

export function contentSecurityPolicy(scriptDigests: string[]): string {
  const self = `'self' ${APP_ORIGIN}`;
  return [
    `default-src ${self}`,
    `script-src ${self} ${scriptDigests.join(" ")}`.trim(),
    `style-src ${self} 'unsafe-inline'`,
    `img-src ${[self, "data:", "blob:", ...BASEMAP_ORIGINS].join(" ")}`,
    `connect-src ${[self, ...BASEMAP_ORIGINS].join(" ")}`,
    `font-src ${self} data:`,
    `worker-src ${self} blob:`,
    "object-src 'none'",
    "base-uri 'none'",
    "form-action 'none'",
    "frame-src 'none'",
    "child-src 'none'",
  ].join("; ");
}

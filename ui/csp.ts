// The page's content-security policy. Scripts come only from the app's own origin, plus the
// inline scripts of the start page by their SHA-256 digests; no eval. Connections and images go
// only to the app's own origin, and to the one host of the map's remote style when one is set;
// images also from the service's own https origin, where the account picture lives.
import { createHash } from "node:crypto";

export const APP_ORIGIN = "vantory://app";

// The map's remote dark style (a build setting; empty for the shipped outline alone). Its host
// serves the style's tiles too; labels are left out by the page.
export const DEFAULT_BASEMAP_STYLE_URL = "https://tiles.openfreemap.org/styles/dark";
export const BASEMAP_STYLE_URL = process.env.VANTORY_BASEMAP_STYLE_URL ?? DEFAULT_BASEMAP_STYLE_URL;

export function basemapOrigins(styleUrl: string): string[] {
  if (!styleUrl) return [];
  const url = new URL(styleUrl);
  if (url.protocol !== "https:" && !(url.protocol === "http:" && url.hostname === "127.0.0.1"))
    throw new Error(`The map style must be an https address: ${styleUrl}`);
  return [url.origin];
}

export const BASEMAP_ORIGINS: string[] = basemapOrigins(BASEMAP_STYLE_URL);

// The https origin of the service's base address (the build passes VANTORY_BKM_BASE_URL), or none.
export function serviceImageOrigins(base: string | undefined): string[] {
  if (!base) return [];
  try {
    const url = new URL(base);
    return url.protocol === "https:" ? [url.origin] : [];
  } catch {
    // Not an address: no origin to allow.
    return [];
  }
}

export function inlineScriptDigests(html: string): string[] {
  const digests: string[] = [];
  for (const match of html.matchAll(/<script\b([^>]*)>([\s\S]*?)<\/script>/g)) {
    if (/\bsrc\s*=/.test(match[1])) continue;
    digests.push(`'sha256-${createHash("sha256").update(match[2], "utf8").digest("base64")}'`);
  }
  return digests;
}

export function contentSecurityPolicy(
  scriptDigests: string[],
  imageOrigins: string[] = serviceImageOrigins(process.env.VANTORY_BKM_BASE_URL),
): string {
  const self = `'self' ${APP_ORIGIN}`;
  return [
    `default-src ${self}`,
    `script-src ${self} ${scriptDigests.join(" ")}`.trim(),
    `style-src ${self} 'unsafe-inline'`,
    `img-src ${[self, "data:", "blob:", ...BASEMAP_ORIGINS, ...imageOrigins].join(" ")}`,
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

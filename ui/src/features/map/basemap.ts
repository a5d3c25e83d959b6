// The map's pictures: a dark land outline shipped with the page (so the map works offline), and,
// when a remote dark style is configured and answers in time, its detail drawn above the outline.
import type { FeatureCollection } from "geojson";
import type { LayerSpecification, SourceSpecification, StyleSpecification } from "maplibre-gl";

import { continuousLand } from "./antimeridian";

declare const __VANTORY_BASEMAP_STYLE__: string;

// The remote style's address, a build setting (empty: the outline alone).
export const BASEMAP_STYLE_URL: string = typeof __VANTORY_BASEMAP_STYLE__ === "string" ? __VANTORY_BASEMAP_STYLE__ : "";
export const BASEMAP_TIMEOUT_MS = 4000;

// The ocean is the theme's background; land a little lighter, its coast lighter still.
export const OCEAN = "#151c2b";
export const LAND = "#1b2436";
export const COAST = "#2a3650";

export async function loadLand(): Promise<FeatureCollection> {
  const [{ feature }, atlas] = await Promise.all([import("topojson-client"), import("world-atlas/land-110m.json")]);
  const topology = ((atlas as any).default ?? atlas) as any;
  const land = feature(topology, topology.objects.land) as unknown;
  const geo = land as FeatureCollection | FeatureCollection["features"][number];
  return continuousLand(geo.type === "FeatureCollection" ? geo : { type: "FeatureCollection", features: [geo] });
}

export function outlineStyle(land: FeatureCollection): StyleSpecification {
  return {
    version: 8,
    sources: { "vantory-land": { type: "geojson", data: land } },
    layers: [
      { id: "vantory-ocean", type: "background", paint: { "background-color": OCEAN } },
      { id: "vantory-land", type: "fill", source: "vantory-land", paint: { "fill-color": LAND } },
      { id: "vantory-coast", type: "line", source: "vantory-land", paint: { "line-color": COAST, "line-width": 0.8 } },
    ],
  };
}

export interface Detail {
  sources: Record<string, SourceSpecification>;
  layers: LayerSpecification[];
}

function onOrigin(address: unknown, origin: string): boolean {
  if (typeof address !== "string") return false;
  try {
    return new URL(address).origin === origin;
  } catch {
    // Not an address: not on the origin either.
    return false;
  }
}

const PATTERNS = ["fill-pattern", "line-pattern", "background-pattern", "fill-extrusion-pattern"];

// What of a remote style may be drawn above the outline: vector and GeoJSON sources served from
// the style's own host (the only host the page's policy names), and their layers without labels,
// icons, patterns or a background of their own.
export function remoteDetail(style: unknown, styleUrl: string): Detail {
  const origin = new URL(styleUrl).origin;
  const out: Detail = { sources: {}, layers: [] };
  if (!style || typeof style !== "object") return out;
  const s = style as { sources?: Record<string, Record<string, unknown>>; layers?: Array<Record<string, unknown>> };
  for (const [id, source] of Object.entries(s.sources ?? {})) {
    if (!source || typeof source !== "object") continue;
    if (source.type === "vector") {
      const tiles = Array.isArray(source.tiles) ? source.tiles : null;
      const fromOrigin = tiles ? tiles.every((t) => onOrigin(t, origin)) : onOrigin(source.url, origin);
      if (fromOrigin) out.sources[`remote-${id}`] = source as unknown as SourceSpecification;
    } else if (source.type === "geojson" && typeof source.data === "object") {
      out.sources[`remote-${id}`] = source as unknown as SourceSpecification;
    }
  }
  for (const layer of s.layers ?? []) {
    if (!layer || typeof layer !== "object" || typeof layer.id !== "string") continue;
    if (layer.type === "symbol" || layer.type === "background" || layer.type === "raster") continue;
    const source = `remote-${String(layer.source)}`;
    if (!(source in out.sources)) continue;
    const paint = (layer.paint ?? {}) as Record<string, unknown>;
    if (PATTERNS.some((p) => p in paint)) continue;
    out.layers.push({ ...layer, id: `remote-${layer.id}`, source } as unknown as LayerSpecification);
  }
  return out;
}

// The remote style, or null when it is not configured, not reachable within the time limit or
// not a style.
export async function fetchRemoteDetail(styleUrl = BASEMAP_STYLE_URL, timeoutMs = BASEMAP_TIMEOUT_MS): Promise<Detail | null> {
  if (!styleUrl) return null;
  const abort = new AbortController();
  const timer = setTimeout(() => abort.abort(), timeoutMs);
  try {
    const answer = await fetch(styleUrl, { signal: abort.signal, credentials: "omit" });
    if (!answer.ok) return null;
    const detail = remoteDetail(await answer.json(), styleUrl);
    return detail.layers.length > 0 ? detail : null;
  } catch (error) {
    console.warn("The remote map style could not be loaded; the outline stays:", String(error));
    return null;
  } finally {
    clearTimeout(timer);
  }
}

// The dark world map behind the whole page: one marker per region, the selected one highlighted,
// the connected one with its popup, and the camera flying to the selection. The renderer is
// loaded on demand; the map takes no pointer input.
import type { Map as MapLibreMap, Marker } from "maplibre-gl";
import { useEffect, useRef, useState } from "react";
import { createPortal } from "react-dom";

import { Popover, PopoverAnchor, PopoverContent } from "../../components/ui/popover";
import { cn } from "../../lib/cn";
import { useLatestOnly } from "../../lib/latestOnly";
import type { Protocol } from "../../lib/types";
import { OCEAN, fetchRemoteDetail, loadLand, outlineStyle } from "./basemap";
import { ConnectedPopup } from "./ConnectedPopup";
import type { MapRegion } from "./mapRegions";
import { NARROW_BELOW_PX, useWindowWidth } from "./useWindowWidth";

export const FLY_ZOOM = 3;
export const FLY_MS = 2500;
export const INITIAL_VIEW = { center: [0, 0] as [number, number], zoom: 4, bearing: 0, pitch: 0 };

export interface CameraTarget {
  center: [number, number];
  zoom: number;
  padding: { left: number; top: number; right: number; bottom: number };
}

export function cameraTarget(regions: MapRegion[], narrow: boolean): CameraTarget {
  const selected = regions.find((r) => r.isSelected);
  if (!selected) return { center: [0, 0], zoom: FLY_ZOOM, padding: { left: 0, top: 0, right: 0, bottom: 0 } };
  return {
    center: [selected.longitude, selected.latitude],
    zoom: FLY_ZOOM,
    padding: narrow ? { left: 0, top: 500, right: 0, bottom: 0 } : { left: 700, top: 200, right: 0, bottom: 0 },
  };
}

function markerImage(region: MapRegion): { src: string; alt: string; pulsing: boolean } {
  if (region.isConnected) return { src: "/vpn-connected.svg", alt: "VPN Connected", pulsing: false };
  if (region.isSelected && region.isConnecting) return { src: "/vpn-connected.svg", alt: "VPN Connecting", pulsing: true };
  if (region.isSelected) return { src: "/vpn-selected.svg", alt: "VPN Selected", pulsing: false };
  return { src: "/vpn-inactive.svg", alt: "VPN Inactive", pulsing: false };
}

type MapLib = typeof import("maplibre-gl");

export interface ServerMapProps {
  regions: MapRegion[];
  vpnProtocol: Protocol;
  // False until the page's start-up has drawn what it fetched: the renderer's loading and
  // set-up take the page's thread for a while and would hold up the first list.
  load?: boolean;
}

export function ServerMap({ regions, vpnProtocol, load = true }: ServerMapProps) {
  const container = useRef<HTMLDivElement>(null);
  const map = useRef<MapLibreMap | null>(null);
  const lib = useRef<MapLib | null>(null);
  const [ready, setReady] = useState(false);
  // Marker elements by region code; React draws into them through portals.
  const [elements, setElements] = useState<Record<string, HTMLElement>>({});
  const markers = useRef(new Map<string, Marker>());
  const narrow = useWindowWidth() < NARROW_BELOW_PX;
  // The renderer's set-up goes on only while it is the latest and the map is there.
  const latest = useLatestOnly();

  // Reports the camera on the container, for the page's own tests and anyone inspecting it.
  const reportCamera = () => {
    const m = map.current;
    const box = container.current;
    if (!m || !box) return;
    const c = m.getCenter();
    box.dataset.cameraCenter = `${c.lng.toFixed(3)},${c.lat.toFixed(3)}`;
    box.dataset.cameraZoom = m.getZoom().toFixed(3);
  };

  useEffect(() => {
    if (!load) return;
    const isCurrent = latest.take("set-up");
    // The one map of markers, kept for the whole life of the component.
    const placed = markers.current;
    (async () => {
      try {
        // Without WebGL the renderer cannot draw: don't fetch it at all.
        const probe = document.createElement("canvas");
        const gl = probe.getContext("webgl2") ?? probe.getContext("webgl");
        if (!gl) throw new Error("WebGL is not available");
        // The probe's context would otherwise hold its share of the GL driver's memory until a
        // collection finds the canvas.
        gl.getExtension("WEBGL_lose_context")?.loseContext();
        const [mod, land] = await Promise.all([import("maplibre-gl"), loadLand(), import("maplibre-gl/dist/maplibre-gl.css")]);
        if (!isCurrent() || !container.current) return;
        const maplibregl = ((mod as unknown as { default?: MapLib }).default ?? mod) as MapLib;
        // One worker is plenty for one outline and a few markers. Under WebKit the renderer
        // would start three, each a script heap of its own in the web process.
        maplibregl.setWorkerCount(1);
        lib.current = maplibregl;
        const m = new maplibregl.Map({
          container: container.current,
          style: outlineStyle(land),
          ...INITIAL_VIEW,
          interactive: false,
          attributionControl: false,
        });
        map.current = m;
        m.on("error", (e) => console.warn("Map:", e.error ? String(e.error) : e));
        // The renderer answers a change of its container's size by resizing its canvas and
        // drawing at once, inside the resize callback. A canvas given a new size gets a new
        // drawing buffer, and WebKit puts it on screen only with its next frame, without that
        // first drawing: the land stayed away (only the markers, which are page elements,
        // showed) until the camera moved. One more drawing in the frame after puts it back.
        m.on("resize", () => {
          requestAnimationFrame(() => {
            if (map.current === m) m.triggerRepaint();
          });
        });
        m.on("moveend", reportCamera);
        // Whether the map has come to rest: no camera move under way and every tile drawn.
        m.on("movestart", () => {
          if (container.current) delete container.current.dataset.mapIdle;
        });
        m.on("idle", () => {
          if (container.current) container.current.dataset.mapIdle = "true";
        });
        m.once("load", () => {
          if (!isCurrent()) return;
          reportCamera();
          setReady(true);
          void fetchRemoteDetail().then((detail) => {
            if (!detail || !isCurrent() || map.current !== m) return;
            try {
              for (const [id, source] of Object.entries(detail.sources)) m.addSource(id, source);
              for (const layer of detail.layers) m.addLayer(layer);
              if (container.current) container.current.dataset.basemap = "detailed";
            } catch (error) {
              console.warn("The remote map style could not be drawn; the outline stays:", String(error));
            }
          });
        });
      } catch (error) {
        // The rest of the page works without the map.
        console.warn("The map could not be loaded:", String(error));
      }
    })();
    return () => {
      latest.expire("set-up");
      placed.forEach((marker) => marker.remove());
      placed.clear();
      map.current?.remove();
      map.current = null;
    };
  }, [load, latest]);

  // One marker per region, anchored at the bottom centre of its image.
  useEffect(() => {
    const m = map.current;
    const maplibregl = lib.current;
    if (!ready || !m || !maplibregl) return;
    const wanted = new Set(regions.map((r) => r.region));
    let changed = false;
    const next: Record<string, HTMLElement> = {};
    for (const [code, marker] of markers.current) {
      if (!wanted.has(code)) {
        marker.remove();
        markers.current.delete(code);
        changed = true;
      }
    }
    for (const region of regions) {
      let marker = markers.current.get(region.region);
      if (!marker) {
        const element = document.createElement("div");
        element.dataset.testid = "map-marker";
        marker = new maplibregl.Marker({ element, anchor: "bottom" }).setLngLat([region.longitude, region.latitude]).addTo(m);
        markers.current.set(region.region, marker);
        changed = true;
      } else {
        marker.setLngLat([region.longitude, region.latitude]);
      }
      next[region.region] = marker.getElement();
    }
    if (changed) setElements(next);
  }, [ready, regions]);

  // The camera follows every new set of regions and every switch between the layouts. A move
  // asked for before the renderer was ready is made once it is.
  useEffect(() => {
    const m = map.current;
    if (!ready || !m) return;
    const target = cameraTarget(regions, narrow);
    m.flyTo({ center: target.center, zoom: target.zoom, duration: FLY_MS, padding: target.padding });
  }, [ready, regions, narrow]);

  return (
    <>
      {/* The renderer's own style makes its container relative, so a fixed frame holds it. */}
      <div className="pointer-events-none fixed inset-0 z-0" style={{ background: OCEAN }}>
        <div ref={container} data-testid="server-map" data-basemap="outline" data-map-ready={ready || undefined} className="h-full w-full" />
      </div>
      {regions.map((region) => {
        const element = elements[region.region];
        return element ? createPortal(<RegionMarker region={region} protocol={vpnProtocol} />, element, region.region) : null;
      })}
    </>
  );
}

function RegionMarker({ region, protocol }: { region: MapRegion; protocol: string }) {
  const image = markerImage(region);
  const img = (
    <img
      src={image.src}
      alt={image.alt}
      width={32}
      height={32}
      data-region={region.region}
      className={cn("block size-8", image.pulsing && "animate-pulse")}
    />
  );
  if (!region.isConnected) return img;
  return (
    <Popover open modal={false}>
      <PopoverAnchor asChild>{img}</PopoverAnchor>
      <PopoverContent
        side="bottom"
        sideOffset={4}
        // Placed again whenever its marker moves (the positioning library watches the marker
        // for layout shifts), not on every animation frame: that would keep a connected, idle
        // page drawing frames without end.
        updatePositionStrategy="optimized"
        onOpenAutoFocus={(e) => e.preventDefault()}
        onInteractOutside={(e) => e.preventDefault()}
        onEscapeKeyDown={(e) => e.preventDefault()}
        // Above the page's content, below the dialogs and drawers (a popover's own layer would lie
        // over an open drawer and hide what it says).
        className="animate-fade-in-up pointer-events-auto z-40 w-auto p-3"
      >
        <ConnectedPopup region={region} protocol={protocol} />
      </PopoverContent>
    </Popover>
  );
}

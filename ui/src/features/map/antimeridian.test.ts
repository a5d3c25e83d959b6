import type { Position } from "geojson";
import { describe, expect, it } from "vitest";

import { continuousRing } from "./antimeridian";
import { loadLand } from "./basemap";

// Longitude steps between neighbours, but for the edge drawn along a pole.
const steps = (ring: Position[]) =>
  ring.slice(1).flatMap((p, i) => (Math.abs(p[1]) === 90 && p[1] === ring[i][1] ? [] : [Math.abs(p[0] - ring[i][0])]));

describe("land rings across the 180th meridian", () => {
  it("leaves an ordinary ring as it is", () => {
    const ring = [[0, 0], [10, 0], [10, 10], [0, 0]];
    expect(continuousRing(ring)).toEqual(ring);
  });

  it("carries a coast across the meridian onto the next copy of the world and back", () => {
    const ring = [[170, 60], [-170, 60], [-170, 70], [170, 70], [170, 60]];
    expect(continuousRing(ring)).toEqual([[170, 60], [190, 60], [190, 70], [170, 70], [170, 60]]);
  });

  it("closes a ring that runs once around the south pole along the pole", () => {
    const ring = [[-180, -70], [0, -65], [180, -70], [-180, -70]];
    expect(continuousRing(ring)).toEqual([
      [-180, -70], [0, -65], [180, -70], [180, -70], [180, -90], [-180, -90], [-180, -70],
    ]);
  });

  it("leaves no ring of the shipped outline with a step across the world", async () => {
    const land = await loadLand();
    let rings = 0;
    for (const feature of land.features) {
      const g = feature.geometry;
      const polygons = g.type === "Polygon" ? [g.coordinates] : g.type === "MultiPolygon" ? g.coordinates : [];
      for (const ring of polygons.flat()) {
        rings++;
        expect(Math.max(...steps(ring))).toBeLessThanOrEqual(180);
      }
    }
    expect(rings).toBeGreaterThan(100);
  });
});

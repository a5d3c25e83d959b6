// The land outline is stitched for spherical drawing: a coast that crosses the 180th meridian
// jumps from +180 to -180 in one step, and Antarctica's ring runs once around the pole. A flat
// map renderer reads such a jump as an edge across the whole world and fills the wrong side of
// it in the tiles it passes, so rings are made continuous (longitudes past ±180 are drawn on the
// next copy of the world) and a ring around a pole is closed along that pole.
import type { FeatureCollection, Geometry, Position } from "geojson";

export function continuousRing(ring: Position[]): Position[] {
  if (ring.length < 2) return ring;
  const out: Position[] = [[...ring[0]]];
  let shift = 0;
  for (let i = 1; i < ring.length; i++) {
    const step = ring[i][0] - ring[i - 1][0];
    if (step > 180) shift -= 360;
    else if (step < -180) shift += 360;
    out.push([ring[i][0] + shift, ...ring[i].slice(1)]);
  }
  if (shift === 0) return out;
  // Once around a pole: down to it at the end, along it and back up to the start.
  const first = out[0];
  const last = out[out.length - 1];
  const pole = ring.reduce((sum, p) => sum + p[1], 0) < 0 ? -90 : 90;
  return [...out, [last[0], pole], [first[0], pole], [first[0], first[1]]];
}

function continuousGeometry(geometry: Geometry): Geometry {
  switch (geometry.type) {
    case "Polygon":
      return { ...geometry, coordinates: geometry.coordinates.map(continuousRing) };
    case "MultiPolygon":
      return { ...geometry, coordinates: geometry.coordinates.map((polygon) => polygon.map(continuousRing)) };
    default:
      return geometry;
  }
}

export function continuousLand(land: FeatureCollection): FeatureCollection {
  return {
    ...land,
    features: land.features.map((f) => ({ ...f, geometry: f.geometry && continuousGeometry(f.geometry) })),
  };
}

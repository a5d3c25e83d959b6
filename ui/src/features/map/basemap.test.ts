import { describe, expect, it } from "vitest";

import { remoteDetail } from "./basemap";

describe("remote map style", () => {
  it("keeps only sources of the style's own host and their layers without labels, patterns or background", () => {
    const style = {
      version: 8,
      sources: {
        base: { type: "vector", url: "https://tiles.example.org/planet" },
        other: { type: "vector", tiles: ["https://elsewhere.example.net/{z}/{x}/{y}.pbf"] },
        relief: { type: "raster", tiles: ["https://tiles.example.org/relief/{z}/{x}/{y}.png"] },
      },
      layers: [
        { id: "bg", type: "background", paint: { "background-color": "#000" } },
        { id: "water", type: "fill", source: "base", "source-layer": "water", paint: { "fill-color": "#0b1120" } },
        { id: "park", type: "fill", source: "base", paint: { "fill-pattern": "park" } },
        { id: "names", type: "symbol", source: "base", layout: { "text-field": "{name}" } },
        { id: "roads", type: "line", source: "other" },
        { id: "hills", type: "raster", source: "relief" },
      ],
    };
    const detail = remoteDetail(style, "https://tiles.example.org/styles/dark");
    expect(Object.keys(detail.sources)).toEqual(["remote-base"]);
    expect(detail.layers.map((l) => l.id)).toEqual(["remote-water"]);
    expect(remoteDetail("not a style", "https://tiles.example.org/s")).toEqual({ sources: {}, layers: [] });
  });
});

// The world map in Chromium with WebGL drawn in software: markers, camera, layouts, outline.
import type { Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";

import type { VpnStatus } from "../src/lib/types";
import { STATUS_DISCONNECTED } from "./fakeBridge";
import { animationsDone, closeBrowser, expectCalled, ORIGIN, screenshotColours, settle, startSignedIn, type StartOptions } from "./harness";
import { buildPage, removeBuiltPages } from "./pageBuild";
import { configFor } from "./serverFixture";

afterAll(closeBrowser);
afterAll(removeBuiltPages);


// Five servers in four regions: a network shares Ireland with a machine server.
const SERVERS = {
  machines: [
    { vpn_key: "us-east-1", label: "Virginia lab", region: "us-east-1", status: null, room_code: null, room_title: null, has_tcp: true },
    { vpn_key: "eu-west-1", label: "Ireland lab", region: "eu-west-1", status: null, room_code: null, room_title: null },
    { vpn_key: "ap-south-1", label: "Mumbai lab", region: "ap-south-1", status: null, room_code: null, room_title: null },
  ],
  networks: [
    { vpn_key: "net-red", label: "Red network", region: "eu-west-1", status: "running", room_code: "red", room_title: "Red Range" },
    { vpn_key: "net-tokyo", label: "Tokyo network", region: "ap-northeast-1", status: "running", room_code: "tk", room_title: "Tokyo Range" },
  ],
};

async function mapPage(options: StartOptions = {}) {
  const started = await startSignedIn({
    clockRunning: true,
    webgl: true,
    // Software WebGL is slow: a smaller window keeps the frames cheap.
    width: 1024,
    height: 640,
    ...options,
    answers: { get_vpn_servers: { ok: SERVERS }, get_vpn_config: { ok: configFor("ap-south-1", "udp") }, ...(options.answers ?? {}) },
  });
  await started.page.locator("[data-testid=server-map][data-map-ready]").waitFor({ timeout: 30_000 });
  expect((await started.page.getByTestId("server-map").boundingBox())?.height).toBe(options.height ?? 640);
  return started;
}

// Notes, once the renderer's chunk has been fetched, whether the loading overlay was still there:
// the map's set-up would hold up the end of its fade-out.
function watchOverlayAtMap() {
  new PerformanceObserver((list) => {
    for (const entry of list.getEntries()) {
      if (/maplibre-gl-[^/]*\.js$/.test(entry.name)) {
        (window as { overlayAtMap?: boolean }).overlayAtMap = !!document.querySelector("[data-testid=loading-overlay]");
      }
    }
  }).observe({ type: "resource", buffered: true });
}

const alts = (page: Page) => page.locator("[data-testid=map-marker] img").evaluateAll((n) => n.map((i) => (i as HTMLImageElement).alt));

async function camera(page: Page) {
  const box = page.getByTestId("server-map");
  const [center, zoom] = [await box.getAttribute("data-camera-center"), await box.getAttribute("data-camera-zoom")];
  return { center: center?.split(",").map(Number), zoom: zoom === null ? null : Number(zoom) };
}

async function settledCamera(page: Page, lng: number, lat: number) {
  await expect
    .poll(async () => {
      const c = await camera(page);
      return c.zoom === 3 && Math.abs(c.center![0] - lng) < 0.05 && Math.abs(c.center![1] - lat) < 0.05;
    }, { timeout: 20_000 })
    .toBe(true);
}

// The length of a camera flight.
const FLY_MS = 2500;

const pickRow = (page: Page, key: string) => page.locator(`[data-testid=server-row][data-key="${key}"] button[aria-pressed]`).click();

describe("server map", { timeout: 240_000 }, () => {
  it("shows one marker per region, flies to the world's centre, then to a pick; set up once the overlay has gone", async () => {
    const { page, errors } = await mapPage({ beforeLoad: (context) => context.addInitScript(watchOverlayAtMap) });
    // The observer's note comes in a task of its own, which a loaded machine may run late.
    await expect.poll(() => page.evaluate(() => (window as { overlayAtMap?: boolean }).overlayAtMap)).toBe(false);
    await expect.poll(() => alts(page)).toEqual(["VPN Inactive", "VPN Inactive", "VPN Inactive", "VPN Inactive"]);
    await settledCamera(page, 0, 0);
    await pickRow(page, "ap-south-1");
    await expect.poll(() => page.locator("[data-region=ap-south-1]").getAttribute("alt")).toBe("VPN Selected");
    await settledCamera(page, 72.88, 19.08);
    await page.screenshot({ path: "/tmp/pagemap-map-wide.png", timeout: 90_000 });
    expect(errors).toEqual([]);
  });

  it("in the narrow layout the camera still centres the pick, and again after a resize", async () => {
    const { page } = await mapPage({ width: 700 });
    await pickRow(page, "eu-west-1");
    await settledCamera(page, -6.26, 52.5);
    await page.screenshot({ path: "/tmp/pagemap-map-narrow.png", timeout: 90_000 });
    await page.getByTestId("server-map").evaluate((b) => b.removeAttribute("data-camera-zoom"));
    await page.setViewportSize({ width: 1024, height: 640 });
    await settledCamera(page, -6.26, 52.5);
  });

  it("the connected popup lies above the page but below an open drawer", async () => {
    const connected: VpnStatus = { state: "connected", vpn_server_name: "eu-west-1", config_filename: "eu-west-1-udp.ovpn", connected_since: null,
      bytes_sent: 0, bytes_received: 0, ip_address: "10.8.0.6", last_error: null };
    const { page, fake } = await mapPage({ width: 1400, height: 800 });
    await pickRow(page, "eu-west-1");
    await fake.answer("get_vpn_status", { ok: connected });
    const popup = page.getByTestId("connected-popup");
    await expect.poll(() => page.getByTestId("popup-ip").textContent(), { timeout: 20_000 }).toBe("10.8.0.6");
    const topAt = () =>
      popup.evaluate((node) => {
        const r = node.getBoundingClientRect();
        const top = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
        return node.contains(top) ? "popup" : top?.closest("[data-testid=help-drawer]") ? "drawer" : "other";
      });
    // The camera may still be flying to the pick (the popup off screen or still rising): wait
    // until it rests where its centre can be hit.
    await expect.poll(topAt, { timeout: 20_000 }).toBe("popup");
    await page.getByRole("button", { name: "Help and Troubleshooting" }).click();
    await page.getByTestId("help-drawer").waitFor();
    // Where the drawer and the popup overlap, the drawer is drawn (or its shade, left of it).
    await expect.poll(topAt, { timeout: 10_000 }).not.toBe("popup");
  });

  it("connected, the marker carries the popup with the protocol, the region and the address, which a click copies", async () => {
    const { page, fake, context, errors } = await mapPage();
    await context.grantPermissions(["clipboard-read", "clipboard-write"], { origin: ORIGIN });
    await pickRow(page, "ap-south-1");
    await expectCalled(fake, "tray_set_selection");
    await fake.answer("get_vpn_status", { ok: { ...STATUS_DISCONNECTED, state: "connected", vpn_server_name: "Mumbai lab", ip_address: "10.8.0.6" } });
    const popup = page.getByTestId("connected-popup");
    // The status poll runs every 2 s of real time here.
    await popup.waitFor({ timeout: 20_000 });
    // It rises into place and stays opaque. (Software WebGL draws its first frame late, and
    // the popup is transparent until its animation has run: wait for it before looking.)
    const content = popup.locator("xpath=..");
    expect(await content.evaluate((n) => getComputedStyle(n).animationName)).toBe("fade-in-up");
    await animationsDone(content);
    expect(await content.evaluate((n) => getComputedStyle(n).opacity)).toBe("1");
    expect(await page.locator("[data-region=ap-south-1]").getAttribute("alt")).toBe("VPN Connected");
    expect(await popup.innerText()).toMatch(/^Connected\s*UDP\s*India \(Mumbai\)\s*IP\s*10\.8\.0\.6$/);
    // The camera flies to the connected server (2.5 s, longer in software WebGL): look once the
    // map says it has come to rest.
    await page.locator("[data-testid=server-map][data-map-idle]").waitFor({ timeout: 30_000 });
    // The popup hangs below its marker, above the page's content layer, and takes the click.
    const hangsBelowItsMarker = async () => {
      const marker = (await page.locator("[data-region=ap-south-1]").boundingBox())!;
      const box = (await popup.boundingBox())!;
      return box.y > marker.y + marker.height && Math.abs(box.x + box.width / 2 - (marker.x + marker.width / 2)) < box.width / 2;
    };
    await expect.poll(hangsBelowItsMarker, { timeout: 20_000 }).toBe(true);
    // Drawn, not only laid out: the word "Connected" shows in the primary green.
    const word = (await popup.getByText("Connected", { exact: true }).boundingBox())!;
    const grid: Array<[number, number]> = [];
    for (let x = Math.ceil(word.x); x < word.x + word.width; x += 2)
      for (let y = Math.ceil(word.y); y < word.y + word.height; y += 2) grid.push([x, y]);
    const green = (await screenshotColours(page, grid)).filter(([r, g, b]) => Math.abs(r - 0xa3) < 40 && Math.abs(g - 0xea) < 40 && Math.abs(b - 0x2a) < 60);
    expect(green.length).toBeGreaterThan(5);
    await page.screenshot({ path: "/tmp/pagemap-map-connected.png", timeout: 90_000 });
    await popup.getByRole("button", { name: /IP/ }).click();
    await popup.getByText("Copied!").waitFor();
    expect(await page.evaluate(() => navigator.clipboard.readText())).toBe("10.8.0.6");
    await popup.getByTestId("popup-ip").waitFor({ timeout: 5_000 });
    expect(errors).toEqual([]);
    // A drawer lies above the popup: the popup takes no press there.
    await fake.emit("tray-open-help");
    await page.getByTestId("help-drawer").waitFor();
    const covered = await popup.evaluate((p) => {
      const r = p.getBoundingClientRect();
      return !p.contains(document.elementFromPoint(r.x + r.width / 2, r.y + r.height / 2));
    });
    expect(covered).toBe(true);
  });

  // 800 px: the narrowest window in which the banner stands beside the panel column.
  it("at 800 px the banner leaves the panel where it was, and the connected popup leaves Disconnect free", async () => {
    const { page, fake } = await mapPage({ width: 800, height: 640 });
    await pickRow(page, "eu-west-1");
    const connect = page.getByRole("button", { name: "Connect", exact: true });
    await expect.poll(() => connect.isEnabled(), { timeout: 20_000 }).toBe(true);
    const cardLeft = async () => (await page.getByTestId("server-panel").boundingBox())!.x;
    const before = await cardLeft();
    // A deprecated interface answers the connect: the banner comes, the panel stays put.
    await fake.answer("connect_vpn", { err: "API request failed: 400 - This API version is deprecated" });
    await connect.click();
    await page.getByTestId("deprecation-banner").waitFor();
    expect(await cardLeft()).toBe(before);
    await fake.answer("get_vpn_status", { ok: { ...STATUS_DISCONNECTED, state: "connected", vpn_server_name: "Ireland lab", ip_address: "10.8.0.6" } });
    await page.getByTestId("popup-ip").waitFor({ timeout: 20_000 });
    // Once the camera rests (the popup follows its marker there), every corner and the centre of
    // Disconnect take a press themselves.
    await page.locator("[data-testid=server-map][data-map-idle]").waitFor({ timeout: 120_000 });
    await animationsDone(page.getByTestId("connected-popup").locator("xpath=.."));
    const disconnect = page.getByRole("button", { name: "Disconnect" });
    const free = () =>
      disconnect.evaluate((button) => {
        const r = button.getBoundingClientRect();
        // 4 px in from each corner: the rounded corners themselves take no press.
        const points = [[r.left + 4, r.top + 4], [r.right - 4, r.top + 4], [r.left + 4, r.bottom - 4], [r.right - 4, r.bottom - 4], [r.left + r.width / 2, r.top + r.height / 2]];
        return points.every(([x, y]) => button.contains(document.elementFromPoint(x, y)));
      });
    await expect.poll(free, { timeout: 20_000 }).toBe(true);
    expect(await cardLeft()).toBe(before);
    await page.screenshot({ path: "/tmp/pagemap-banner-connected-800.png", timeout: 90_000 });
  });

  it("a resize redraws the land at once, without a camera move", async () => {
    const { page } = await mapPage();
    await settledCamera(page, 0, 0);
    await page.locator("[data-testid=server-map][data-map-idle]").waitFor({ timeout: 120_000 });
    // Land drawn: pixels of the land's fill among the ocean, on a grid over the whole window.
    const landShare = async (width: number, height: number) => {
      const grid: Array<[number, number]> = [];
      for (let x = 5; x < width; x += 20) for (let y = 80; y < height; y += 20) grid.push([x, y]);
      const colours = await screenshotColours(page, grid);
      return colours.filter(([r, g, b]) => Math.abs(r - 0x1b) <= 3 && Math.abs(g - 0x24) <= 3 && Math.abs(b - 0x36) <= 3).length / grid.length;
    };
    expect(await landShare(1024, 640)).toBeGreaterThan(0.1);
    const box = page.getByTestId("server-map");
    await box.evaluate((b) => b.removeAttribute("data-camera-zoom"));
    // Still the wide layout: nothing asks the camera to move.
    await page.setViewportSize({ width: 1200, height: 720 });
    await expect.poll(async () => (await box.boundingBox())?.width).toBe(1200);
    await expect.poll(() => landShare(1200, 720), { timeout: 20_000 }).toBeGreaterThan(0.1);
    await page.screenshot({ path: "/tmp/pagemap-map-resized.png", timeout: 90_000 });
  });

  it("a poll that brings the same status moves no camera; a new state does", async () => {
    const { page, fake } = await mapPage();
    await pickRow(page, "ap-south-1");
    await settledCamera(page, 72.88, 19.08);
    // From here the test moves time itself; the camera hook is written when a flight ends.
    await page.clock.pauseAt(new Date((await page.evaluate(() => Date.now())) + 1000));
    const box = page.getByTestId("server-map");
    await box.evaluate((b) => {
      b.removeAttribute("data-camera-center");
      b.removeAttribute("data-camera-zoom");
    });
    const polls = await fake.count("get_vpn_status");
    await page.clock.runFor(2 * 2000 + 100);
    await expectCalled(fake, "get_vpn_status", polls + 2);
    // The page draws the answers in its own time; then long enough for a flight either began to end.
    await settle(page, 10);
    await page.clock.runFor(FLY_MS + 500);
    expect(await box.getAttribute("data-camera-zoom")).toBeNull();
    // A change of the connection state flies again (to the same place), ending in the hook.
    await fake.answer("get_vpn_status", { ok: { ...STATUS_DISCONNECTED, state: "connecting", vpn_server_name: "Mumbai lab" } });
    await page.clock.runFor(2000 + 100);
    await expect.poll(() => page.locator("[data-region=ap-south-1]").getAttribute("alt")).toBe("VPN Connecting");
    await settle(page, 10);
    await page.clock.runFor(FLY_MS + 500);
    await expect.poll(() => box.getAttribute("data-camera-zoom")).toBe("3.000");
  });

  it("without a remote style the shipped outline is the map", async () => {
    const { page } = await mapPage();
    expect(await page.getByTestId("server-map").getAttribute("data-basemap")).toBe("outline");
  });
});

// A build that names a remote style on a host of its own (routed here, never reached).
const STYLE_HOST = "https://basemap.vantory.test";
const STYLE_URL = `${STYLE_HOST}/styles/dark`;
const DETAIL = [0xff, 0x00, 0xff];
// A square of "water" around the world's centre, where the camera rests without a pick.
const square = {
  type: "FeatureCollection",
  features: [{ type: "Feature", properties: {}, geometry: { type: "Polygon", coordinates: [[[-40, -30], [40, -30], [40, 30], [-40, 30], [-40, -30]]] } }],
};
const REMOTE_STYLE = {
  version: 8,
  sources: {
    water: { type: "geojson", data: square },
    // Tiles from another host than the style's: left out.
    roads: { type: "vector", tiles: ["https://elsewhere.vantory.test/{z}/{x}/{y}.pbf"] },
  },
  layers: [
    { id: "paper", type: "background", paint: { "background-color": "#ff0000" } },
    { id: "water", type: "fill", source: "water", paint: { "fill-color": "#ff00ff" } },
    { id: "names", type: "symbol", source: "water", layout: { "text-field": "Sea" } },
    { id: "roads", type: "line", source: "roads", "source-layer": "roads", paint: { "line-color": "#00ff00" } },
  ],
};

describe("server map with a remote style", { timeout: 400_000 }, () => {
  let dist = "";
  beforeAll(async () => {
    dist = await buildPage({ VANTORY_BASEMAP_STYLE_URL: STYLE_URL });
  }, 320_000);

  async function styledMapPage(answer: "style" | "never") {
    const requested: string[] = [];
    const started = await mapPage({
      dist,
      beforeLoad: async (context) => {
        context.on("request", (r) => requested.push(r.url()));
        await context.route(`${STYLE_HOST}/**`, (route) =>
          answer === "style" ? route.fulfill({ status: 200, contentType: "application/json", body: JSON.stringify(REMOTE_STYLE) }) : undefined,
        );
        await context.route("https://elsewhere.vantory.test/**", (route) => route.abort());
      },
    });
    return { ...started, requested };
  }

  it("fetches the style and draws its own-host detail above the outline, without labels, background or other hosts", async () => {
    const { page, requested, errors } = await styledMapPage("style");
    await expect.poll(() => page.getByTestId("server-map").getAttribute("data-basemap"), { timeout: 20_000 }).toBe("detailed");
    await settledCamera(page, 0, 0);
    expect(requested.filter((u) => u.startsWith(STYLE_HOST))).toEqual([STYLE_URL]);
    expect(requested.some((u) => u.includes("elsewhere"))).toBe(false);
    // Right of the panel, over the square: the style's fill. Far right, past the square: the
    // outline's ocean, not the style's red background.
    await expect
      .poll(async () => (await screenshotColours(page, [[800, 400]]))[0], { timeout: 20_000 })
      .toEqual(DETAIL);
    const [edge] = await screenshotColours(page, [[1015, 630]]);
    expect(edge[0]).toBeLessThan(0x60);
    await page.screenshot({ path: "/tmp/pagemap-map-remote-style.png", timeout: 90_000 });
    expect(errors).toEqual([]);
  });

  it("a style that does not answer within 4 s leaves the outline, and the markers work", async () => {
    const { page, requested, errors } = await styledMapPage("never");
    await expect.poll(() => requested.filter((u) => u.startsWith(STYLE_HOST)).length, { timeout: 20_000 }).toBe(1);
    await new Promise((r) => setTimeout(r, 6000));
    expect(await page.getByTestId("server-map").getAttribute("data-basemap")).toBe("outline");
    await expect.poll(() => alts(page)).toEqual(["VPN Inactive", "VPN Inactive", "VPN Inactive", "VPN Inactive"]);
    await pickRow(page, "eu-west-1");
    await settledCamera(page, -6.26, 52.5);
    expect(errors).toEqual([]);
  });
});

// Runs the built page in Debian's Chromium with the fake bridge. The page is served from a
// made-up origin through request interception, so no port is opened.
import { existsSync, readFileSync } from "node:fs";
import { extname, join, normalize } from "node:path";

import AxeBuilder from "@axe-core/playwright";
import { chromium, type Browser, type BrowserContext, type Locator, type Page } from "playwright-core";
import { afterEach, inject } from "vitest";

import { FakeBridge, type CallName, type FakeSetup } from "./fakeBridge";

export const ORIGIN = "https://vantory.test";
export const CHROMIUM = process.env.VANTORY_CHROMIUM ?? "/usr/bin/chromium";
// A fixed start for the page's clock, so dates in the page are stable.
export const CLOCK_START = new Date("2026-01-05T10:00:00Z");

const MEDIA: Record<string, string> = {
  ".html": "text/html; charset=utf-8",
  ".js": "text/javascript",
  ".css": "text/css",
  ".png": "image/png",
  ".gif": "image/gif",
  ".svg": "image/svg+xml",
  ".txt": "text/plain",
};

let browser: Browser | null = null;
// Every page a test opened is closed after it: a page left running (its clock, its polls, the
// map's drawing) would slow every test after it in the same file.
const opened: BrowserContext[] = [];
afterEach(async () => {
  // A context that went away by itself is closed already.
  await Promise.all(opened.splice(0).map((c) => c.close().catch(() => undefined)));
});

let webglBrowser: Browser | null = null;

// Without WebGL: the page leaves the map out (as it does on a machine that cannot draw it), so a
// test that is not about the map does not pay for software-drawn camera flights.
export async function launch(): Promise<Browser> {
  browser ??= await chromium.launch({ executablePath: CHROMIUM, args: ["--no-sandbox", "--disable-gpu", "--disable-3d-apis"] });
  return browser;
}

// A browser that draws WebGL in software (SwiftShader), for the map.
export async function launchWebGl(): Promise<Browser> {
  webglBrowser ??= await chromium.launch({
    executablePath: CHROMIUM,
    args: ["--no-sandbox", "--use-angle=swiftshader", "--enable-unsafe-swiftshader", "--ignore-gpu-blocklist"],
  });
  return webglBrowser;
}

export async function closeBrowser(): Promise<void> {
  await browser?.close();
  await webglBrowser?.close();
  browser = null;
  webglBrowser = null;
}

export interface Started {
  context: BrowserContext;
  page: Page;
  fake: FakeBridge;
  errors: string[];
}

export interface StartOptions extends FakeSetup {
  width?: number;
  height?: number;
  // Leave the clock running in real time after the page loads (default: paused right away).
  clockRunning?: boolean;
  // Draw WebGL (the map) in software.
  webgl?: boolean;
  // Runs before the page loads (routes of its own, say).
  beforeLoad?: (context: BrowserContext) => Promise<unknown>;
  // Another build of the page (pageBuild.ts) instead of the test build.
  dist?: string;
}

// Opens the page with the fake bridge and Playwright's clock installed; the clock is paused so
// the test moves time itself.
export async function startPage(options: StartOptions = {}): Promise<Started> {
  const dist = options.dist ?? inject("uiDist");
  const b = options.webgl ? await launchWebGl() : await launch();
  const context = await b.newContext({ viewport: { width: options.width ?? 1496, height: options.height ?? 816 } });
  opened.push(context);
  await context.route(`${ORIGIN}/**`, async (route) => {
    const path = new URL(route.request().url()).pathname;
    const file = normalize(join(dist, path === "/" ? "index.html" : path));
    if (!file.startsWith(dist) || !existsSync(file)) return route.fulfill({ status: 404, body: "Not found" });
    await route.fulfill({
      status: 200,
      body: readFileSync(file),
      headers: { "content-type": MEDIA[extname(file)] ?? "application/octet-stream" },
    });
  });
  await options.beforeLoad?.(context);
  const page = await context.newPage();
  const errors: string[] = [];
  page.on("pageerror", (e) => errors.push(String(e)));
  page.on("console", (m) => {
    if (m.type() === "error") errors.push(m.text());
  });
  const fake = await FakeBridge.install(page, options);
  await page.clock.install({ time: CLOCK_START });
  // Paused a little after the start (pausing needs a time still ahead); no page runs yet.
  if (!options.clockRunning) await page.clock.pauseAt(new Date(CLOCK_START.getTime() + 10_000));
  await page.goto(`${ORIGIN}/index.html`);
  return { context, page, fake, errors };
}

// The colours of a screenshot of the page at the given points, read back through the page's own
// image decoder (no PNG reader needed here).
export async function screenshotColours(page: Page, points: Array<[number, number]>): Promise<Array<[number, number, number]>> {
  const png = (await page.screenshot({ timeout: 90_000 })).toString("base64");
  return page.evaluate(
    ([data, at]) =>
      new Promise<Array<[number, number, number]>>((done, fail) => {
        const image = new Image();
        image.onload = () => {
          const canvas = document.createElement("canvas");
          canvas.width = image.naturalWidth;
          canvas.height = image.naturalHeight;
          const g = canvas.getContext("2d")!;
          g.drawImage(image, 0, 0);
          done(at.map(([x, y]) => Array.from(g.getImageData(x, y, 1, 1).data.slice(0, 3)) as [number, number, number]));
        };
        image.onerror = () => fail(new Error("the screenshot could not be decoded"));
        image.src = `data:image/png;base64,${data}`;
      }),
    [png, points] as const,
  );
}

// Lets pending promise chains and React renders finish without moving the page's clock.
// (A message channel, since the paused clock holds every timer and animation frame.)
export async function settle(page: Page, rounds = 5): Promise<void> {
  for (let i = 0; i < rounds; i++)
    await page.evaluate(
      () =>
        new Promise((resolve) => {
          const channel = new MessageChannel();
          channel.port1.onmessage = () => resolve(null);
          channel.port2.postMessage(0);
        }),
    );
}

// Waits until the element's own animations (a drawer sliding in, say) have finished, so its box
// is the resting one. CSS animations run in real time whatever the page's clock does.
export async function animationsDone(locator: Locator): Promise<void> {
  await locator.evaluate((node) => Promise.all(node.getAnimations().map((a) => a.finished)));
}

// Serious and critical accessibility violations of what is on screen now. axe waits on the
// page's timers, so the clock runs in real time from here on.
export async function seriousViolations(page: Page): Promise<string[]> {
  await page.clock.resume();
  // Judge the resting look: a fade caught half-way (the overlay's rotating line) is not what the
  // user reads, so motion stops for the check.
  await page.addStyleTag({ content: "*, *::before, *::after { animation: none !important; transition: none !important; }" });
  const result = await new AxeBuilder({ page }).analyze();
  return result.violations
    .filter((v) => v.impact === "serious" || v.impact === "critical")
    .map((v) => `${v.id}: ${v.help} (${v.nodes.map((n) => n.target.join(" ")).join(", ")})`);
}

// A page whose user is signed in and whose environment check succeeded (the overlay is gone).
export async function startSignedIn(options: StartOptions = {}): Promise<Started> {
  const started = await startPage({
    ...options,
    answers: { auth_get_self: { ok: { username: "fake-user", avatar: "", local: { vmRegion: "eu-west-1" } } }, ...(options.answers ?? {}) },
  });
  await started.page.getByTestId("loading-overlay").waitFor({ state: "detached", timeout: options.webgl ? 90_000 : undefined });
  await expectCalled(started.fake, "get_running_instances");
  return started;
}

// Waits until the page has invoked a command (at least `times` times).
export async function expectCalled(fake: FakeBridge, name: CallName, times = 1): Promise<void> {
  const end = Date.now() + 10_000;
  while ((await fake.count(name)) < times) {
    if (Date.now() > end) throw new Error(`${name} was not invoked ${times} time(s); calls: ${(await fake.callNames()).join(", ")}`);
    await new Promise((r) => setTimeout(r, 50));
  }
}

// The texts of the notices on screen, oldest first.
export async function toastTexts(page: Page): Promise<string[]> {
  return page.locator("[data-toast-type]").allTextContents();
}

export async function toasts(page: Page): Promise<Array<{ type: string | null; text: string }>> {
  return page.locator("[data-toast-type]").evaluateAll((nodes) =>
    nodes.map((n) => ({ type: n.getAttribute("data-toast-type"), text: (n.querySelector("p")?.textContent ?? "").trim() })),
  );
}

// The page's own costs in Chromium with the fake bridge, each beside a baseline measured in the
// same browser in the same run:
//   - the Logs tab taking 10 000 lines in one batch (until the newest is drawn) and scrolling
//     through them, against a bare page adding the same lines as plain elements and scrolling;
//   - the page's JavaScript heap after an hour of status polling (the page's clock moved by an
//     hour), against the heap right after start.
// Prints medians and ratios; asserts nothing about speed.
import type { Page } from "playwright-core";
import { afterAll, it } from "vitest";

import { STATUS_DISCONNECTED } from "../../ui/e2e/fakeBridge";
import { closeBrowser, launch, startSignedIn } from "../../ui/e2e/harness";

afterAll(closeBrowser);

const LINES = 10_000;
const RUNS = 5;

function entries() {
  return Array.from({ length: LINES }, (_, i) => ({
    id: i + 1,
    timestamp: "10:00:00",
    level: i % 50 === 0 ? "WARN" : "INFO",
    message: `line ${i + 1}: TLS: soft reset sec=3600/3600 bytes=${i * 7}/-1 pkts=${i}/0`,
  }));
}

const median = (xs: number[]) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const ms = (x: number) => `${x.toFixed(1)} ms`;

// Scrolls a box from top to bottom in screen-high steps, one frame each; the total time.
async function scrollThrough(page: Page, selector: string): Promise<number> {
  return page.evaluate(async (sel) => {
    const box = document.querySelector(sel) as HTMLElement;
    const frame = () => new Promise((r) => requestAnimationFrame(() => r(null)));
    box.scrollTop = 0;
    await frame();
    const start = performance.now();
    while (box.scrollTop + box.clientHeight < box.scrollHeight) {
      box.scrollTop += box.clientHeight;
      await frame();
    }
    return performance.now() - start;
  }, selector);
}

async function ourLogsRun(): Promise<{ append: number; scroll: number; shown: number }> {
  const { page } = await startSignedIn({ clockRunning: true });
  await page.getByRole("button", { name: "Help and Troubleshooting" }).click();
  await page.getByTestId("help-drawer").waitFor();
  await page.getByRole("tab", { name: "Logs" }).click();
  const append = await page.evaluate(async (batch) => {
    const box = document.querySelector("[data-testid=help-log-box]") as HTMLElement;
    const last = batch[batch.length - 1].message;
    const start = performance.now();
    (window as any).__fake.emit("vpn-logs", batch);
    await new Promise<void>((resolve) => {
      const look = () => (box.lastElementChild?.textContent?.includes(last) ? resolve() : requestAnimationFrame(look));
      look();
    });
    await new Promise((r) => requestAnimationFrame(() => r(null)));
    return performance.now() - start;
  }, entries());
  const shown = await page.getByTestId("help-log-line").count();
  const scroll = await scrollThrough(page, "[data-testid=help-log-box]");
  await page.context().close();
  return { append, scroll, shown };
}

// The same lines as plain elements in a bare page of the same size and font.
async function bareLogsRun(): Promise<{ append: number; scroll: number }> {
  const context = await (await launch()).newContext({ viewport: { width: 1496, height: 816 } });
  const page = await context.newPage();
  await page.setContent(
    `<div id="box" style="height:600px;width:640px;overflow-y:auto;font:12px monospace;line-height:1.6"></div>`,
  );
  const append = await page.evaluate(async (batch) => {
    const box = document.getElementById("box") as HTMLElement;
    const start = performance.now();
    const fragment = document.createDocumentFragment();
    for (const e of batch) {
      const line = document.createElement("div");
      line.textContent = `${e.timestamp} [${e.level}] ${e.message}`;
      fragment.appendChild(line);
    }
    box.appendChild(fragment);
    box.scrollTop = box.scrollHeight;
    await new Promise((r) => requestAnimationFrame(() => r(null)));
    await new Promise((r) => requestAnimationFrame(() => r(null)));
    return performance.now() - start;
  }, entries());
  const scroll = await scrollThrough(page, "#box");
  await context.close();
  return { append, scroll };
}

it("Logs tab with 10 000 lines: append and scroll", async () => {
  const ours: Array<{ append: number; scroll: number; shown: number }> = [];
  const bare: Array<{ append: number; scroll: number }> = [];
  for (let i = 0; i < RUNS; i++) {
    ours.push(await ourLogsRun());
    bare.push(await bareLogsRun());
  }
  const [oa, os, ba, bs] = [
    median(ours.map((r) => r.append)),
    median(ours.map((r) => r.scroll)),
    median(bare.map((r) => r.append)),
    median(bare.map((r) => r.scroll)),
  ];
  console.log(`logs: ${LINES} lines in, ${ours[0].shown} drawn (the view keeps the newest)`);
  console.log(`logs append: ours ${ms(oa)}, bare ${ms(ba)}, ratio ${(oa / ba).toFixed(2)}`);
  console.log(`logs scroll: ours ${ms(os)}, bare ${ms(bs)}, ratio ${(os / bs).toFixed(2)}`);
});

async function heapUsed(page: Page): Promise<number> {
  const cdp = await page.context().newCDPSession(page);
  await cdp.send("HeapProfiler.collectGarbage");
  const { usedSize } = (await cdp.send("Runtime.getHeapUsage")) as { usedSize: number };
  await cdp.detach();
  return usedSize;
}

it("page heap after an hour of status polling stays flat", async () => {
  const connected = { ...STATUS_DISCONNECTED, state: "connected", vpn_server_name: "eu-west-1", ip_address: "10.8.0.6" };
  const { page, fake } = await startSignedIn({ answers: { get_vpn_status: { ok: connected } } });
  // The fake's own records (calls, console lines) would grow with every poll: emptied as the hour goes.
  const forgetCalls = () =>
    page.evaluate(() => {
      (window as any).__fake.calls.length = 0;
      (window as any).__fake.consoleLines.length = 0;
    });
  await page.clock.runFor(60_000);
  await forgetCalls();
  const start = await heapUsed(page);
  const before = await fake.count("get_vpn_status");
  let polls = 0;
  const quarters: number[] = [];
  for (let minute = 1; minute <= 60; minute++) {
    await page.clock.runFor(60_000);
    polls += await fake.count("get_vpn_status");
    await forgetCalls();
    if (minute % 15 === 0) quarters.push(await heapUsed(page));
  }
  const end = quarters[quarters.length - 1];
  const kib = (x: number) => `${(x / 1024).toFixed(0)} KiB`;
  console.log(`heap: ${polls + before} status polls in the simulated hour`);
  console.log(`heap: start ${kib(start)}, every quarter hour ${quarters.map(kib).join(", ")}`);
  console.log(`heap: after an hour / start ${(end / start).toFixed(3)}, last quarter's growth ${kib(end - quarters[2])}`);
});

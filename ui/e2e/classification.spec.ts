// Refusals recognised by the service's own sentences, through the places that meet them.
import type { Page } from "playwright-core";
import { afterAll, describe, expect, it } from "vitest";

import type { VpnStatus } from "../src/lib/types";
import { ENVIRONMENT_READY, USER, type Answers, type FakeBridge } from "./fakeBridge";
import { animationsDone, closeBrowser, expectCalled, settle, startPage, startSignedIn, toasts } from "./harness";
import { SERVERS, configFor } from "./serverFixture";

// Screenshots of the stopped page, kept for a look.
const screenshotPath = (name: string) => `${process.env.VANTORY_SCREENSHOTS ?? "/tmp/vantory-e2e-shots"}/${name}`;

afterAll(closeBrowser);

const ACCOUNT_NEEDS_NEWER_VERSION =
  "Your account could not be loaded because this version of Vantory VPN is deprecated. Please download the latest version to continue.";
const OUTDATED = "This version of Vantory VPN is outdated. Please download the latest version.";
const BANNED = "Your account has been banned from using Vantory VPN.";
const NO_SUBSCRIPTION = "An active BKM subscription is required to use Vantory VPN.";

describe("the account check at start-up", () => {
  it.each([
    ["This version of Vantory VPN is no longer supported. Please upgrade to the latest version.", "warning", OUTDATED],
    ["API request failed: 410 - Gone", "warning", OUTDATED],
    ["API request failed: 410 - You are banned", "warning", OUTDATED],
    ["API request failed: 426 - Client version too old", "warning", OUTDATED],
    ["You are banned from using Vantory VPN", "error", BANNED],
    ["API request failed: 403 - Account banned", "error", BANNED],
    ["You need an active BKM subscription to use Vantory VPN", "error", NO_SUBSCRIPTION],
    ["API request failed: 402 - Your subscription has expired", "error", NO_SUBSCRIPTION],
  ])("%j blocks the page behind the overlay with its notice there and in a %s toast", async (sentence, type, text) => {
    const { page, fake } = await startPage({ answers: { auth_get_self: { err: sentence } } });
    await expect.poll(() => toasts(page)).toEqual([{ type, text }]);
    await expect.poll(() => page.getByTestId("blocked-notice").textContent()).toBe(text);
    await page.clock.runFor(10_000); // the notice outlives the toast
    await expect.poll(() => toasts(page)).toEqual([]);
    expect(await page.getByTestId("blocked-notice").textContent()).toBe(text);
    expect(await page.getByTestId("loading-overlay").isVisible()).toBe(true);
    expect(await page.getByTestId("sign-in-dialog").count()).toBe(0);
    expect(await fake.count("tray_clear_selection")).toBe(0);
    expect(await fake.count("check_environment")).toBe(0);
  });

  it("the not-signed-in sentence means nobody is signed in: the sign-in dialog, nothing else", async () => {
    const { page, fake } = await startPage({ answers: { auth_get_self: { err: "You are not authenticated. Please login to continue." } } });
    await page.getByTestId("sign-in-dialog").waitFor();
    await expectCalled(fake, "tray_clear_selection");
    await settle(page);
    expect(await toasts(page)).toEqual([]);
    expect(await page.getByTestId("blocked-notice").count()).toBe(0);
  });

  // Any other failure leaves no account either, so the sign-in dialog opens, but the person is
  // told why: signing in again would otherwise loop back to the dialog without a word.
  // The account check's own sentence for a service error.
  const UNAVAILABLE = 'Failed to get user info: 503 Service Unavailable - {"message": "Service Unavailable"}';
  it.each([
    UNAVAILABLE,
    "Request failed: Connection refused (127.0.0.1:4100)",
    "Request failed: could not resolve upgrade.brackmoor.example",
    "Failed to parse user data: unexpected token at BKM-410",
    "Invalid response format: missing 'data.user' field",
  ])("%j: the sign-in dialog and the sentence as an error notice", async (sentence) => {
    const { page, fake } = await startPage({ answers: { auth_get_self: { err: sentence } } });
    await page.getByTestId("sign-in-dialog").waitFor();
    await expectCalled(fake, "tray_clear_selection");
    await expect.poll(() => toasts(page)).toEqual([{ type: "error", text: sentence }]);
    expect(await page.getByTestId("blocked-notice").count()).toBe(0);
    expect(await fake.count("check_environment")).toBe(0);
  });

  it("a sign-in whose account check fails so says it, in a notice and in the dialog, which stays", async () => {
    const { page, fake } = await startPage({ answers: { auth_get_self: { err: UNAVAILABLE } } });
    const dialog = page.getByTestId("sign-in-dialog");
    await dialog.waitFor();
    await expect.poll(() => toasts(page)).toEqual([{ type: "error", text: UNAVAILABLE }]);
    // Past the notice's 30 s of silence for the same words.
    await page.clock.runFor(31_000);
    await expect.poll(() => toasts(page)).toEqual([]);
    await dialog.getByRole("button", { name: "Log in with browser" }).click();
    await expectCalled(fake, "auth_get_self", 2);
    await expect.poll(() => toasts(page)).toEqual([{ type: "error", text: UNAVAILABLE }]);
    await expect.poll(() => dialog.getByRole("alert").textContent()).toBe(UNAVAILABLE);
    expect(await dialog.getByRole("button", { name: "Log in with browser" }).isEnabled()).toBe(true);
    expect(await fake.count("check_environment")).toBe(0);
  });

  // The service refuses both account requests with its deprecation sentence: there is no account
  // to go on with, so the page stops behind the overlay, which says why and what to do, and the
  // banner stands above it. Dismissing the banner, now or before, leaves the overlay's notice.
  const DEPRECATED = "API request failed: 400 - API version 1.1.0 is deprecated";
  const BOTH_DEPRECATED = { auth_get_self: { err: DEPRECATED }, get_user_self: { err: DEPRECATED } };

  it("a deprecated account check stops the page behind the overlay, saying what to do, with the banner above", async () => {
    const { page, fake } = await startPage({ answers: BOTH_DEPRECATED });
    const banner = page.getByRole("alert").filter({ hasText: "New version available:" });
    await banner.waitFor();
    expect(await banner.textContent()).toBe(
      "New version available: A newer version of Vantory VPN is available. Consider updating to get the latest features and improvements.",
    );
    await expect.poll(() => page.getByTestId("blocked-notice").textContent()).toBe(ACCOUNT_NEEDS_NEWER_VERSION);
    await page.screenshot({ path: screenshotPath("deprecated-account-check.png") });
    await settle(page);
    expect(await page.getByTestId("loading-overlay").isVisible()).toBe(true);
    expect(await page.getByTestId("sign-in-dialog").count()).toBe(0);
    expect(await toasts(page)).toEqual([]);
    for (const name of ["check_environment", "get_user_self", "get_vpn_servers", "tray_clear_selection"] as const)
      expect(await fake.count(name)).toBe(0);
    await banner.getByRole("button", { name: "Dismiss" }).click();
    await banner.waitFor({ state: "detached" });
    expect(await page.evaluate(() => localStorage.getItem("vantory-vpn-api-deprecation-dismissed"))).toBe("true");
    expect(await page.getByTestId("blocked-notice").textContent()).toBe(ACCOUNT_NEEDS_NEWER_VERSION);
    expect(await page.getByTestId("blocked-notice").isVisible()).toBe(true);
  });

  it("with the banner dismissed before, the overlay still says why the page stops", async () => {
    const { page, fake } = await startPage({
      answers: BOTH_DEPRECATED,
      localStorage: { "vantory-vpn-api-deprecation-dismissed": "true" },
    });
    await expect.poll(() => page.getByTestId("blocked-notice").textContent()).toBe(ACCOUNT_NEEDS_NEWER_VERSION);
    await settle(page);
    await page.screenshot({ path: screenshotPath("deprecated-account-check-dismissed.png") });
    expect(await page.getByText("New version available:").count()).toBe(0);
    expect(await toasts(page)).toEqual([]);
    expect(await page.getByTestId("loading-overlay").isVisible()).toBe(true);
    expect(await fake.count("check_environment")).toBe(0);
  });

  it("the tray hears the protocol before the account is asked", async () => {
    const { fake } = await startPage({ answers: BOTH_DEPRECATED });
    await expectCalled(fake, "auth_get_self");
    const names = await fake.callNames();
    expect(names.indexOf("tray_set_protocol")).toBeGreaterThanOrEqual(0);
    expect(names.indexOf("tray_set_protocol")).toBeLessThan(names.indexOf("auth_get_self"));
    expect((await fake.calls("tray_set_protocol"))[0].args).toEqual({ protocol: "udp" });
  });
});

describe("the server load", () => {
  it.each([
    ["API request failed: 500 - Internal Server Error", { type: "error", text: "Failed to load VPN servers" }],
    ["Request failed: timed out after 30 s (port 4100)", { type: "error", text: "Failed to load VPN servers" }],
    ["You need an active BKM subscription to use Vantory VPN", { type: "error", text: NO_SUBSCRIPTION }],
    ["API request failed: 410 - Gone", { type: "warning", text: OUTDATED }],
  ])("%j", async (sentence, notice) => {
    const { page } = await startSignedIn({ answers: { get_vpn_servers: { err: sentence } } });
    await expect.poll(() => toasts(page)).toEqual([notice]);
  });

  it("a deprecated interface shows the banner instead of a notice", async () => {
    const { page } = await startSignedIn({
      answers: { get_vpn_servers: { err: "API request failed: 400 - This API version is deprecated" } },
    });
    await page.getByText("New version available:").waitFor();
    expect(await toasts(page)).toEqual([]);
  });
});

describe("above the overlay", () => {
  it("the banner and a notice are on top of the overlay of a stopped page, and the banner can be dismissed", async () => {
    const { page, fake } = await startPage({
      answers: { auth_get_self: { err: "API request failed: 400 - API version 1.1.0 is deprecated" } },
    });
    const banner = page.getByRole("alert").filter({ hasText: "New version available:" });
    await banner.waitFor();
    await fake.emit("tray-connect-request");
    await expect
      .poll(() => toasts(page))
      .toEqual([{ type: "warning", text: "Sign in and complete setup before connecting." }]);
    expect(await page.getByTestId("loading-overlay").isVisible()).toBe(true);
    const onTop = (selector: string) =>
      page.evaluate((sel) => {
        const el = document.querySelector(sel)!;
        const r = el.getBoundingClientRect();
        return el.contains(document.elementFromPoint(r.x + r.width / 2, r.y + r.height / 2));
      }, selector);
    expect(await onTop("[data-testid=deprecation-banner]")).toBe(true);
    await animationsDone(page.locator("[data-toast-type]")); // it slides in from the edge
    expect(await onTop("[data-toast-type]")).toBe(true);
    await banner.getByRole("button", { name: "Dismiss" }).click();
    await banner.waitFor({ state: "detached" });
    expect(await page.getByTestId("blocked-notice").textContent()).toBe(ACCOUNT_NEEDS_NEWER_VERSION);
  });

  it("while the environment check keeps the overlay up, a deprecated server load raises the banner above it", async () => {
    const { page, fake } = await startPage({
      answers: {
        auth_get_self: { ok: USER },
        check_environment: { defer: true },
        get_vpn_servers: { err: "API request failed: 400 - This API version is deprecated" },
      },
    });
    // The periodic refresh runs while the check still waits.
    await page.getByTestId("deprecation-banner").waitFor();
    expect(await page.getByTestId("loading-overlay").isVisible()).toBe(true);
    const [check] = await fake.pending("check_environment");
    await fake.settle(check, { ok: ENVIRONMENT_READY });
    await page.getByTestId("loading-overlay").waitFor({ state: "detached" });
    expect(await toasts(page)).toEqual([]);
  });
});

describe("where the banner stands", () => {
  // The main area's items stack below 768 px, the banner first, and stand side by side from there,
  // the panel column on the left where it stands without the banner.
  it.each([
    [1496, "beside"],
    [768, "beside"],
    [767, "above"],
  ] as const)("at %i px wide the banner stands %s the panel column", async (width, where) => {
    const { page } = await startSignedIn({ width, answers: { get_vpn_servers: { err: "API request failed: 400 - This API version is deprecated" } } });
    await page.getByTestId("deprecation-banner").waitFor();
    const [banner, column] = await Promise.all(
      ["deprecation-banner", "server-panel-column"].map((id) => page.getByTestId(id).boundingBox()),
    );
    expect(banner && column).toBeTruthy();
    if (where === "beside") {
      expect(Math.round(banner!.y)).toBe(Math.round(column!.y));
      expect(column!.x + column!.width).toBeLessThanOrEqual(banner!.x);
      expect(Math.round(column!.x)).toBe(24);
      // The column keeps half the main area.
      expect(Math.abs(column!.width - (width - 48) / 2)).toBeLessThanOrEqual(1.5);
    } else {
      expect(banner!.y + banner!.height).toBeLessThanOrEqual(column!.y);
      expect(Math.round(banner!.x)).toBe(Math.round(column!.x));
    }
    if (width === 1496) await page.screenshot({ path: screenshotPath("deprecation-banner-beside.png") });
  });
});

describe("below the drawers and the setup guide", () => {
  // Where the banner and the panel overlap: is the panel drawn there, and is the banner drawn
  // anywhere it can be seen (its centre)?
  const layers = (page: Page, panel: string) =>
    page.evaluate((sel) => {
      const banner = document.querySelector("[data-testid=deprecation-banner]")!;
      const other = document.querySelector(sel)!;
      const a = banner.getBoundingClientRect();
      const b = other.getBoundingClientRect();
      const [left, right] = [Math.max(a.left, b.left), Math.min(a.right, b.right)];
      const [top, bottom] = [Math.max(a.top, b.top), Math.min(a.bottom, b.bottom)];
      const overlap = right > left && bottom > top ? document.elementFromPoint((left + right) / 2, (top + bottom) / 2) : null;
      return {
        overlaps: overlap !== null,
        panelOnTop: overlap !== null && other.contains(overlap),
        bannerCentreOnTop: banner.contains(document.elementFromPoint(a.x + a.width / 2, a.y + a.height / 2)),
      };
    }, panel);
  const covered = { overlaps: true, panelOnTop: true, bannerCentreOnTop: false };

  // Narrow enough that the drawers reach over the banner, which stands beside the panel column.
  const OVERLAPPING_WIDTH = 800;

  it("an open Settings or Help drawer and the setup guide lie above the banner", async () => {
    const { page } = await startSignedIn({
      width: OVERLAPPING_WIDTH,
      answers: {
        get_vpn_servers: { err: "API request failed: 400 - This API version is deprecated" },
        check_openvpn_installed: { ok: "UNINSTALLED" },
        get_openvpn_path: { ok: null },
        check_helper_status: { ok: true },
        get_helper_version: { ok: { expected_version: "0.10.0", features: [], is_outdated: false, version: "0.10.0" } },
      },
    });
    await page.getByTestId("deprecation-banner").waitFor();
    expect((await layers(page, "[data-testid=server-panel-column]")).bannerCentreOnTop).toBe(true);

    await page.getByRole("button", { name: "Help and Troubleshooting" }).click();
    const help = page.getByTestId("help-drawer");
    await help.waitFor();
    await animationsDone(help);
    expect(await layers(page, "[data-testid=help-drawer]")).toEqual(covered);
    await page.keyboard.press("Escape");
    await help.waitFor({ state: "detached" });

    await page.getByRole("button", { name: "Settings" }).click();
    const settings = page.getByRole("dialog", { name: "Settings" });
    await settings.waitFor();
    await animationsDone(settings);
    await settings.evaluate((n) => n.setAttribute("data-probe", "settings"));
    expect(await layers(page, "[data-probe=settings]")).toEqual(covered);

    await page.getByRole("button", { name: "View Guide" }).click();
    const guide = page.getByRole("dialog", { name: "⚙️ OpenVPN Setup Required" });
    await guide.waitFor();
    // The drawer and its shade fade out first.
    await settings.waitFor({ state: "detached" });
    await page.locator(".vt-drawer-fade").waitFor({ state: "detached" });
    await animationsDone(guide);
    await guide.evaluate((n) => n.setAttribute("data-probe", "guide"));
    expect(await layers(page, "[data-probe=guide]")).toEqual(covered);
  });

  it("a drawer opened from the tray while the overlay is up lies above the raised banner", async () => {
    const { page, fake } = await startPage({
      width: OVERLAPPING_WIDTH,
      answers: { auth_get_self: { err: "API request failed: 400 - API version 1.1.0 is deprecated" } },
    });
    await page.getByTestId("deprecation-banner").waitFor();
    await expect.poll(() => page.getByTestId("blocked-notice").count()).toBe(1);
    expect((await layers(page, "[data-testid=loading-overlay]")).bannerCentreOnTop).toBe(true);
    await fake.emit("tray-open-help");
    const help = page.getByTestId("help-drawer");
    await help.waitFor();
    await animationsDone(help);
    expect(await layers(page, "[data-testid=help-drawer]")).toEqual(covered);
  });
});

// One recognised sentence of each kind, and one that only looks like them, through every other
// place a command can fail: the page's own wording for the recognised ones, the place's own
// notice for the rest.
const SENTENCES = {
  subscription: "API request failed: 402 - Your subscription has expired",
  outdated: "API request failed: 426 - Client version too old",
  banned: "You are banned from using Vantory VPN",
  deprecated: "API request failed: 400 - This API version is deprecated",
  other: "Config file not found: /home/u/BKM/410/upgrade.ovpn",
} as const;
type Kind = keyof typeof SENTENCES;
type Notice = { type: string; text: string };

const CONNECTED: VpnStatus = {
  state: "connected", vpn_server_name: "eu-west-1", config_filename: "eu-west-1-udp.ovpn", connected_since: null,
  bytes_sent: 0, bytes_received: 0, ip_address: "10.8.0.6", last_error: null,
};
const pickRow = (page: Page, key: string) => page.locator(`[data-testid=server-row][data-key="${key}"] button[aria-pressed]`).click();

interface CallSite {
  answers: (sentence: string) => Answers;
  act: (page: Page, fake: FakeBridge) => Promise<void>;
  // The notices a sentence of each kind gives here (none: the banner instead).
  notices: Record<Kind, Notice[]>;
}

const AT_ROOT = (other: Notice): Record<Kind, Notice[]> => ({
  subscription: [{ type: "error", text: NO_SUBSCRIPTION }],
  outdated: [{ type: "warning", text: OUTDATED }],
  banned: [{ type: "error", text: BANNED }],
  deprecated: [],
  other: [other],
});

const SITES: Record<string, CallSite> = {
  connect: {
    answers: (sentence) => ({ connect_vpn: { err: sentence } }),
    act: async (page, fake) => {
      await pickRow(page, "eu-west-1");
      await expectCalled(fake, "tray_set_selection");
      await page.getByRole("button", { name: "Connect" }).click();
      await expectCalled(fake, "connect_vpn");
    },
    notices: AT_ROOT({ type: "error", text: `Connection failed: ${SENTENCES.other}` }),
  },
  disconnect: {
    answers: (sentence) => ({ disconnect_vpn: { err: sentence }, get_vpn_status: { ok: CONNECTED } }),
    act: async (page, fake) => {
      await pickRow(page, "eu-west-1");
      await page.clock.runFor(2100);
      await page.getByRole("button", { name: "Disconnect" }).click();
      await expectCalled(fake, "disconnect_vpn");
    },
    notices: AT_ROOT({ type: "error", text: "Disconnect failed" }),
  },
  "tray connect request": {
    // The pick's own fetch goes through; the tray's request fetches again and fails.
    answers: (sentence) => ({ get_vpn_config: [{ ok: configFor("eu-west-1", "udp") }, { err: sentence }] }),
    act: async (page, fake) => {
      await pickRow(page, "eu-west-1");
      await expectCalled(fake, "tray_set_selection");
      await fake.emit("tray-connect-request");
      await expectCalled(fake, "get_vpn_config", 2);
    },
    notices: AT_ROOT({ type: "error", text: `Connection failed: ${SENTENCES.other}` }),
  },
  "server panel configuration fetch": {
    answers: (sentence) => ({ get_vpn_config: { err: sentence } }),
    act: async (page, fake) => {
      await pickRow(page, "eu-west-1");
      await expectCalled(fake, "get_vpn_config");
    },
    notices: {
      subscription: [{ type: "error", text: NO_SUBSCRIPTION }],
      outdated: [{ type: "error", text: OUTDATED }],
      banned: [{ type: "error", text: BANNED }],
      deprecated: [{ type: "error", text: "A newer version of Vantory VPN is available. Consider updating soon." }],
      other: [{ type: "error", text: "Error loading VPN configuration" }],
    },
  },
};

describe("the other call sites", () => {
  const cases = Object.entries(SITES).flatMap(([site, s]) =>
    (Object.keys(SENTENCES) as Kind[]).map((kind) => [site, kind, s] as const),
  );
  it.each(cases)("%s failing with the %s sentence", async (_site, kind, site) => {
    const { page, fake } = await startSignedIn({ answers: { get_vpn_servers: { ok: SERVERS }, ...site.answers(SENTENCES[kind]) } });
    await site.act(page, fake);
    const expected = site.notices[kind];
    if (expected.length > 0) await expect.poll(() => toasts(page)).toEqual(expected);
    else await page.getByTestId("deprecation-banner").waitFor();
    await settle(page);
    expect(await toasts(page)).toEqual(expected);
    expect(await page.getByTestId("deprecation-banner").count()).toBe(expected.length === 0 ? 1 : 0);
  });
});

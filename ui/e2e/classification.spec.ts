// Refusals recognised by the service's own sentences, through the places that meet them.
import { afterAll, describe, expect, it } from "vitest";

import { closeBrowser, expectCalled, settle, startPage, startSignedIn, toasts } from "./harness";

afterAll(closeBrowser);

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

  it.each([
    "You are not authenticated. Please login to continue.",
    "Request failed: Connection refused (127.0.0.1:4100)",
    "Request failed: could not resolve upgrade.brackmoor.example",
    "Failed to parse user data: unexpected token at BKM-410",
    "Invalid response format: missing 'data.user' field",
  ])("%j means nobody is signed in: the sign-in dialog, nothing else", async (sentence) => {
    const { page, fake } = await startPage({ answers: { auth_get_self: { err: sentence } } });
    await page.getByTestId("sign-in-dialog").waitFor();
    await expectCalled(fake, "tray_clear_selection");
    await settle(page);
    expect(await toasts(page)).toEqual([]);
    expect(await page.getByTestId("blocked-notice").count()).toBe(0);
  });

  it("a deprecation never locks the page: signed in, environment checked, the banner above everything, no toast", async () => {
    const { page, fake } = await startPage({
      answers: { auth_get_self: { err: "API request failed: 400 - API version 1.1.0 is deprecated" } },
    });
    const banner = page.getByRole("alert").filter({ hasText: "New version available:" });
    await banner.waitFor();
    expect(await banner.textContent()).toBe(
      "New version available: A newer version of Vantory VPN is available. Consider updating to get the latest features and improvements.",
    );
    await expectCalled(fake, "check_environment");
    await page.getByTestId("loading-overlay").waitFor({ state: "detached" });
    expect(await page.getByTestId("sign-in-dialog").count()).toBe(0);
    expect(await toasts(page)).toEqual([]);
    await banner.getByRole("button", { name: "Dismiss" }).click();
    await banner.waitFor({ state: "detached" });
    expect(await page.evaluate(() => localStorage.getItem("vantory-vpn-api-deprecation-dismissed"))).toBe("true");
  });

  it("a banner dismissed before never shows again", async () => {
    const { page, fake } = await startPage({
      answers: { auth_get_self: { err: "API request failed: 400 - API version 1.1.0 is deprecated" } },
      localStorage: { "vantory-vpn-api-deprecation-dismissed": "true" },
    });
    await expectCalled(fake, "check_environment");
    await page.getByTestId("loading-overlay").waitFor({ state: "detached" });
    expect(await page.getByText("New version available:").count()).toBe(0);
    expect(await toasts(page)).toEqual([]);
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
  it("the banner and a notice are on top while the environment check keeps the overlay up, and the banner can be dismissed", async () => {
    const { page, fake } = await startPage({
      answers: {
        auth_get_self: { err: "API request failed: 400 - API version 1.1.0 is deprecated" },
        check_environment: { defer: true },
        get_vpn_servers: { err: "API request failed: 500 - Internal Server Error" },
      },
    });
    const banner = page.getByRole("alert").filter({ hasText: "New version available:" });
    await banner.waitFor();
    await expect.poll(() => toasts(page)).toEqual([{ type: "error", text: "Failed to load VPN servers" }]);
    expect(await page.getByTestId("loading-overlay").isVisible()).toBe(true);
    const onTop = (selector: string) =>
      page.evaluate((sel) => {
        const el = document.querySelector(sel)!;
        const r = el.getBoundingClientRect();
        return el.contains(document.elementFromPoint(r.x + r.width / 2, r.y + r.height / 2));
      }, selector);
    expect(await onTop("[data-testid=deprecation-banner]")).toBe(true);
    expect(await onTop("[data-toast-type]")).toBe(true);
    await banner.getByRole("button", { name: "Dismiss" }).click();
    await banner.waitFor({ state: "detached" });
    const [check] = await fake.pending("check_environment");
    await fake.settle(check, { ok: { helper_version: "0.10.0" } });
    await page.getByTestId("loading-overlay").waitFor({ state: "detached" });
  });
});

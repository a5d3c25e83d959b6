// Accessibility: no serious or critical axe finding, and every control usable by keyboard alone.
import { afterAll, describe, expect, it } from "vitest";

import { USER } from "./fakeBridge";
import { closeBrowser, expectCalled, seriousViolations, settle, startPage, startSignedIn, toasts } from "./harness";

afterAll(closeBrowser);

async function focusedName(page: import("playwright-core").Page): Promise<string> {
  return page.evaluate(() => {
    const el = document.activeElement as HTMLElement | null;
    return el ? (el.getAttribute("aria-label") ?? el.textContent ?? "").trim() : "";
  });
}

describe("accessibility", () => {
  it("signed out: no serious violation; the dialog holds the focus and signs in from the keyboard", async () => {
    const { page, fake } = await startPage({
      answers: { auth_get_self: [{ err: "You are not authenticated. Please login to continue." }, { ok: USER }], auth_login_browser: { defer: true } },
    });
    const dialog = page.getByTestId("sign-in-dialog");
    await dialog.waitFor();
    await page.clock.runFor(100);
    expect(await seriousViolations(page)).toEqual([]);
    for (let i = 0; i < 3; i++) {
      await page.keyboard.press("Tab");
      expect(await dialog.evaluate((d) => d.contains(document.activeElement))).toBe(true);
    }
    await page.getByRole("button", { name: "Log in with browser" }).focus();
    await page.keyboard.press("Enter");
    await expectCalled(fake, "auth_login_browser");
    await fake.emit("auth-login-url", "https://brackmoor.test/vantory?vantoryRedirectTo=40000");
    await dialog.getByRole("button", { name: "Copy login link" }).waitFor();
    expect(await seriousViolations(page)).toEqual([]);
    // The main button is disabled while waiting: Tab reaches the copy button.
    await page.keyboard.press("Tab");
    await expect.poll(() => focusedName(page)).toBe("Copy login link");
    await page.keyboard.press("Enter");
    await expect.poll(async () => (await toasts(page)).length).toBe(1);
    const [login] = await fake.pending("auth_login_browser");
    await fake.settle(login, { ok: null });
    await page.getByTestId("loading-overlay").waitFor({ state: "detached" });
  });

  it("signed in: no serious violation; the header's buttons in order by Tab, tooltips on focus, Enter refreshes", async () => {
    const { page, fake } = await startSignedIn({ clockRunning: true });
    await settle(page);
    expect(await seriousViolations(page)).toEqual([]);
    const order: string[] = [];
    for (let i = 0; i < 3; i++) {
      await page.keyboard.press("Tab");
      order.push(await focusedName(page));
    }
    expect(order).toEqual(["Refresh Brackmoor data", "Help and Troubleshooting", "Settings"]);
    await expect.poll(() => page.getByRole("tooltip").textContent(), { timeout: 5000 }).toBe("Settings");
    await page.keyboard.press("Shift+Tab");
    await expect.poll(() => page.getByRole("tooltip").textContent(), { timeout: 5000 }).toBe("Help / Troubleshooting");
    await page.keyboard.press("Shift+Tab");
    const before = await fake.count("get_user_self");
    await page.keyboard.press("Enter");
    await expectCalled(fake, "get_user_self", before + 1);
  });

  it("the blocked overlay and a notice: no serious violation, the notice dismissible", async () => {
    const { page } = await startPage({ answers: { auth_get_self: { err: "You are banned from using Vantory VPN" } } });
    await page.getByTestId("blocked-notice").waitFor();
    await page.getByRole("button", { name: "Dismiss notification" }).click();
    await expect.poll(() => toasts(page)).toEqual([]);
    expect(await seriousViolations(page)).toEqual([]);
  });
});

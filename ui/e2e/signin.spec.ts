// The sign-in dialog: the browser sign-in, the address event, copying it, failures.
import { afterAll, describe, expect, it } from "vitest";

import { USER } from "./fakeBridge";
import { closeBrowser, expectCalled, ORIGIN, settle, startPage, toasts } from "./harness";

afterAll(closeBrowser);

const URL_TEXT = "https://brackmoor.test/vantory?vantoryRedirectTo=43117";

describe("sign-in dialog", () => {
  it("waits for the browser, shows and copies the address, and cannot be dismissed", async () => {
    const { page, fake, context } = await startPage({ answers: { auth_login_browser: { defer: true } } });
    await context.grantPermissions(["clipboard-read", "clipboard-write"], { origin: ORIGIN });
    const dialog = page.getByTestId("sign-in-dialog");
    await dialog.getByRole("button", { name: "Log in with browser" }).click();
    await dialog.getByText("Waiting for browser…").waitFor();
    expect(await dialog.getByRole("button", { name: "Waiting for browser…" }).isDisabled()).toBe(true);
    await dialog.getByText("Preparing your secure login link…").waitFor();
    await fake.emit("auth-login-url", URL_TEXT);
    await expect.poll(() => dialog.getByTestId("login-url").textContent()).toBe(URL_TEXT);
    await page.keyboard.press("Escape");
    await page.mouse.click(5, 5);
    await settle(page);
    expect(await dialog.isVisible()).toBe(true);
    await dialog.getByRole("button", { name: "Copy login link" }).click();
    await dialog.getByRole("button", { name: "Copied" }).waitFor();
    expect(await page.evaluate(() => navigator.clipboard.readText())).toBe(URL_TEXT);
    await expect.poll(() => toasts(page)).toEqual([{ type: "success", text: "Login link copied to clipboard" }]);
    await page.clock.runFor(1600);
    await dialog.getByRole("button", { name: "Copy login link" }).waitFor();
    const [login] = await fake.pending("auth_login_browser");
    await fake.answer("auth_get_self", { ok: USER });
    await fake.settle(login, { ok: null });
    await dialog.waitFor({ state: "detached" });
    await expectCalled(fake, "check_environment");
  });

  it.each([
    ["Login timeout: No response received within 2 minutes. The browser may have been closed. Please try again.",
      "Login timed out. The app did not receive a response from the browser. Please try again."],
    ["Vantory VPN is running via sudo, which prevents the browser from opening. Please restart the application without sudo. The app will ask for your password when it needs elevated access.",
      "Vantory VPN is running via sudo, which prevents the browser from opening. Please restart the application without sudo. The app will ask for your password when it needs elevated access."],
  ])("the failure %j shows %j; the next attempt clears it and the old address", async (failure, shown) => {
    const { page, fake } = await startPage({ answers: { auth_login_browser: [{ err: failure }, { defer: true }] } });
    const dialog = page.getByTestId("sign-in-dialog");
    await dialog.getByRole("button", { name: "Log in with browser" }).click();
    await fake.emit("auth-login-url", URL_TEXT);
    await expect.poll(() => dialog.getByRole("alert").textContent()).toBe(shown);
    expect(await dialog.getByText("Finish in your browser").count()).toBe(0);
    await dialog.getByRole("button", { name: "Log in with browser" }).click();
    await dialog.getByText("Preparing your secure login link…").waitFor();
    expect(await dialog.getByRole("alert").count()).toBe(0);
    expect(await dialog.getByTestId("login-url").count()).toBe(0);
  });

  it("an account refused after the browser sign-in keeps the dialog open with the page's own wording", async () => {
    const { page, fake } = await startPage({
      answers: { auth_get_self: [{ err: "You are not authenticated. Please login to continue." }, { err: "You are banned from using Vantory VPN" }] },
    });
    const dialog = page.getByTestId("sign-in-dialog");
    await dialog.getByRole("button", { name: "Log in with browser" }).click();
    await expect.poll(() => dialog.getByRole("alert").textContent()).toBe("Your account has been banned from using Vantory VPN.");
    expect(await fake.count("check_environment")).toBe(0);
    await expect.poll(() => toasts(page)).toEqual([{ type: "error", text: "Your account has been banned from using Vantory VPN." }]);
  });
});

// Start-up: signed out, sign-in, the environment check, the first status poll.
import { afterAll, describe, expect, it } from "vitest";

import type { ConnectionState } from "../src/lib/types";
import { ENVIRONMENT_READY, STATUS_DISCONNECTED, USER } from "./fakeBridge";
import { closeBrowser, expectCalled, seriousViolations, settle, startPage, startSignedIn, toasts } from "./harness";

afterAll(closeBrowser);

describe("start-up", () => {
  it("signed out: the sign-in dialog lies above the overlay; sign-in closes both and the first poll comes 2 s later", async () => {
    const { page, fake, errors } = await startPage({
      answers: { auth_get_self: [{ err: "You are not authenticated. Please login to continue." }, { ok: USER }] },
    });
    const dialog = page.getByRole("dialog", { name: "Sign in to Vantory VPN" });
    await dialog.waitFor();
    expect(await page.getByTestId("loading-overlay").isVisible()).toBe(true);
    await expect.poll(() => fake.callNames()).toEqual(
      expect.arrayContaining(["tray_set_protocol", "auth_get_self", "tray_clear_selection", "plugin:event|ready"]),
    );
    expect((await fake.calls("tray_set_protocol"))[0].args).toEqual({ protocol: "udp" });
    expect(await fake.count("check_environment")).toBe(0);

    await dialog.getByRole("button", { name: "Log in with browser" }).click();
    await dialog.waitFor({ state: "detached" });
    await page.getByTestId("loading-overlay").waitFor({ state: "detached" });
    expect(await fake.count("check_environment")).toBe(1);
    await expect.poll(() => fake.count("get_vpn_servers")).toBeGreaterThanOrEqual(1);
    await settle(page);
    expect(await fake.count("get_vpn_status")).toBe(0);
    await page.clock.runFor(1999);
    expect(await fake.count("get_vpn_status")).toBe(0);
    await page.clock.runFor(1);
    await expect.poll(() => fake.count("get_vpn_status")).toBe(1);
    await expect.poll(() => page.getByRole("banner").textContent()).toContain("Disconnected");
    expect(await seriousViolations(page)).toEqual([]);
    expect(errors).toEqual([]);
  });
});

describe("the environment check", () => {
  it("shows the built-in and the backend's progress lines in turn, including lines sent before the page listened", async () => {
    const { page, fake } = await startPage({
      answers: { auth_get_self: { ok: USER }, check_environment: { defer: true } },
      eventsAtStart: [{ event: "loading-event", payload: "Checking environment" }],
    });
    await expectCalled(fake, "check_environment");
    await fake.emit("loading-event", "Checking helper installation status");
    const message = page.getByTestId("loading-overlay").locator("#loading-overlay-message");
    const seen = new Set<string>();
    for (let i = 0; i < 6; i++) {
      seen.add((await message.textContent()) ?? "");
      await page.clock.runFor(4000);
      await settle(page);
    }
    seen.add((await message.textContent()) ?? "");
    expect([...seen].sort()).toEqual(
      ["Checking environment", "Checking helper installation status", "Preparing the roost", "Starting Vantory...", "Vantoring out commands"].sort(),
    );
    const [check] = await fake.pending("check_environment");
    await fake.settle(check, { ok: ENVIRONMENT_READY });
    await page.getByTestId("loading-overlay").waitFor({ state: "detached" });
  });

  it("a failed check: one native message box, then one error notice; the overlay stays and nothing polls", async () => {
    const text = "OpenVPN is not installed. Please install OpenVPN using your system package manager:\n- Debian/Ubuntu: sudo apt-get install openvpn";
    const { page, fake } = await startPage({ answers: { auth_get_self: { ok: USER }, check_environment: { err: text } } });
    await expectCalled(fake, "window.alert");
    await expect.poll(() => toasts(page)).toEqual([{ type: "error", text }]);
    expect((await fake.calls("window.alert")).map((c) => c.args)).toEqual([{ text }]);
    await page.clock.runFor(10_000);
    await settle(page);
    expect(await page.getByTestId("loading-overlay").isVisible()).toBe(true);
    expect(await fake.count("get_vpn_status")).toBe(0);
    expect(await fake.count("check_environment")).toBe(1);
  });
});

describe("the header", () => {
  it("the refresh button is disabled and spins exactly while the refresh runs; its tooltip gives the last sync", async () => {
    const { page, fake } = await startSignedIn();
    const refresh = page.getByRole("button", { name: "Refresh Brackmoor data" });
    await expect.poll(() => refresh.isEnabled()).toBe(true);
    await fake.answer("get_user_self", { defer: true });
    await refresh.click();
    await expect.poll(() => refresh.isDisabled()).toBe(true);
    expect(await refresh.locator("svg").getAttribute("class")).toContain("animate-spin");
    const [pending] = await fake.pending("get_user_self");
    await fake.settle(pending, { ok: USER });
    await expect.poll(() => refresh.isEnabled()).toBe(true);
    expect(await refresh.locator("svg").getAttribute("class")).not.toContain("animate-spin");
    // The click left the pointer on the button and the focus in it: start both afresh, so the
    // tooltip opens from the keyboard focus alone.
    await page.mouse.move(0, 0);
    await refresh.blur();
    await refresh.focus();
    await page.clock.runFor(800);
    await expect.poll(() => page.getByRole("tooltip").textContent({ timeout: 1000 })).toMatch(/^Last sync: /);
  });

  it.each<[ConnectionState | null, string, string]>([
    [null, "Disconnected", "red"],
    ["disconnected", "Disconnected", "red"],
    ["connecting", "Connecting...", "amber"],
    ["disconnecting", "Disconnecting...", "amber"],
    ["connected", "Connected", "green"],
    ["error", "Error", "red"],
  ])("state %j reads %j in %s", async (state, text, colour) => {
    const answers = state === null ? { get_vpn_status: { err: "no status" } } : { get_vpn_status: { ok: { ...STATUS_DISCONNECTED, state } } };
    const { page } = await startSignedIn({ answers });
    await page.clock.runFor(2000);
    const badge = page.getByRole("banner").locator("[data-colour]");
    await expect.poll(() => badge.textContent()).toBe(text);
    expect(await badge.getAttribute("data-colour")).toBe(colour);
  });

  it("below 768 px the badge shows only its dot", async () => {
    const { page } = await startSignedIn({ width: 700 });
    const label = page.getByRole("banner").locator("[data-colour] > span").nth(1);
    expect(await label.textContent()).toBe("Disconnected");
    const box = await label.boundingBox();
    expect(box === null || box.width <= 1).toBe(true);
  });
});

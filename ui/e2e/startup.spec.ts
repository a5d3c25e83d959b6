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

  const OPENVPN_MISSING =
    "OpenVPN is not installed. Please install OpenVPN using your system package manager:\n- Debian/Ubuntu: sudo apt-get install openvpn";
  const HELPER_STOPPED = "Failed to start helper: sudo: a password is required";
  const ADVICE = "Open Settings to install OpenVPN or to install and start the helper, then start Vantory VPN again.";
  const HELPER_VERSION = { expected_version: "0.10.0", features: [], is_outdated: false, version: "0.10.0" };

  // The overlay stays until the application is started again; it says what failed and what to
  // do, and leads to Settings, which lies above it and offers the fix.
  it.each([
    ["OpenVPN missing", OPENVPN_MISSING, { check_openvpn_installed: { ok: "UNINSTALLED" }, check_helper_status: { ok: true }, get_helper_version: { ok: HELPER_VERSION } }],
    ["helper stopped", HELPER_STOPPED, { check_openvpn_installed: { ok: "INSTALLED" }, check_helper_status: { ok: false } }],
  ] as const)("a failed check (%s): one message box and one notice; the overlay keeps the sentence, stops rotating and leads to Settings", async (name, text, settingsAnswers) => {
    const { page, fake } = await startPage({
      answers: { auth_get_self: { ok: USER }, check_environment: { err: text }, get_openvpn_path: { ok: null }, ...settingsAnswers },
    });
    await expectCalled(fake, "window.alert");
    await expect.poll(() => toasts(page)).toEqual([{ type: "error", text }]);
    expect((await fake.calls("window.alert")).map((c) => c.args)).toEqual([{ text }]);
    const overlay = page.getByTestId("loading-overlay");
    await expect.poll(() => overlay.getByTestId("blocked-notice").textContent()).toBe(text);
    expect(await overlay.getByTestId("blocked-advice").textContent()).toBe(ADVICE);
    // No progress line, now or after the notice has gone.
    const progress = async () => (await overlay.textContent())?.match(/Starting Vantory\.\.\.|Preparing the roost|Vantoring out commands/g) ?? [];
    expect(await progress()).toEqual([]);
    await page.clock.runFor(10_000);
    await settle(page);
    expect(await progress()).toEqual([]);
    expect(await toasts(page)).toEqual([]);
    expect(await overlay.getByTestId("blocked-notice").textContent()).toBe(text);
    expect(await overlay.isVisible()).toBe(true);
    await page.screenshot({ path: `${process.env.VANTORY_SCREENSHOTS ?? "/tmp/vantory-e2e-shots"}/environment-failed-${name.replace(" ", "-")}.png` });
    expect(await fake.count("get_vpn_status")).toBe(0);
    expect(await fake.count("check_environment")).toBe(1);

    await overlay.getByRole("button", { name: "Open Settings" }).click();
    const settings = page.getByRole("dialog", { name: "Settings" });
    await settings.waitFor();
    if (text === OPENVPN_MISSING) {
      await settings.getByRole("button", { name: "Install OpenVPN" }).waitFor();
      await settings.getByRole("button", { name: "View Guide" }).click();
      const guide = page.getByRole("dialog", { name: "⚙️ OpenVPN Setup Required" });
      await guide.waitFor();
      // The guide lies above the overlay: its own close button takes the press.
      await guide.getByRole("button", { name: "Close" }).click();
      await guide.waitFor({ state: "detached" });
    } else {
      await settings.getByRole("button", { name: "Start Helper" }).waitFor();
      await settings.getByRole("button", { name: "Install Helper" }).waitFor();
      await page.keyboard.press("Escape");
      await settings.waitFor({ state: "detached" });
    }
    expect(await overlay.isVisible()).toBe(true);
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

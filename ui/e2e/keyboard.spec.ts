// The person's road by keyboard alone: sign-in, picking a server and its protocol, connecting,
// Help (logs and the troubleshooter), Settings (feedback), disconnecting and signing out, with
// only Tab, Shift+Tab, Enter, Space, Escape and the arrows; axe on every screen and drawer.
import type { Page } from "playwright-core";
import { afterAll, expect, it } from "vitest";

import type { VpnStatus } from "../src/lib/types";
import { NOT_SIGNED_IN, STATUS_DISCONNECTED, USER } from "./fakeBridge";
import { closeBrowser, expectCalled, seriousViolations, startPage, startSignedIn, toastTexts } from "./harness";
import { PLAN, REPORT } from "./recorded";
import { SERVERS, configFor } from "./serverFixture";

afterAll(closeBrowser);

const CONNECTED: VpnStatus = {
  ...STATUS_DISCONNECTED,
  state: "connected",
  vpn_server_name: "Ireland lab",
  config_filename: "eu-west-1-udp.ovpn",
  connected_since: "2026-01-05T10:00:05Z",
  ip_address: "10.8.0.6",
};
const LOG_LINES = [
  { id: 1, timestamp: "10:00:04", level: "INFO", message: "TLS: Initial packet from [AF_INET]127.0.0.1:1194" },
  { id: 2, timestamp: "10:00:05", level: "INFO", message: "Initialization Sequence Completed" },
];

// What has the focus: its accessible name, as a person hears it.
async function focused(page: Page): Promise<string> {
  return page.evaluate(() => {
    const el = document.activeElement as HTMLElement | null;
    if (!el || el === document.body) return "";
    return (el.getAttribute("aria-label") ?? el.textContent ?? "").replace(/\s+/g, " ").trim();
  });
}

// Presses Tab (or Shift+Tab) until the focus is on the control whose name is `name`.
async function tabTo(page: Page, name: string | RegExp, options: { back?: boolean; limit?: number } = {}): Promise<void> {
  const seen: string[] = [];
  for (let i = 0; i < (options.limit ?? 40); i++) {
    await page.keyboard.press(options.back ? "Shift+Tab" : "Tab");
    const now = await focused(page);
    if (typeof name === "string" ? now === name : name.test(now)) return;
    seen.push(now);
  }
  throw new Error(`Tab never reached ${String(name)}; went through: ${seen.join(" | ")}`);
}

async function axeClean(page: Page, where: string): Promise<void> {
  expect(await seriousViolations(page), where).toEqual([]);
}

// Every screen and drawer with an accessibility scan each: about a minute alone on an idle
// machine, over three on two busy cores.
it("the whole road by keyboard, with no serious accessibility finding on any screen or drawer", { timeout: 420_000 }, async () => {
  const { page, fake, errors } = await startPage({
    clockRunning: true,
    localStorage: { "vantory-vpn-api-deprecation-dismissed": "true" },
    answers: {
      auth_get_self: [{ err: NOT_SIGNED_IN }, { ok: USER }],
      get_vpn_servers: { ok: SERVERS },
      get_vpn_config: { ok: configFor("eu-west-1", "udp") },
      get_diagnostic_plan: { ok: PLAN },
      run_diagnostics: { ok: REPORT },
      check_openvpn_installed: { ok: "INSTALLED" },
      get_openvpn_path: { ok: "/usr/sbin/openvpn" },
      check_helper_status: { ok: true },
      get_helper_version: { ok: { expected_version: "0.10.0", features: ["openvpn"], is_outdated: false, version: "0.10.0" } },
      submit_feedback: { ok: null },
    },
  });

  // Sign-in: the dialog keeps the focus; Enter on its button signs in.
  const dialog = page.getByTestId("sign-in-dialog");
  await dialog.waitFor();
  await axeClean(page, "sign-in dialog");
  await tabTo(page, "Log in with browser");
  await page.keyboard.press("Enter");
  await expectCalled(fake, "auth_login_browser");
  await page.getByTestId("loading-overlay").waitFor({ state: "detached" });
  await page.getByTestId("server-row").first().waitFor();
  await axeClean(page, "signed-in page");

  // The recommended server, picked with Enter.
  await tabTo(page, "Europe (Ireland)");
  await page.keyboard.press("Enter");
  await expect.poll(() => page.locator("[data-testid=server-row][data-key=eu-west-1]").getAttribute("data-selected")).toBe("true");
  await expectCalled(fake, "get_vpn_config");

  // TCP with Enter, then UDP again with Space from one step back.
  await tabTo(page, "tcp");
  await page.keyboard.press("Enter");
  const pressed = () => page.locator("[data-testid=protocol-selector] button[aria-pressed=true]").textContent();
  await expect.poll(pressed).toBe("tcp");
  await expect.poll(async () => (await fake.calls("get_vpn_config")).some((c) => c.args.protocol === "tcp")).toBe(true);
  await page.keyboard.press("Shift+Tab");
  expect(await focused(page)).toBe("udp");
  await page.keyboard.press("Space");
  await expect.poll(pressed).toBe("udp");
  await axeClean(page, "a server picked, the protocol shown");

  // Connect.
  await tabTo(page, "Connect");
  await expect.poll(() => page.getByRole("button", { name: "Connect" }).isEnabled()).toBe(true);
  await page.keyboard.press("Enter");
  await expectCalled(fake, "connect_vpn");
  await fake.answer("get_vpn_status", { ok: CONNECTED });
  await expect.poll(() => page.locator("header [data-colour]").textContent(), { timeout: 10_000 }).toBe("Connected");
  await fake.emit("vpn-logs", LOG_LINES);
  await axeClean(page, "connected");

  // Help: the tab list is one Tab stop whose arrows, Home and End pick the tab; the Logs box
  // scrolls by arrows; the troubleshooter runs with Enter.
  await tabTo(page, "Help and Troubleshooting", { back: true });
  await page.keyboard.press("Enter");
  const help = page.getByTestId("help-drawer");
  await help.waitFor();
  await axeClean(page, "help drawer, FAQ");
  await tabTo(page, "FAQ");
  await page.keyboard.press("ArrowRight");
  await page.keyboard.press("ArrowRight");
  expect(await focused(page)).toBe("Logs");
  await expect.poll(() => help.getByTestId("help-log-line").count()).toBe(2);
  await tabTo(page, "VPN log lines");
  await page.keyboard.press("ArrowUp");
  await page.keyboard.press("ArrowDown");
  await axeClean(page, "help drawer, Logs");
  // Back into the tab list lands on the active tab, not on the one before it.
  await tabTo(page, "Logs", { back: true });
  await page.keyboard.press("ArrowLeft");
  expect(await focused(page)).toBe("Troubleshoot");
  await tabTo(page, "Run Check");
  await page.keyboard.press("Enter");
  await expectCalled(fake, "run_diagnostics");
  await help.getByRole("button", { name: "Run Again" }).waitFor();
  await axeClean(page, "help drawer, troubleshooter report");
  await tabTo(page, "Troubleshoot", { back: true });
  await page.keyboard.press("End");
  expect(await focused(page)).toBe("Config");
  await help.getByRole("tabpanel", { name: "Config" }).waitFor();
  await axeClean(page, "help drawer, Config");
  await page.keyboard.press("Home");
  expect(await focused(page)).toBe("FAQ");
  await page.keyboard.press("Escape");
  await help.waitFor({ state: "detached" });

  // Settings: feedback by keyboard (the feature picked with the arrows), then Escape.
  await tabTo(page, "Settings", { back: true });
  await page.keyboard.press("Enter");
  const settings = page.getByRole("dialog", { name: "Settings" });
  await settings.waitFor();
  await expect.poll(() => settings.getByTestId("about-helper-version").textContent()).toBe("0.10.0");
  await axeClean(page, "settings drawer");
  await tabTo(page, "Like");
  await page.keyboard.press("Enter");
  await expect.poll(() => settings.getByRole("button", { name: "Like", exact: true }).getAttribute("aria-pressed")).toBe("true");
  await tabTo(page, /^(?!Like$|Dislike$).+/);
  const feature = settings.locator("#feedback-feature");
  expect(await feature.evaluate((el) => el === document.activeElement)).toBe(true);
  const before = (await feature.textContent())?.trim();
  await page.keyboard.press("Enter");
  await page.getByRole("listbox").waitFor();
  await axeClean(page, "feedback feature list");
  // The list takes the focus on its chosen option once it has opened; then the arrow moves it.
  const focusedOption = () => page.evaluate(() => (document.activeElement?.getAttribute("role") === "option" ? document.activeElement.textContent : null));
  await expect.poll(focusedOption).toBe(before);
  await page.keyboard.press("ArrowDown");
  await expect.poll(focusedOption).not.toBe(before);
  await page.keyboard.press("Enter");
  await page.getByRole("listbox").waitFor({ state: "detached" });
  const after = (await feature.textContent())?.trim();
  expect(after).not.toBe(before);
  // The closed list hands the focus back to its trigger; the message box comes next.
  await expect.poll(() => feature.evaluate((el) => el === document.activeElement)).toBe(true);
  await page.keyboard.press("Tab");
  await expect.poll(() => settings.locator("#feedback-message").evaluate((el) => el === document.activeElement)).toBe(true);
  await page.keyboard.type("Works from the keyboard");
  await tabTo(page, "Submit Feedback");
  await page.keyboard.press("Enter");
  await expectCalled(fake, "submit_feedback");
  expect((await fake.calls("submit_feedback"))[0].args).toEqual({ sentiment: "like", message: "Works from the keyboard", feature: after });
  await expect.poll(() => toastTexts(page)).toContain("Thanks for your feedback!");
  await page.keyboard.press("Escape");
  await settings.waitFor({ state: "detached" });

  // Disconnect.
  await tabTo(page, "Disconnect");
  await page.keyboard.press("Enter");
  await expectCalled(fake, "disconnect_vpn");
  await fake.answer("get_vpn_status", { ok: STATUS_DISCONNECTED });
  await expect.poll(() => page.locator("header [data-colour]").textContent(), { timeout: 10_000 }).toBe("Disconnected");

  // Sign out from Settings.
  await tabTo(page, "Settings", { back: true });
  await page.keyboard.press("Enter");
  await settings.waitFor();
  await tabTo(page, "Log out");
  await page.keyboard.press("Enter");
  await expectCalled(fake, "auth_logout");
  await dialog.waitFor();
  await axeClean(page, "signed out again");
  expect(errors).toEqual([]);
});

it("the setup guide drawer opens and closes by keyboard, with no serious accessibility finding", async () => {
  const { page } = await startPage({
    clockRunning: true,
    answers: {
      auth_get_self: { ok: USER },
      check_openvpn_installed: { ok: "UNINSTALLED" },
      get_openvpn_path: { ok: null },
      check_helper_status: { ok: true },
      get_helper_version: { ok: { expected_version: "0.10.0", features: ["openvpn"], is_outdated: false, version: "0.10.0" } },
    },
  });
  await page.getByTestId("loading-overlay").waitFor({ state: "detached" });
  await tabTo(page, "Settings");
  await page.keyboard.press("Enter");
  const settings = page.getByRole("dialog", { name: "Settings" });
  await settings.waitFor();
  await tabTo(page, "View Guide");
  await page.keyboard.press("Enter");
  const guide = page.getByRole("dialog", { name: /OpenVPN Setup Required/ });
  await guide.waitFor();
  // Settings gives way to the guide; judge the guide once the drawer has slid out (the guide
  // hides it from the accessibility tree meanwhile, so its content is what is waited for).
  await page.getByTestId("openvpn-status").waitFor({ state: "detached" });
  await axeClean(page, "OpenVPN setup guide");
  await page.keyboard.press("Escape");
  await guide.waitFor({ state: "detached" });
});

// A drawer opened from the header hands the keyboard focus back to its button when it closes,
// whichever way it closes; a press with the mouse counts as much as Enter.
it.each([
  ["Help and Troubleshooting", "Escape"],
  ["Settings", "Close"],
] as const)("closing the drawer opened by %j returns the focus to that button (%s)", async (name, how) => {
  const { page } = await startSignedIn({ clockRunning: true, answers: { get_diagnostic_plan: { ok: { checks: [], total_checks: 0 } } } });
  const opener = page.getByRole("banner").getByRole("button", { name, exact: true });
  // As WebKit does, the press leaves the focus where it was (on the page's body).
  await opener.evaluate((button) => button.addEventListener("mousedown", (e) => e.preventDefault()));
  await opener.click();
  expect(await focused(page)).not.toBe(name);
  const drawer = page.getByRole("dialog", { name: name === "Settings" ? "Settings" : "Help & Troubleshooting" });
  await drawer.waitFor();
  if (how === "Escape") await page.keyboard.press("Escape");
  else await drawer.getByRole("button", { name: "Close" }).click();
  await drawer.waitFor({ state: "detached" });
  await expect.poll(() => focused(page)).toBe(name);
});


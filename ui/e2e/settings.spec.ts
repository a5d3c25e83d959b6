// The settings drawer against the fake bridge: what opening asks, OpenVPN status and path, the
// helper's actions and re-check, sign-out, feedback and the account picture.
import { readFileSync } from "node:fs";
import { join } from "node:path";

import type { Page } from "playwright-core";
import { afterAll, describe, expect, it, inject } from "vitest";

import type { AccountRecord } from "../src/lib/types";
import type { Answers, FakeBridge } from "./fakeBridge";
import { closeBrowser, seriousViolations, settle, startSignedIn, toasts } from "./harness";

afterAll(closeBrowser);

const HELPER_INFO = { expected_version: "0.10.0", features: ["openvpn"], is_outdated: false, version: "0.10.0" };

const SETTINGS: Answers = {
  check_openvpn_installed: { ok: "INSTALLED" },
  get_openvpn_path: { ok: "/usr/sbin/openvpn" },
  set_openvpn_path: { ok: null },
  install_openvpn: { ok: "OpenVPN installed successfully using apt-get" },
  check_helper_status: { ok: true },
  get_helper_version: { ok: HELPER_INFO },
  install_helper: { ok: "Helper installed" },
  start_helper: { ok: "Helper started" },
  submit_feedback: { ok: null },
};

async function openSettings(answers: Answers = {}, user?: AccountRecord) {
  const started = await startSignedIn({
    answers: { ...SETTINGS, ...answers, ...(user ? { auth_get_self: { ok: user }, get_user_self: { ok: user } } : {}) },
  });
  await started.page.getByRole("button", { name: "Settings" }).click();
  const drawer = started.page.getByRole("dialog", { name: "Settings" });
  await drawer.waitFor();
  return { ...started, drawer };
}

async function alerts(fake: FakeBridge): Promise<string[]> {
  return (await fake.calls("window.alert")).map((c) => String(c.args.text));
}

function section(page: Page, name: string) {
  return page.getByRole("region", { name });
}

describe("opening", () => {
  it("asks for OpenVPN, the helper and the version, and shows them", async () => {
    const { page, fake, drawer, errors } = await openSettings();
    await expect.poll(() => drawer.getByTestId("about-helper-version").textContent()).toBe("0.10.0");
    for (const name of ["check_openvpn_installed", "get_openvpn_path", "check_helper_status", "get_helper_version"] as const)
      expect(await fake.calls(name), name).toEqual([expect.objectContaining({ args: {} })]);
    expect(await fake.count("plugin:app|version")).toBeGreaterThanOrEqual(1);
    await expect.poll(() => drawer.getByTestId("openvpn-status").textContent()).toBe("✓ OpenVPN installed");
    expect(await drawer.getByTestId("openvpn-path").textContent()).toBe("/usr/sbin/openvpn");
    expect(await drawer.getByText("Version 1.0.0").count()).toBe(1);
    expect(await drawer.getByTestId("about-app-version").textContent()).toBe("1.0.0");
    expect(await drawer.getByTestId("helper-badge").textContent()).toBe("Running");
    expect(await drawer.getByRole("button", { name: "Install Helper" }).count()).toBe(0);
    expect(await section(page, "Account").getByText("fake-user").count()).toBe(1);
    expect(await drawer.getByText("Vantory VPN is built with the help of these amazing open source projects:").count()).toBe(1);
    expect(await seriousViolations(page)).toEqual([]);
    expect(errors).toEqual([]);
  });

  // The status is the application's answer (installed only where a connect names a program the
  // helper starts); a path the page is shown never makes OpenVPN installed by itself.
  const statusCases = [
    { what: "a snap-only machine", installed: "UNINSTALLED", path: "/snap/bin/openvpn", shown: "✗ OpenVPN not found" },
    { what: "nothing found", installed: "UNINSTALLED", path: null, shown: "✗ OpenVPN not found" },
    { what: "the user's own program", installed: "INSTALLED", path: "/opt/ovpn/openvpn", shown: "✓ OpenVPN installed" },
  ] as const;
  for (const c of statusCases) {
    it(`shows the application's OpenVPN status: ${c.what}`, async () => {
      const { drawer } = await openSettings({
        check_openvpn_installed: { ok: c.installed },
        get_openvpn_path: { ok: c.path },
      });
      await expect.poll(() => drawer.getByTestId("openvpn-status").textContent()).toBe(c.shown);
      expect(await drawer.getByTestId("openvpn-path").textContent()).toBe(c.path ?? "Auto-detect");
      expect(await drawer.getByRole("button", { name: "Install OpenVPN" }).count()).toBe(c.installed === "INSTALLED" ? 0 : 1);
    });
  }

  it("hides the OpenVPN section when its status cannot be read", async () => {
    const { drawer } = await openSettings({ get_openvpn_path: { err: "boom" } });
    await drawer.getByTestId("helper-badge").waitFor();
    await settle(drawer.page());
    expect(await drawer.getByRole("region", { name: "OpenVPN Configuration" }).count()).toBe(0);
  });
});

describe("OpenVPN", () => {
  it("installs OpenVPN one privileged action at a time, then finds it", async () => {
    const { page, fake, drawer, errors } = await openSettings({
      check_openvpn_installed: { ok: "UNINSTALLED" },
      get_openvpn_path: { ok: null },
      check_helper_status: { ok: false },
      install_openvpn: { defer: true },
    });
    await expect.poll(() => drawer.getByTestId("openvpn-status").textContent()).toBe("✗ OpenVPN not found");
    expect(await drawer.getByText("⚠️ OpenVPN CLI Not Found").count()).toBe(1);
    expect(await drawer.getByTestId("openvpn-path").textContent()).toBe("Auto-detect");
    await drawer.getByRole("button", { name: "Install OpenVPN" }).click();
    await expect.poll(() => drawer.getByRole("button", { name: "Install OpenVPN" }).isDisabled()).toBe(true);
    // Nothing else that asks for the password may start meanwhile.
    expect(await drawer.getByRole("button", { name: "Install Helper" }).isDisabled()).toBe(true);
    expect(await drawer.getByRole("button", { name: "Start Helper" }).isDisabled()).toBe(true);
    await fake.answer("check_openvpn_installed", { ok: "INSTALLED" });
    await fake.answer("get_openvpn_path", { ok: "/usr/sbin/openvpn" });
    const [id] = await fake.pending("install_openvpn");
    await fake.settle(id, { ok: "OpenVPN installed successfully using apt-get" });
    await settle(page);
    expect(await fake.count("check_openvpn_installed")).toBe(1);
    await page.clock.runFor(2000);
    await expect.poll(() => drawer.getByTestId("openvpn-status").textContent()).toBe("✓ OpenVPN installed");
    expect(await fake.count("check_openvpn_installed")).toBe(2);
    expect(await alerts(fake)).toEqual([]);
    expect(await drawer.getByRole("button", { name: "Start Helper" }).isDisabled()).toBe(false);
    expect(errors).toEqual([]);
  });

  it("shows a failed install in an alert box and keeps the status", async () => {
    const { page, fake, drawer } = await openSettings({
      check_openvpn_installed: { ok: "UNINSTALLED" },
      get_openvpn_path: { ok: null },
      install_openvpn: { err: "No supported package manager found (apt-get, dnf, or pacman)" },
    });
    await drawer.getByRole("button", { name: "Install OpenVPN" }).click();
    await expect.poll(() => alerts(fake)).toEqual(["No supported package manager found (apt-get, dnf, or pacman)"]);
    await page.clock.runFor(2000);
    expect(await drawer.getByTestId("openvpn-status").textContent()).toBe("✗ OpenVPN not found");
    expect(await drawer.getByRole("button", { name: "Install OpenVPN" }).isDisabled()).toBe(false);
  });

  it("saves a trimmed path, keeps editing after a refusal, and sends null for a blank one", async () => {
    const { page, fake, drawer } = await openSettings();
    await drawer.getByRole("button", { name: "Change" }).click();
    const field = drawer.getByPlaceholder("/usr/bin/openvpn");
    await page.clock.runFor(50);
    await expect.poll(() => field.evaluate((el) => el === document.activeElement)).toBe(true);

    await fake.answer("set_openvpn_path", { err: "OpenVPN binary not found at: /opt/x" });
    await field.fill("  /opt/x  ");
    await drawer.getByRole("button", { name: "Save" }).click();
    await expect.poll(() => alerts(fake)).toEqual(["OpenVPN binary not found at: /opt/x"]);
    expect((await fake.calls("set_openvpn_path")).map((c) => c.args)).toEqual([{ path: "/opt/x" }]);
    expect(await field.inputValue()).toBe("  /opt/x  ");
    expect(await drawer.getByRole("button", { name: "Save" }).isEnabled()).toBe(true);

    await fake.answer("set_openvpn_path", { ok: null });
    await fake.answer("get_openvpn_path", { ok: "/opt/x" });
    await drawer.getByRole("button", { name: "Save" }).click();
    await expect.poll(() => drawer.getByTestId("openvpn-path").textContent()).toBe("/opt/x");
    expect((await fake.calls("set_openvpn_path")).at(-1)!.args).toEqual({ path: "/opt/x" });

    await fake.answer("get_openvpn_path", { ok: "/usr/sbin/openvpn" });
    await drawer.getByRole("button", { name: "Change" }).click();
    await field.fill("   ");
    await drawer.getByRole("button", { name: "Save" }).click();
    await expect.poll(() => drawer.getByTestId("openvpn-path").textContent()).toBe("/usr/sbin/openvpn");
    expect((await fake.calls("set_openvpn_path")).at(-1)!.args).toEqual({ path: null });
  });

  it("resets to auto-detect, shows Auto-detect until the refresh answers, and cancels a browse", async () => {
    const { page, fake, drawer } = await openSettings({ get_openvpn_path: { ok: "/opt/mine/openvpn" } });
    await expect.poll(() => drawer.getByTestId("openvpn-path").textContent()).toBe("/opt/mine/openvpn");

    await fake.answer("plugin:dialog|open", { ok: ["/home/u/bin/openvpn"] });
    await drawer.getByRole("button", { name: "Change" }).click();
    await drawer.getByRole("button", { name: "Browse…" }).click();
    const field = drawer.getByPlaceholder("/usr/bin/openvpn");
    await expect.poll(() => field.inputValue()).toBe("/home/u/bin/openvpn");
    expect((await fake.calls("plugin:dialog|open"))[0].args).toEqual({ multiple: false, directory: false });
    await drawer.getByRole("button", { name: "Cancel" }).click();
    expect(await drawer.getByTestId("openvpn-path").textContent()).toBe("/opt/mine/openvpn");
    expect(await fake.count("set_openvpn_path")).toBe(0);

    await fake.answer("get_openvpn_path", { defer: true });
    await drawer.getByRole("button", { name: "Change" }).click();
    await drawer.getByRole("button", { name: "Reset to auto-detect" }).click();
    await expect.poll(() => drawer.getByTestId("openvpn-path").textContent()).toBe("Auto-detect");
    expect((await fake.calls("set_openvpn_path")).map((c) => c.args)).toEqual([{ path: null }]);
    const [id] = await fake.pending("get_openvpn_path");
    await fake.settle(id, { ok: "/usr/sbin/openvpn" });
    await expect.poll(() => drawer.getByTestId("openvpn-path").textContent()).toBe("/usr/sbin/openvpn");
    await settle(page);
  });

  it("drops a refresh answer that comes after a newer one", async () => {
    const { page, fake, drawer } = await openSettings();
    await expect.poll(() => drawer.getByTestId("openvpn-path").textContent()).toBe("/usr/sbin/openvpn");
    await page.keyboard.press("Escape");
    await drawer.waitFor({ state: "detached" });
    await fake.answer("get_openvpn_path", { defer: true });
    await page.getByRole("button", { name: "Settings" }).click();
    await expect.poll(async () => (await fake.pending("get_openvpn_path")).length).toBe(1);
    // The path saved meanwhile triggers a second refresh.
    await drawer.getByRole("button", { name: "Change" }).click();
    await drawer.getByPlaceholder("/usr/bin/openvpn").fill("/opt/new/openvpn");
    await drawer.getByRole("button", { name: "Save" }).click();
    await expect.poll(async () => (await fake.pending("get_openvpn_path")).length).toBe(2);
    const [older, newer] = await fake.pending("get_openvpn_path");
    await fake.settle(newer, { ok: "/opt/new/openvpn" });
    await expect.poll(() => drawer.getByTestId("openvpn-path").textContent()).toBe("/opt/new/openvpn");
    await fake.settle(older, { ok: "/usr/sbin/openvpn" });
    await settle(page);
    expect(await drawer.getByTestId("openvpn-path").textContent()).toBe("/opt/new/openvpn");
  });
});

describe("helper", () => {
  it("starts a stopped helper, shows its version, and sees it stop again within 5 s", async () => {
    const { page, fake, drawer, errors } = await openSettings({ check_helper_status: { ok: false } });
    await expect.poll(() => drawer.getByTestId("helper-badge").textContent()).toBe("Stopped");
    // No successful environment check version without one: the start-up check answered 0.10.0.
    expect(await drawer.getByTestId("about-helper-version").textContent()).toBe("0.10.0");
    expect(await fake.count("get_helper_version")).toBe(0);
    await fake.answer("check_helper_status", { ok: true });
    await fake.answer("get_helper_version", { ok: { ...HELPER_INFO, version: "0.10.2" } });
    await drawer.getByRole("button", { name: "Start Helper" }).click();
    await expect.poll(() => drawer.getByTestId("helper-badge").textContent()).toBe("Running");
    expect(await alerts(fake)).toEqual(["Helper started"]);
    expect(await drawer.getByTestId("about-helper-version").textContent()).toBe("0.10.2");
    expect(await drawer.getByRole("button", { name: "Start Helper" }).count()).toBe(0);

    await fake.answer("check_helper_status", { ok: false });
    const before = await fake.count("check_helper_status");
    await page.clock.runFor(5000);
    await expect.poll(() => drawer.getByTestId("helper-badge").textContent()).toBe("Stopped");
    expect(await fake.count("check_helper_status")).toBe(before + 1);
    expect(await drawer.getByRole("button", { name: "Install Helper" }).isVisible()).toBe(true);
    expect(await drawer.getByTestId("about-helper-version").textContent()).toBe("0.10.0");
    expect(errors).toEqual([]);
  });

  it("runs one helper action at a time and shows a failure in an alert box", async () => {
    const { page, fake, drawer } = await openSettings({
      check_helper_status: { ok: false },
      install_helper: { defer: true },
    });
    await expect.poll(() => drawer.getByTestId("helper-badge").textContent()).toBe("Stopped");
    await drawer.getByRole("button", { name: "Install Helper" }).click();
    await expect.poll(() => drawer.getByRole("button", { name: "Start Helper" }).isDisabled()).toBe(true);
    await drawer.getByRole("button", { name: "Start Helper" }).click({ force: true });
    await settle(page);
    expect(await fake.count("start_helper")).toBe(0);
    const [id] = await fake.pending("install_helper");
    await fake.settle(id, { err: "Failed to install helper: cancelled" });
    await expect.poll(() => alerts(fake)).toEqual(["Failed to install helper: cancelled"]);
    expect(await drawer.getByRole("button", { name: "Start Helper" }).isDisabled()).toBe(false);
  });

  it("stops re-checking when the drawer closes", async () => {
    const { page, fake, drawer } = await openSettings();
    await drawer.getByTestId("helper-badge").waitFor();
    await page.keyboard.press("Escape");
    await drawer.waitFor({ state: "detached" });
    const before = await fake.count("check_helper_status");
    await page.clock.runFor(15000);
    await settle(page);
    expect(await fake.count("check_helper_status")).toBe(before);
  });
});

describe("account", () => {
  it("logs out: the drawer closes and the sign-in dialog shows", async () => {
    const { page, fake, drawer } = await openSettings();
    await drawer.getByRole("button", { name: "Log out" }).click();
    await page.getByRole("button", { name: "Log in with browser" }).waitFor();
    expect(await fake.count("auth_logout")).toBe(1);
    expect(await page.getByRole("dialog", { name: "Settings" }).count()).toBe(0);
  });

  it("stays signed in with no message when the sign-out fails", async () => {
    const { page, fake, drawer } = await openSettings({ auth_logout: { err: "Logout failed: offline" } });
    await drawer.getByRole("button", { name: "Log out" }).click();
    await expect.poll(() => fake.count("auth_logout")).toBe(1);
    await settle(page);
    expect(await drawer.getByRole("button", { name: "Log out" }).isEnabled()).toBe(true);
    expect(await toasts(page)).toEqual([]);
    expect(await alerts(fake)).toEqual([]);
  });

  // The origin the built page's policy allows images from: the service's own.
  const policy = readFileSync(join(inject("uiDist"), "csp.txt"), "utf8");
  const serviceOrigin = policy.match(/img-src [^;]*?(https:\/\/[^ ;]+)/)![1];

  it("shows the picture only from the service's own https host, without a referrer", async () => {
    const picture = `${serviceOrigin}/avatars/u.png`;
    const png = Buffer.from(
      "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==",
      "base64",
    );
    const started = await startSignedIn({
      answers: {
        ...SETTINGS,
        auth_get_self: { ok: { username: "fake-user", avatar: picture, local: { vmRegion: "eu-west-1" } } },
        get_user_self: { ok: { username: "fake-user", avatar: picture, local: { vmRegion: "eu-west-1" } } },
        get_bkm_base_url: { ok: serviceOrigin },
      },
    });
    const referers: Array<string | undefined> = [];
    await started.context.route(`${serviceOrigin}/**`, (route) => {
      referers.push(route.request().headers()["referer"]);
      return route.fulfill({ status: 200, body: png, headers: { "content-type": "image/png" } });
    });
    await started.page.getByRole("button", { name: "Settings" }).click();
    const img = started.page.getByRole("img", { name: "fake-user" });
    await img.waitFor();
    expect(await img.getAttribute("src")).toBe(picture);
    expect(await img.getAttribute("referrerpolicy")).toBe("no-referrer");
    await expect.poll(() => referers.length).toBeGreaterThan(0);
    expect(referers.every((r) => r === undefined)).toBe(true);
  });

  it.each([
    ["another host", "https://elsewhere.example/u.png"],
    ["plain http", "SERVICE_HTTP"],
    ["a data address", "data:image/png;base64,AAAA"],
  ])("shows the placeholder for %s", async (_label, avatar) => {
    const address = avatar === "SERVICE_HTTP" ? serviceOrigin.replace("https:", "http:") + "/u.png" : avatar;
    const { drawer } = await openSettings(
      { get_bkm_base_url: { ok: serviceOrigin } },
      { username: "fake-user", avatar: address, local: { vmRegion: "eu-west-1" } },
    );
    await drawer.getByTestId("avatar-placeholder").waitFor();
    expect(await drawer.locator("img").count()).toBe(0);
  });
});

describe("feedback", () => {
  it("sends the trimmed message with sentiment and feature, then empties only the message", async () => {
    const { page, fake, drawer, errors } = await openSettings();
    const submit = drawer.getByRole("button", { name: "Submit Feedback" });
    const message = drawer.locator("#feedback-message");
    expect(await submit.isDisabled()).toBe(true);
    await message.fill("   ");
    expect(await submit.isDisabled()).toBe(true);
    await drawer.getByRole("button", { name: "Dislike" }).click();
    await drawer.locator("#feedback-feature").click();
    await page.getByRole("option", { name: "Settings" }).click();
    await message.fill("  The map is lovely  ");
    await submit.click();
    await expect.poll(() => toasts(page)).toEqual([{ type: "success", text: "Thanks for your feedback!" }]);
    expect((await fake.calls("submit_feedback")).map((c) => c.args)).toEqual([
      { sentiment: "dislike", message: "The map is lovely", feature: "Settings" },
    ]);
    expect(await message.inputValue()).toBe("");
    expect(await drawer.getByRole("button", { name: "Dislike" }).getAttribute("aria-pressed")).toBe("true");
    expect(await drawer.locator("#feedback-feature").textContent()).toBe("Settings");
    expect(errors).toEqual([]);
  });

  it("keeps the message when sending fails and shows the error", async () => {
    const { page, drawer } = await openSettings({ submit_feedback: { err: "API request failed: 500 - oops" } });
    const message = drawer.locator("#feedback-message");
    await message.fill("hello");
    await drawer.getByRole("button", { name: "Submit Feedback" }).click();
    await expect.poll(() => toasts(page)).toEqual([{ type: "error", text: "API request failed: 500 - oops" }]);
    expect(await message.inputValue()).toBe("hello");
  });

  it("keeps an unsent message, sentiment and feature across closing", async () => {
    const { page, drawer } = await openSettings();
    await drawer.getByRole("button", { name: "Dislike" }).click();
    await drawer.locator("#feedback-message").fill("draft");
    await page.keyboard.press("Escape");
    await drawer.waitFor({ state: "detached" });
    await page.getByRole("button", { name: "Settings" }).click();
    expect(await drawer.locator("#feedback-message").inputValue()).toBe("draft");
    expect(await drawer.getByRole("button", { name: "Dislike" }).getAttribute("aria-pressed")).toBe("true");
  });
});

describe("acknowledgments", () => {
  it("name the components the map is built from, with their licences and sites", async () => {
    const { drawer } = await openSettings();
    const rows = await drawer.evaluate((node) =>
      Array.from(node.querySelectorAll("li:has(a[aria-label$=' website'])")).map((li) => [
        li.querySelector("p.text-sm")?.textContent,
        li.querySelector("p.text-xs")?.textContent,
        li.querySelector("span.rounded")?.textContent,
        li.querySelector("a[aria-label$=' website']")?.getAttribute("href"),
      ]),
    );
    expect(rows).toEqual([
      ["OpenVPN", "VPN tunneling solution", "GPLv2", "https://openvpn.net/"],
      ["MapLibre GL JS", "Interactive map rendering", "BSD 3-Clause", "https://maplibre.org/"],
      ["OpenFreeMap", "Map basemap tiles", "CC BY 3.0", "https://openfreemap.org/"],
      ["OpenStreetMap", "Map data", "ODbL 1.0", "https://www.openstreetmap.org/copyright"],
    ]);
    await drawer
      .getByText("Map data © OpenStreetMap contributors, world outline from Natural Earth. Map tiles by OpenFreeMap, under CC BY 3.0.", { exact: true })
      .waitFor();
    expect(await drawer.getByText(/CARTO/).count()).toBe(0);
  });
});

// The server panel against the fake bridge: lists, picks, protocol and the tray's requests.
import { afterAll, describe, expect, it } from "vitest";

import type { VpnStatus } from "../src/lib/types";
import { STATUS_DISCONNECTED } from "./fakeBridge";
import { closeBrowser, expectCalled, settle, startSignedIn, toasts } from "./harness";
import { SERVERS, configFor } from "./serverFixture";

afterAll(closeBrowser);

const signedIn = (answers: Record<string, unknown> = {}) =>
  startSignedIn({ answers: { get_vpn_servers: { ok: SERVERS }, ...answers } as never });

async function rows(page: import("playwright-core").Page) {
  await page.getByTestId("server-row").first().waitFor();
  return page.getByTestId("server-row").evaluateAll((nodes) =>
    nodes.map((n) => ({
      key: n.getAttribute("data-key"),
      type: n.getAttribute("data-type"),
      name: n.querySelector("[data-testid=server-name]")?.textContent,
      flag: n.querySelector("[data-flag]")?.getAttribute("data-flag"),
    })),
  );
}

const pickRow = (page: import("playwright-core").Page, key: string) =>
  page.locator(`[data-testid=server-row][data-key="${key}"] button[aria-pressed]`).click();

describe("server panel", () => {
  it("lists the recommended server first, the others and the networks sorted, with names and flags", async () => {
    const { page, errors } = await signedIn();
    expect(await rows(page)).toEqual([
      { key: "eu-west-1", type: "machines", name: "Europe (Ireland)", flag: "IE" },
      { key: "zz-lab", type: "machines", name: "Atlantis lab", flag: "globe" },
      { key: "cn", type: "machines", name: "Beijing lab", flag: "CN" },
      { key: "ap-south-1", type: "machines", name: "India (Mumbai)", flag: "IN" },
      { key: "us-east-1", type: "machines", name: "United States (Virginia)", flag: "US" },
      { key: "net-blue", type: "networks", name: "Blue Range", flag: "globe" },
      { key: "net-red", type: "networks", name: "Red Team Range", flag: "globe" },
    ]);
    await expect.poll(() => page.getByText("Recommended for best connection:").count()).toBe(1);
    expect(await page.getByTestId("paused-mark").count()).toBe(1);
    expect(errors).toEqual([]);
  });

  it("a pick fetches its configuration and mirrors exactly that to the tray; Connect hands it over", async () => {
    const { page, fake } = await signedIn({ get_vpn_config: { ok: configFor("us-east-1", "udp") } });
    await pickRow(page, "us-east-1");
    await expectCalled(fake, "tray_set_selection");
    expect((await fake.calls("get_vpn_config")).map((c) => c.args)).toEqual([
      { serverName: "us-east-1", serverType: "machines", protocol: "udp" },
    ]);
    const config = { name: "us-east-1", config_path: "/tmp/us-east-1-udp.ovpn", username: null, password: null };
    expect((await fake.calls("tray_set_selection")).map((c) => c.args)).toEqual([
      { selection: { vpn_key: "us-east-1", server_type: "machines", display_label: "Virginia lab", config, has_tcp: true } },
    ]);
    await page.getByText(/For the best connection, use the recommended VPN server/).waitFor();
    await page.getByRole("button", { name: "Connect" }).click();
    await expectCalled(fake, "connect_vpn");
    expect((await fake.calls("connect_vpn"))[0].args).toEqual({ config });
  });

  it("switching to TCP fetches the TCP file and mirrors it; a pick without TCP goes back to UDP", async () => {
    const { page, fake } = await signedIn({
      get_vpn_config: [{ ok: configFor("us-east-1", "udp") }, { ok: configFor("us-east-1", "tcp") }, { ok: configFor("ap-south-1", "udp") }],
    });
    await pickRow(page, "us-east-1");
    await expectCalled(fake, "tray_set_selection");
    await page.getByRole("button", { name: "tcp" }).click();
    await expectCalled(fake, "tray_set_selection", 2);
    const selections = (await fake.calls("tray_set_selection")).map((c) => (c.args.selection as { config: { config_path: string } }).config.config_path);
    expect(selections).toEqual(["/tmp/us-east-1-udp.ovpn", "/tmp/us-east-1-tcp.ovpn"]);
    await pickRow(page, "ap-south-1");
    await expectCalled(fake, "tray_set_selection", 3);
    expect((await fake.calls("get_vpn_config")).map((c) => c.args.protocol)).toEqual(["udp", "tcp", "udp"]);
    expect((await fake.calls("tray_set_protocol")).map((c) => c.args.protocol).slice(-2)).toEqual(["tcp", "udp"]);
    expect(await page.getByTestId("protocol-selector").count()).toBe(0);
  });

  it("only the latest pick's answer is kept: an earlier one is neither stored nor mirrored, nor its failure shown", async () => {
    const { page, fake } = await signedIn({ get_vpn_config: { defer: true } });
    await pickRow(page, "us-east-1");
    await expectCalled(fake, "get_vpn_config");
    await pickRow(page, "ap-south-1");
    const [first] = await fake.pending("get_vpn_config");
    await fake.settle(first, { err: "Failed to get VPN config: 500 Internal Server Error" });
    await expectCalled(fake, "get_vpn_config", 2);
    const [second] = await fake.pending("get_vpn_config");
    await fake.settle(second, { ok: configFor("ap-south-1", "udp") });
    await expectCalled(fake, "tray_set_selection");
    await settle(page);
    expect((await fake.calls("get_vpn_config")).map((c) => c.args.serverName)).toEqual(["us-east-1", "ap-south-1"]);
    expect((await fake.calls("tray_set_selection")).map((c) => (c.args.selection as { vpn_key: string }).vpn_key)).toEqual(["ap-south-1"]);
    expect(await toasts(page)).toEqual([]);
  });

  it("a failed fetch of the current pick says so and leaves Connect disabled", async () => {
    const { page, fake } = await signedIn({ get_vpn_config: { err: "Failed to get VPN config: 404 Not Found" } });
    await pickRow(page, "eu-west-1");
    await expect.poll(() => toasts(page)).toEqual([{ type: "error", text: "Error loading VPN configuration" }]);
    expect(await page.getByRole("button", { name: "Connect" }).isDisabled()).toBe(true);
    expect(await fake.count("tray_set_selection")).toBe(0);
  });

  it("a protocol change while connected is fetched once the page is free again", async () => {
    const connected: VpnStatus = { ...STATUS_DISCONNECTED, state: "connected", ip_address: "10.8.0.2" };
    const { page, fake } = await signedIn({
      get_vpn_config: [{ ok: configFor("us-east-1", "udp") }, { ok: configFor("us-east-1", "tcp") }],
    });
    await pickRow(page, "us-east-1");
    await expectCalled(fake, "tray_set_selection");
    await fake.answer("get_vpn_status", { ok: connected });
    await page.clock.runFor(2100);
    await page.getByRole("button", { name: "Disconnect" }).waitFor();
    await fake.emit("tray-protocol-change", "tcp");
    await expectCalled(fake, "tray_set_protocol", 2);
    await settle(page);
    expect(await fake.count("get_vpn_config")).toBe(1);
    await fake.answer("get_vpn_status", { ok: STATUS_DISCONNECTED });
    await page.clock.runFor(2100);
    await expectCalled(fake, "get_vpn_config", 2);
    expect((await fake.calls("get_vpn_config"))[1].args).toEqual({ serverName: "us-east-1", serverType: "machines", protocol: "tcp" });
    await expectCalled(fake, "tray_set_selection", 2);
  });

  it("the room button opens the room's encoded address; a base address that is not a web address is refused", async () => {
    const { page, fake } = await signedIn({ "plugin:opener|open_url": { ok: null } });
    await page.locator(`[data-key="net-red"]`).getByRole("button", { name: "Open on Brackmoor" }).click();
    await expectCalled(fake, "plugin:opener|open_url");
    expect((await fake.calls("plugin:opener|open_url"))[0].args).toEqual({ url: "https://brackmoor.test/room/red%20team%2F1" });

    const other = await signedIn({ get_bkm_base_url: { ok: "file:///etc" } });
    await other.page.getByRole("button", { name: "Open on Brackmoor" }).first().click();
    await expect.poll(() => toasts(other.page)).toEqual([{ type: "error", text: "Failed to open room in browser" }]);
    expect(await other.fake.count("plugin:opener|open_url")).toBe(0);
  });

  it("running machines show per server, and a click copies the address", async () => {
    const { page } = await signedIn({
      get_running_instances: { ok: [{ id: "i-1", title: "Web box", region: "eu-west-1", ip: "10.10.1.5" }] },
    });
    await page.getByRole("button", { name: "1 running instance" }).click();
    await page.getByText("1 Running Instance").waitFor();
    await page.getByRole("button", { name: /Web box/ }).click();
    await page.getByText("Copied!").waitFor();
  });

  it("a click after the pointer has opened the list keeps it open; the next click closes it", async () => {
    const { page } = await signedIn({
      get_running_instances: { ok: [{ id: "i-1", title: "Web box", region: "eu-west-1", ip: "10.10.1.5" }] },
    });
    const count = page.getByRole("button", { name: "1 running instance" });
    // The pointer's opening drawn first, as on a busy machine, before the click arrives.
    await count.hover();
    await page.getByText("1 Running Instance").waitFor();
    await count.click();
    await settle(page);
    await expect.poll(() => page.getByTestId("instances-popover").count()).toBe(1);
    await count.click();
    await page.getByTestId("instances-popover").waitFor({ state: "detached" });
  });

  it("opened from the keyboard the list takes the focus and gives it back; opened by hovering it does not", async () => {
    const { page } = await signedIn({
      get_running_instances: { ok: [{ id: "i-1", title: "Web box", region: "eu-west-1", ip: "10.10.1.5" }] },
    });
    const count = page.getByRole("button", { name: "1 running instance" });
    const focusedText = () => page.evaluate(() => (document.activeElement?.textContent ?? "").replace(/\s+/g, " ").trim());
    const focusedName = () => page.evaluate(() => document.activeElement?.getAttribute("aria-label") ?? null);
    await count.focus();
    await page.keyboard.press("Enter");
    await page.getByText("1 Running Instance").waitFor();
    await expect.poll(focusedText).toContain("Web box");
    // Copying keeps the focus on the address (the copy borrows it only for a moment).
    await page.keyboard.press("Enter");
    await page.getByText("Copied!").waitFor();
    expect(await focusedText()).toContain("Web box");
    await page.keyboard.press("Escape");
    await page.getByTestId("instances-popover").waitFor({ state: "detached" });
    expect(await focusedName()).toBe("1 running instance");

    await count.hover();
    await page.getByText("1 Running Instance").waitFor();
    expect(await focusedName()).toBe("1 running instance");
  });
});

describe("tray connect request", () => {
  it("connects a network pick by its own key and list", async () => {
    const { page, fake } = await signedIn({
      get_vpn_config: { ok: configFor("net-red", "udp") },
      // The tray did not take the pick, so it asks the page.
      tray_set_selection: { err: "Invalid selection" },
    });
    await pickRow(page, "net-red");
    await expectCalled(fake, "tray_set_selection");
    await fake.emit("tray-connect-request");
    await expectCalled(fake, "connect_vpn");
    expect((await fake.calls("get_vpn_config")).at(-1)!.args).toEqual({ serverName: "net-red", serverType: "networks", protocol: "udp" });
    expect((await fake.calls("connect_vpn"))[0].args).toEqual({
      config: { name: "net-red", config_path: "/tmp/net-red-udp.ovpn", username: null, password: null },
    });
  });

  it("a pick that is gone from the lists cannot be resolved", async () => {
    const { page, fake } = await signedIn();
    await pickRow(page, "ap-south-1");
    await expectCalled(fake, "get_vpn_config");
    await fake.answer("get_vpn_servers", { ok: { machines: [], networks: [] } });
    const before = await fake.count("get_vpn_servers");
    await page.getByRole("button", { name: "Refresh Brackmoor data" }).click();
    await expectCalled(fake, "get_vpn_servers", before + 1);
    await settle(page);
    await fake.emit("tray-connect-request");
    await expect.poll(async () => (await toasts(page)).map((t) => t.text)).toContain("Could not resolve the selected VPN server.");
    expect(await fake.count("connect_vpn")).toBe(0);
  });
});

// The status poll: transitions, usage events, notices, no overlap, stale answers dropped.
import { afterAll, describe, expect, it } from "vitest";

import { STATUS_DISCONNECTED } from "./fakeBridge";
import { closeBrowser, expectCalled, settle, startSignedIn, toasts } from "./harness";

afterAll(closeBrowser);

const status = (over: Record<string, unknown>) => ({ ok: { ...STATUS_DISCONNECTED, ...over } });

describe("status poll", () => {
  it("a tunnel already up at start sends the success event on the first poll and shows no notice", async () => {
    const { page, fake } = await startSignedIn({
      answers: { get_vpn_status: status({ state: "connected", vpn_server_name: "eu-west-1", config_filename: "eu-west-1-udp.ovpn", ip_address: "10.8.0.2" }) },
    });
    await page.clock.runFor(2000);
    await expectCalled(fake, "send_analytic_event");
    await page.clock.runFor(4000);
    await expectCalled(fake, "get_vpn_status", 3);
    await settle(page);
    const events = await fake.calls("send_analytic_event");
    expect(events.map((c) => c.args)).toEqual([
      { event: "vantory-vpn-connection-success", properties: { vpn_server: "eu-west-1", config_name: "eu-west-1-udp.ovpn" } },
    ]);
    expect(await toasts(page)).toEqual([]);
    await expect.poll(() => page.getByRole("banner").textContent()).toContain("Connected");
  });

  it("connecting then error without last_error: the validation details are the reason; a second error poll adds nothing", async () => {
    const { page, fake } = await startSignedIn({
      answers: {
        get_vpn_status: [status({ state: "connecting", vpn_server_name: "eu-west-1" }), status({ state: "error", vpn_server_name: "eu-west-1" })],
        validate_vpn_connection: {
          ok: { is_connected: false, has_vpn_interface: true, has_vpn_routes: false, vpn_ip: null, default_route_interface: "eth0", details: ["tun0 is up", "no route through tun0"] },
        },
      },
    });
    await page.clock.runFor(2000);
    await expect.poll(() => page.getByRole("banner").textContent()).toContain("Connecting...");
    await page.clock.runFor(2000);
    await expectCalled(fake, "send_analytic_event");
    await page.clock.runFor(2000);
    await expectCalled(fake, "get_vpn_status", 3);
    await settle(page);
    expect((await fake.calls("send_analytic_event")).map((c) => c.args)).toEqual([
      {
        event: "vantory-vpn-connection-failure",
        properties: { vpn_server: "eu-west-1", config_name: "unknown", reason: "tun0 is up; no route through tun0", has_vpn_interface: true, has_vpn_routes: false },
      },
    ]);
    expect(await fake.count("validate_vpn_connection")).toBe(1);
    expect(await toasts(page)).toEqual([{ type: "error", text: "VPN connection failed: tun0 is up; no route through tun0" }]);
    await expect.poll(() => page.getByRole("banner").textContent()).toContain("Error");
  });

  it("an error with no reason whose validation fails: the troubleshooting notice and an event without the flags", async () => {
    const { page, fake } = await startSignedIn({
      answers: { get_vpn_status: status({ state: "error" }), validate_vpn_connection: { err: "Helper is not running" } },
    });
    await page.clock.runFor(2000);
    await expectCalled(fake, "send_analytic_event");
    await expect.poll(() => toasts(page)).toEqual([{ type: "error", text: "Unable to connect to VPN. Open Help > Troubleshoot to diagnose." }]);
    expect((await fake.calls("send_analytic_event"))[0].args).toEqual({
      event: "vantory-vpn-connection-failure",
      properties: { vpn_server: "unknown", config_name: "unknown", reason: "unknown" },
    });
  });

  it("never overlaps: while one answer is slow no new tick starts, and the late answer is the one shown", async () => {
    const { page, fake } = await startSignedIn({
      answers: { get_vpn_status: [{ defer: true }, status({ state: "connected" })] },
    });
    await page.clock.runFor(2000);
    await expectCalled(fake, "get_vpn_status");
    await page.clock.runFor(6000); // three more ticks come due while the first waits
    await settle(page);
    expect(await fake.count("get_vpn_status")).toBe(1);
    const [slow] = await fake.pending("get_vpn_status");
    await fake.settle(slow, { ok: { ...STATUS_DISCONNECTED, state: "connecting" } });
    await expect.poll(() => page.getByRole("banner").textContent()).toContain("Connecting...");
    await page.clock.runFor(2000);
    await expectCalled(fake, "get_vpn_status", 2);
    await expect.poll(() => page.getByRole("banner").textContent()).toContain("Connected");
  });

  it("a failed poll changes nothing and the next tick tries again", async () => {
    const { page, fake } = await startSignedIn({
      answers: { get_vpn_status: [status({ state: "connected" }), { err: "The main thread did not respond in time" }, status({ state: "connected" })] },
    });
    await page.clock.runFor(2000);
    await expect.poll(() => page.getByRole("banner").textContent()).toContain("Connected");
    await page.clock.runFor(2000);
    await expectCalled(fake, "get_vpn_status", 2);
    await page.clock.runFor(2000);
    await expectCalled(fake, "get_vpn_status", 3);
    await settle(page);
    expect(await page.getByRole("banner").textContent()).toContain("Connected");
    expect(await fake.count("send_analytic_event")).toBe(1);
    expect(await toasts(page)).toEqual([]);
  });
});

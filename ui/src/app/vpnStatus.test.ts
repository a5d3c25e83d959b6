import { describe, expect, it } from "vitest";

import type { VpnStatus } from "../lib/types";
import { keepIfSame, sameStatus } from "./vpnStatus";

const connected = (): VpnStatus => ({
  state: "connected",
  vpn_server_name: "Lab EU",
  config_filename: "lab-eu.ovpn",
  connected_since: "2026-01-02T03:04:05Z",
  bytes_sent: 10,
  bytes_received: 20,
  ip_address: "10.8.0.2",
  last_error: null,
});

describe("keepIfSame", () => {
  it("keeps the current object for an equal poll", () => {
    const current = connected();
    expect(keepIfSame(current, connected())).toBe(current);
  });

  it.each<[string, Partial<VpnStatus> | Record<string, unknown>]>([
    ["the state", { state: "disconnected" }],
    ["the address", { ip_address: null }],
    ["a counter", { bytes_received: 21 }],
    ["the error", { last_error: "gone" }],
    ["a field it did not have", { extra: 1 }],
  ])("takes the new object when %s changed", (_what, change) => {
    const current = connected();
    const next = { ...connected(), ...change } as VpnStatus;
    expect(keepIfSame(current, next)).toBe(next);
  });

  it("takes the first poll and tells a missing field from null", () => {
    const next = connected();
    expect(keepIfSame(null, next)).toBe(next);
    const { last_error: _dropped, ...rest } = connected();
    expect(sameStatus(connected(), rest as VpnStatus)).toBe(false);
  });
});

import { describe, expect, it } from "vitest";

import type { VpnStatus } from "../lib/types";
import { keepIfSame, sameData } from "./keepIfSame";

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

const servers = () => ({
  machines: [{ vpn_key: "eu", label: "EU", region: "eu-west-1", has_tcp: true, coords: [1, 2] }],
  networks: [],
});

describe("keepIfSame", () => {
  it("keeps the current object for an equal poll or refresh", () => {
    const status = connected();
    expect(keepIfSame(status, connected())).toBe(status);
    const lists = servers();
    expect(keepIfSame(lists, servers())).toBe(lists);
  });

  it.each<[string, unknown, unknown]>([
    ["the state", connected(), { ...connected(), state: "disconnected" }],
    ["the address", connected(), { ...connected(), ip_address: null }],
    ["a counter", connected(), { ...connected(), bytes_received: 21 }],
    ["a field it did not have", connected(), { ...connected(), extra: 1 }],
    ["a server's label", servers(), { ...servers(), machines: [{ ...servers().machines[0], label: "EU 2" }] }],
    ["a nested array", servers(), { ...servers(), machines: [{ ...servers().machines[0], coords: [1, 3] }] }],
    ["a server more", servers(), { ...servers(), networks: [servers().machines[0]] }],
    ["an array for an object", { a: [] }, { a: {} }],
  ])("takes the new object when %s changed", (_what, current, next) => {
    expect(keepIfSame(current, next)).toBe(next);
  });

  it("takes the first value and tells a missing field from null", () => {
    const next = connected();
    expect(keepIfSame(null, next)).toBe(next);
    const { last_error: _dropped, ...rest } = connected();
    expect(sameData(connected(), rest)).toBe(false);
  });
});

// The two command wrappers that load the server lists and one server's configuration.
import { call } from "./contract";
import { toServerEntry } from "./regions";
import type { Protocol, ServerType, VpnConfigResult, VpnServers, VpnServersResponse } from "./types";

export async function fetchVpnServers(): Promise<VpnServers> {
  let answer: VpnServersResponse;
  try {
    answer = await call("get_vpn_servers");
  } catch (error) {
    throw typeof error === "string" ? error : "Failed to get VPN servers";
  }
  return {
    machines: (answer.machines ?? []).map(toServerEntry),
    networks: (answer.networks ?? []).map(toServerEntry),
  };
}

// Configuration fetches of the page run one after another: the service may give two servers or
// both protocols of one server the same file name, and two downloads racing on that file could
// leave one answer's path holding the other's text.
let configQueue: Promise<unknown> = Promise.resolve();

export function fetchVpnConfig(
  serverName: string,
  serverType: ServerType,
  protocol: Protocol = "udp",
): Promise<VpnConfigResult> {
  const run = async () => {
    try {
      return await call("get_vpn_config", { serverName, serverType, protocol });
    } catch (error) {
      throw typeof error === "string" ? error : "Failed to get VPN config";
    }
  };
  const next = configQueue.then(run, run);
  // The caller gets the failure; the queue only waits for the turn to end.
  configQueue = next.catch(() => undefined);
  return next;
}

// The map's region entries: one per region code of the server lists, machines first, each taken
// from the first server met in that region.
import type { Protocol, ServerEntry, VpnServers, VpnStatus } from "../../lib/types";

export type MapRegion = ServerEntry & {
  name: string;
  isSelected: boolean;
  isConnected: boolean;
  isConnecting: boolean;
  vpnIp: string | null;
};

export interface MapRegions {
  regions: MapRegion[];
  vpnProtocol: Protocol;
}

export function buildMapRegions(
  vpnServers: VpnServers | null,
  selectedRegion: string | null,
  // Only the state and the tunnel address count.
  vpnStatus: (Pick<VpnStatus, "ip_address"> & { state: VpnStatus["state"] | null }) | null,
  vpnProtocol: Protocol,
): MapRegions {
  const byRegion = new Map<string, MapRegion>();
  if (vpnServers) {
    for (const server of [...vpnServers.machines, ...vpnServers.networks]) {
      if (byRegion.has(server.region)) continue;
      const selected = server.region === selectedRegion;
      byRegion.set(server.region, {
        ...server,
        name: server.regionLabel,
        isSelected: selected,
        isConnected: selected && vpnStatus?.state === "connected",
        isConnecting: selected && vpnStatus?.state === "connecting",
        vpnIp: selected ? (vpnStatus?.ip_address ?? null) : null,
      });
    }
  }
  return { regions: [...byRegion.values()], vpnProtocol };
}

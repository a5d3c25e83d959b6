// The panel's three lists, the rows' names and the rules shared by rows and tooltips.
import { REGION_TABLE } from "../../lib/regions";
import type { ServerEntry, ServerType, VpnServers } from "../../lib/types";

export interface ServerLists {
  recommended: ServerEntry | null;
  otherMachines: ServerEntry[];
  networks: ServerEntry[];
}

const byLabel = (a: ServerEntry, b: ServerEntry) => a.label.localeCompare(b.label);

export function serverLists(servers: VpnServers, userVmRegion: string): ServerLists {
  const machines = servers.machines;
  const recommended = machines.find((s) => s.vpn_key === userVmRegion) ?? machines[0] ?? null;
  return {
    recommended,
    otherMachines: recommended ? machines.filter((s) => s.vpn_key !== recommended.vpn_key).sort(byLabel) : [],
    networks: [...servers.networks].sort(byLabel),
  };
}

export function displayName(server: ServerEntry): string {
  if (Object.prototype.hasOwnProperty.call(REGION_TABLE, server.vpn_key)) return REGION_TABLE[server.vpn_key].regionLabel;
  return server.room_title ? server.room_title : server.label;
}

// TCP is offered only by machine servers that say so.
export function allowsTcp(server: ServerEntry, type: ServerType): boolean {
  return type === "machines" && server.has_tcp === true;
}

export function rowTooltip(
  server: ServerEntry,
  type: ServerType,
  state: { busy: boolean; selected: boolean; paused: boolean; selectedName: string | null },
): string {
  const name = displayName(server);
  let text = `Click here to select the ${name} VPN, then press Connect to establish a VPN connection to the server`;
  if (type === "networks" && state.paused) text = PAUSED_TOOLTIP;
  if (state.busy && !state.selected && !state.paused && state.selectedName !== null)
    text = `To use ${name} VPN, you will need to disconnect from ${state.selectedName} first`;
  return text;
}

export const PAUSED_TOOLTIP =
  "You cannot establish a VPN connection to a paused network. Head over to Brackmoor and start the network first.";

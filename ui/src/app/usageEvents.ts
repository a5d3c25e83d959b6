// The usage events the status poll sends when a connection attempt ends.
import { commands } from "../lib/commands";
import type { UsageProperties, VpnStatus } from "../lib/types";

function unknownIfEmpty(value: string | null | undefined): string {
  return value ? value : "unknown";
}

function where(status: VpnStatus) {
  return { vpn_server: unknownIfEmpty(status.vpn_server_name), config_name: unknownIfEmpty(status.config_filename) };
}

function send(event: string, properties: UsageProperties): void {
  // Not awaited and best effort: the application posts it without waiting, nothing here depends on it.
  commands.sendAnalyticEvent(event, properties).catch(() => {});
}

export function sendConnectionSuccess(status: VpnStatus): void {
  send("vantory-vpn-connection-success", where(status));
}

// Sends the failure event with what a validation of the tunnel found, and resolves to the reason
// to show: the status's own error, else the validation's details.
export async function sendConnectionFailure(status: VpnStatus): Promise<string | null | undefined> {
  let reason = status.last_error;
  const base = where(status);
  try {
    const validation = await commands.validateVpnConnection();
    const details = (validation.details ?? []).join("; ");
    if (!reason && details) reason = details;
    send("vantory-vpn-connection-failure", {
      ...base,
      reason: unknownIfEmpty(reason),
      has_vpn_interface: validation.has_vpn_interface,
      has_vpn_routes: validation.has_vpn_routes,
    });
  } catch {
    // Without a validation the event goes without the two things it would have found.
    send("vantory-vpn-connection-failure", { ...base, reason: unknownIfEmpty(reason) });
  }
  return reason;
}

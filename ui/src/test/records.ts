// Whole records as the application answers them, for the fake bridges' scripts: a test spreads
// one and changes the members it is about.
import type { EnvironmentCheckResult, VpnStatus } from "../lib/types";

export const STATUS_DISCONNECTED: VpnStatus = {
  state: "disconnected",
  vpn_server_name: null,
  config_filename: null,
  connected_since: null,
  bytes_sent: 0,
  bytes_received: 0,
  ip_address: null,
  last_error: null,
};

export const ENVIRONMENT_READY: EnvironmentCheckResult = {
  openvpn_status: "installed",
  helper_status: "running",
  helper_version: "0.10.0",
  message: "Environment ready",
};

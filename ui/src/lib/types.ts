// The records the page exchanges with the application's commands and events.
import type { Json } from "./bridge";

export type ConnectionState = "disconnected" | "connecting" | "connected" | "disconnecting" | "error";

export interface VpnStatus {
  state: ConnectionState | string;
  vpn_server_name: string | null;
  config_filename: string | null;
  connected_since: string | null;
  bytes_sent: number | null;
  bytes_received: number | null;
  ip_address: string | null;
  last_error: string | null;
}

export interface VpnConfig {
  name: string;
  config_path: string;
  username: null;
  password: null;
}

export interface VpnConfigResult {
  config_path: string;
  config_content: string;
  filename: string;
}

export type ServerType = "machines" | "networks";
export type Protocol = "udp" | "tcp";

export interface VpnServer {
  vpn_key: string;
  label: string;
  region: string;
  status?: string;
  room_code?: string;
  room_title?: string;
  has_tcp?: boolean;
}

// A region's row of the region table, as merged into every server entry.
export interface RegionInfo {
  regionLabel: string;
  countryCode?: string;
  latitude: number;
  longitude: number;
  isConnected: boolean;
  isConnecting: boolean;
}

export type ServerEntry = VpnServer & RegionInfo;

export interface VpnServers {
  machines: ServerEntry[];
  networks: ServerEntry[];
}

export interface Instance {
  id: string;
  title: string;
  region: string;
  ip: string;
}

export type RunningInstances = Record<string, Instance[]>;

export interface LogEntry {
  id: number;
  timestamp: string;
  level: string;
  message: string;
}

export interface ValidationResult {
  is_connected: boolean;
  has_vpn_interface: boolean;
  has_vpn_routes: boolean;
  vpn_ip: string | null;
  default_route_interface: string | null;
  details: string[];
}

export interface EnvironmentCheckResult {
  openvpn_status?: string;
  helper_status?: string;
  helper_version: string;
  message?: string;
}

// The account record as the service returns it; the page reads a few members.
export type AccountRecord = { [key: string]: Json } & {
  username?: string;
  avatar?: string;
  local?: { vmRegion?: string } & { [key: string]: Json };
};

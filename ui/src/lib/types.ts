// The records the page exchanges with the application's commands and events, as the application
// writes and reads them (snake_case members; an absent optional value is null unless noted).
import type { Json } from "./bridge";

// --- Connection ----------------------------------------------------------------------------

export type ConnectionState = "disconnected" | "connecting" | "connected" | "disconnecting" | "error";

export interface VpnStatus {
  state: ConnectionState;
  vpn_server_name: string | null;
  config_filename: string | null;
  connected_since: string | null;
  // Traffic is not counted: both are always 0.
  bytes_sent: number;
  bytes_received: number;
  ip_address: string | null;
  last_error: string | null;
}

// A connect request as the page builds it: the page never sends a user name or password.
export interface VpnConfig {
  name: string;
  config_path: string;
  username: null;
  password: null;
}

// A connect request as the application writes it back (the saved list): absent credentials are
// left out.
export interface SavedVpnConfig {
  name: string;
  config_path: string;
  username?: string;
  password?: string;
}

export interface ValidationResult {
  is_connected: boolean;
  has_vpn_interface: boolean;
  has_vpn_routes: boolean;
  vpn_ip: string | null;
  default_route_interface: string | null;
  details: string[];
}

export interface LogEntry {
  id: number;
  timestamp: string;
  level: string;
  message: string;
}

// One line of get_vpn_logs: a helper log entry without its id.
export interface LogLine {
  level: string;
  message: string;
  timestamp: string;
}

// --- OpenVPN and the helper ----------------------------------------------------------------

// "BUNDLED" is a value of the answer's type that the application never answers today.
export type OpenVpnInstallState = "INSTALLED" | "BUNDLED" | "UNINSTALLED";

export interface OpenVpnInstallInfo {
  package_manager: string | null;
  install_command: string | null;
}

export interface EnvironmentCheckResult {
  openvpn_status: "installed" | "not_installed";
  helper_status: "running" | "just_installed" | "just_started" | "upgraded";
  helper_version: string;
  message: string;
}

export interface HelperVersionInfo {
  expected_version: string;
  features: string[];
  is_outdated: boolean;
  version: string;
}

// --- Servers, machines and the tray ----------------------------------------------------------

export type ServerType = "machines" | "networks";
export type Protocol = "udp" | "tcp";

// A server as get_vpn_servers lists it. The network members are written as null for a machines
// server (and may be left out); has_tcp is left out unless the service said.
export interface VpnServer {
  vpn_key: string;
  label: string;
  region: string;
  status?: string | null;
  room_code?: string | null;
  room_title?: string | null;
  has_tcp?: boolean;
}

export interface VpnServersResponse {
  machines: VpnServer[];
  networks: VpnServer[];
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

export interface VpnConfigResult {
  config_path: string;
  config_content: string;
  filename: string;
}

export interface Instance {
  id: string;
  title: string;
  region: string;
  ip: string;
}

export type RunningInstances = Record<string, Instance[]>;

// The server mirrored to the tray.
export interface TraySelection {
  vpn_key: string;
  server_type: ServerType;
  display_label: string;
  config: VpnConfig;
  has_tcp: boolean;
}

// --- Account, feedback and usage events ------------------------------------------------------

// The account record as the service returns it; the page reads a few members.
export type AccountRecord = { [key: string]: Json } & {
  username?: string;
  avatar?: string;
  local?: { vmRegion?: string } & { [key: string]: Json };
};

export type Sentiment = "like" | "dislike";

export type UsageProperties = { [key: string]: Json };

// --- Diagnostics -----------------------------------------------------------------------------

export type CheckStatus = "passed" | "warning" | "failed" | "skipped" | "unknown";
export type Severity = "info" | "low" | "medium" | "high" | "critical";
export type Confidence = "inconclusive" | "possible" | "likely" | "confirmed";
export type CheckCategory =
  | "connectivity"
  | "configuration"
  | "adapter"
  | "firewall"
  | "routing"
  | "permissions"
  | "conflicts"
  | "clock"
  | "platform"
  | "environment"
  | "log_analysis";
export type RemediationType = "auto_fix" | "user_action" | "external_link" | "contact_support";
export type DiagnosticMode = "quick" | "full";

export interface Evidence {
  label: string;
  value: string;
  is_sensitive: boolean;
}

export interface Remediation {
  action_type: RemediationType;
  label: string;
  description: string;
  auto_fixable: boolean;
  requires_elevation: boolean;
  command_id: string | null;
}

export interface CheckResult {
  code: string;
  category: CheckCategory;
  name: string;
  status: CheckStatus;
  severity: Severity;
  confidence: Confidence;
  message: string;
  detail: string | null;
  evidence: Evidence[];
  remediation: Remediation[];
  duration_ms: number;
  platform: string | null;
}

export interface Hypothesis {
  check_code: string;
  title: string;
  severity: Severity;
  confidence: Confidence;
  why_it_fits: string;
  supporting_evidence: Evidence[];
  next_step: string;
  likely_fixes: string[];
  verification: string;
}

export interface ReportSummary {
  total_checks: number;
  passed: number;
  warnings: number;
  failed: number;
  skipped: number;
  verdict: string;
  top_issue: string | null;
}

export interface PlatformInfo {
  os: string;
  os_version: string;
  arch: string;
}

export interface DiagnosticReport {
  id: string;
  timestamp: string;
  symptom_summary: string | null;
  checks: CheckResult[];
  hypotheses: Hypothesis[];
  summary: ReportSummary;
  platform: PlatformInfo;
  duration_ms: number;
}

export interface DiagnosticPlanCheck {
  code: string;
  name: string;
  category: CheckCategory;
  platform: string | null;
}

export interface DiagnosticPlan {
  total_checks: number;
  checks: DiagnosticPlanCheck[];
}

export interface RemediationOutcome {
  success: boolean;
  message: string;
}

// A fix the user ran, as the page keeps it and sends it back with the support bundle request.
export interface RemediationAttempt {
  command_id: string;
  label: string;
  success: boolean;
  message: string;
  attempted_at: string;
}

export interface SupportBundle {
  content: string;
  filename: string;
  json_content: string;
  json_filename: string;
  generated_at: string;
}

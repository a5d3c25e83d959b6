// What the page root hands to each piece it draws (the root owns all shared state; pieces keep
// only local state). The pieces' own files live under features/.
import type {
  AccountRecord,
  LogEntry,
  Protocol,
  RunningInstances,
  ServerType,
  VpnConfig,
  VpnConfigResult,
  VpnServers,
  VpnStatus,
} from "../lib/types";
import type { MapRegion } from "../features/map/mapRegions";

export interface ServerMapProps {
  regions: MapRegion[];
  vpnProtocol: Protocol;
  // False until the page's start-up has drawn what it fetched: the renderer's loading and
  // set-up take the page's thread for a while and would hold up the first list.
  load?: boolean;
}

// The server the user picked and the list it was picked from: a region code alone does not say
// which (networks share regions, and a machine's region may differ from its key).
export interface ServerPickKey {
  vpn_key: string;
  server_type: ServerType;
}

export interface ServerPanelProps {
  runningInstances: RunningInstances | null;
  vpnStatus: VpnStatus | null;
  userVmRegion: string;
  onRegionSelect: (region: string, pick?: ServerPickKey) => void;
  vpnServers: VpnServers;
  loadingServers: boolean;
  handleConnect: (key: string, config: VpnConfig, result?: VpnConfigResult) => Promise<void>;
  handleDisconnect: () => Promise<void>;
  isConnecting: boolean;
  isDisconnecting: boolean;
  lastSyncAt: Date | null;
  vpnProtocol: Protocol;
  onProtocolChange: (protocol: Protocol) => void;
}

export interface SettingsDrawerProps {
  open: boolean;
  onClose: () => void;
  onShowSetupHelper: () => void;
  currentUser: AccountRecord | null;
  onLogout: () => void;
  lastEnvCheckHelperVersion: string | null;
}

export interface HelpDrawerProps {
  open: boolean;
  onClose: () => void;
  configContent: string | null;
  configFilename: string | null;
  configPath: string | null;
  logs: LogEntry[];
  onClearLogs: () => void;
  lastVpnError: string | null;
}

export interface OpenVpnSetupGuideProps {
  open: boolean;
  onClose: () => void;
}

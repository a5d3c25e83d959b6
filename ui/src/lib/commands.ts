// Typed wrappers of the application commands the page root and the framework pieces invoke.
import { invoke, listen, type BridgeEvent, type UnlistenFn } from "./bridge";
import type {
  AccountRecord,
  EnvironmentCheckResult,
  Instance,
  Protocol,
  ValidationResult,
  VpnConfig,
  VpnStatus,
} from "./types";

export const commands = {
  authGetSelf: () => invoke<AccountRecord>("auth_get_self"),
  getUserSelf: () => invoke<AccountRecord>("get_user_self"),
  checkEnvironment: () => invoke<EnvironmentCheckResult>("check_environment"),
  getRunningInstances: () => invoke<Instance[]>("get_running_instances"),
  getVpnStatus: () => invoke<VpnStatus>("get_vpn_status"),
  validateVpnConnection: () => invoke<ValidationResult>("validate_vpn_connection"),
  connectVpn: (config: VpnConfig) => invoke<null>("connect_vpn", { config }),
  disconnectVpn: () => invoke<null>("disconnect_vpn"),
  traySetProtocol: (protocol: Protocol) => invoke<null>("tray_set_protocol", { protocol }),
  trayClearSelection: () => invoke<null>("tray_clear_selection"),
  sendAnalyticEvent: (event: string, properties: Record<string, unknown>) =>
    invoke<null>("send_analytic_event", { event, properties }),
};

// The browser sign-in. Its failures are the command's sentences; anything else that fails (a
// raised error of the bridge, a value) becomes "Browser login failed", never its own message.
export async function authLoginBrowser(): Promise<null> {
  try {
    return await invoke<null>("auth_login_browser");
  } catch (error) {
    if (typeof error === "string") throw error;
    throw "Browser login failed";
  }
}

// Tells the shell that the page listens now: events it held since the page loaded are delivered.
export function pageReady(): Promise<null> {
  return invoke<null>("plugin:event|ready");
}

// Subscribes for as long as a component lives; the returned function unsubscribes (also when the
// subscription had not yet completed).
export function subscribe<T>(event: string, handler: (payload: T) => void): { ready: Promise<void>; stop: () => void } {
  let unlisten: UnlistenFn | null = null;
  let stopped = false;
  const ready = listen<T>(event, (e: BridgeEvent<T>) => {
    if (!stopped) handler(e.payload);
  }).then(
    (u) => {
      if (stopped) u();
      else unlisten = u;
    },
    (error) => console.error(`Could not listen to ${event}:`, error),
  );
  return {
    ready,
    stop: () => {
      stopped = true;
      unlisten?.();
    },
  };
}

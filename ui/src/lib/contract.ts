// The page's side of its seam with the application, written once: every command of the
// application's registry with the arguments the page sends (camelCase keys, exactly as on the
// wire) and the record it answers, and every event with its payload. The page calls and listens
// only through `call` and `subscribe` below; the fake bridges of the tests answer through the same
// types, and the registry's own test compares its names and argument keys with `COMMANDS`, so a
// rename on either side fails a build or a test.
//
// A command fails with one sentence (a string); errors.ts reads the few the page words itself.
import { invoke, listen, type BridgeEvent, type ShellOperation, type ShellOperationTypes, type UnlistenFn } from "./bridge";
import type {
  AccountRecord,
  CheckResult,
  DiagnosticMode,
  DiagnosticPlan,
  DiagnosticReport,
  EnvironmentCheckResult,
  HelperVersionInfo,
  Instance,
  LogEntry,
  LogLine,
  OpenVpnInstallInfo,
  OpenVpnInstallState,
  Protocol,
  RemediationAttempt,
  RemediationOutcome,
  SavedVpnConfig,
  Sentiment,
  ServerType,
  SupportBundle,
  TraySelection,
  UsageProperties,
  ValidationResult,
  VpnConfig,
  VpnConfigResult,
  VpnServersResponse,
  VpnStatus,
} from "./types";

// No arguments: an empty object, and nothing may be put in it.
type NoArgs = { [key: string]: never };

// The three inputs of the diagnostics: all optional, null meaning none.
interface DiagnosticArgs {
  mode?: DiagnosticMode | null;
  configPath?: string | null;
  lastError?: string | null;
}

// One entry per registry command. `args`: the page's arguments; an optional member (`?` or
// `| null`) is one the application takes as none when it is null or missing. `result`: the
// answer. `page`: whether the page calls it (the others are registered for other callers).
export interface CommandTypes {
  // --- VPN connection control
  connect_vpn: { args: { config: VpnConfig }; result: null; page: true };
  disconnect_vpn: { args: NoArgs; result: null; page: true };
  get_vpn_status: { args: NoArgs; result: VpnStatus; page: true };
  list_configs: { args: NoArgs; result: SavedVpnConfig[]; page: false };
  save_config: { args: { config: VpnConfig }; result: null; page: false };
  remove_config: { args: { configPath: string }; result: null; page: false };
  validate_vpn_connection: { args: NoArgs; result: ValidationResult; page: true };
  get_vpn_logs: { args: { limit?: number | null }; result: LogLine[]; page: false };
  get_openvpn_path: { args: NoArgs; result: string | null; page: true };
  set_openvpn_path: { args: { path: string | null }; result: null; page: true };
  install_helper: { args: NoArgs; result: string; page: true };
  start_helper: { args: NoArgs; result: string; page: true };
  uninstall_helper: { args: NoArgs; result: string; page: false };
  check_environment: { args: NoArgs; result: EnvironmentCheckResult; page: true };
  check_openvpn_installed: { args: NoArgs; result: OpenVpnInstallState; page: true };
  install_openvpn: { args: NoArgs; result: string; page: true };
  get_openvpn_install_info: { args: NoArgs; result: OpenVpnInstallInfo; page: false };
  check_helper_installed: { args: NoArgs; result: boolean; page: false };
  check_helper_status: { args: NoArgs; result: boolean; page: true };
  get_helper_version: { args: NoArgs; result: HelperVersionInfo; page: true };
  get_running_helper_version: { args: NoArgs; result: string; page: false };
  // --- service account and API client
  auth_login_browser: { args: NoArgs; result: null; page: true };
  auth_logout: { args: NoArgs; result: null; page: true };
  auth_get_self: { args: NoArgs; result: AccountRecord; page: true };
  get_user_self: { args: NoArgs; result: AccountRecord; page: true };
  get_bkm_base_url: { args: NoArgs; result: string; page: true };
  get_vpn_servers: { args: NoArgs; result: VpnServersResponse; page: true };
  get_vpn_config: {
    args: { serverName: string; serverType: ServerType; protocol?: Protocol | null };
    result: VpnConfigResult;
    page: true;
  };
  get_running_instances: { args: NoArgs; result: Instance[]; page: true };
  submit_feedback: { args: { sentiment: Sentiment; message: string; feature: string }; result: null; page: true };
  send_analytic_event: { args: { event: string; properties: UsageProperties }; result: null; page: true };
  // --- diagnostics
  run_diagnostics: { args: DiagnosticArgs; result: DiagnosticReport; page: true };
  get_diagnostic_plan: { args: DiagnosticArgs; result: DiagnosticPlan; page: true };
  run_single_check: {
    args: { code: string; configPath?: string | null; lastError?: string | null };
    result: CheckResult;
    page: false;
  };
  execute_remediation: { args: { commandId: string }; result: RemediationOutcome; page: true };
  generate_support_bundle: {
    args: { configPath?: string | null; lastError?: string | null; remediationAttempts?: RemediationAttempt[] | null };
    result: SupportBundle;
    page: true;
  };
  save_support_bundle: { args: { path: string; content: string }; result: null; page: true };
  // --- tray
  tray_set_selection: { args: { selection: TraySelection }; result: null; page: true };
  tray_clear_selection: { args: NoArgs; result: null; page: true };
  tray_set_protocol: { args: { protocol: Protocol }; result: null; page: true };
}

export type CommandName = keyof CommandTypes;
export type CommandArgs<N extends CommandName> = CommandTypes[N]["args"];
export type CommandResult<N extends CommandName> = CommandTypes[N]["result"];
// The commands the page calls; `call` takes no other.
export type PageCommand = { [N in CommandName]: CommandTypes[N]["page"] extends true ? N : never }[CommandName];

// Whether the application needs an argument: the kind follows from the member's type, so the list
// below cannot say otherwise.
type ArgKind<T> = undefined extends T ? "optional" : null extends T ? "optional" : "required";
export type ArgSpec<A> = { readonly [K in keyof A]-?: ArgKind<A[K]> };

export interface CommandEntry<N extends CommandName> {
  readonly args: ArgSpec<CommandArgs<N>>;
  readonly page: CommandTypes[N]["page"];
}

// The same commands as values, so code (and the registry's test) can list names and argument
// keys. Every command must be here with exactly its argument keys: a missing, extra or misspelt
// one fails to compile.
export const COMMANDS: { readonly [N in CommandName]: CommandEntry<N> } = {
  connect_vpn: { args: { config: "required" }, page: true },
  disconnect_vpn: { args: {}, page: true },
  get_vpn_status: { args: {}, page: true },
  list_configs: { args: {}, page: false },
  save_config: { args: { config: "required" }, page: false },
  remove_config: { args: { configPath: "required" }, page: false },
  validate_vpn_connection: { args: {}, page: true },
  get_vpn_logs: { args: { limit: "optional" }, page: false },
  get_openvpn_path: { args: {}, page: true },
  set_openvpn_path: { args: { path: "optional" }, page: true },
  install_helper: { args: {}, page: true },
  start_helper: { args: {}, page: true },
  uninstall_helper: { args: {}, page: false },
  check_environment: { args: {}, page: true },
  check_openvpn_installed: { args: {}, page: true },
  install_openvpn: { args: {}, page: true },
  get_openvpn_install_info: { args: {}, page: false },
  check_helper_installed: { args: {}, page: false },
  check_helper_status: { args: {}, page: true },
  get_helper_version: { args: {}, page: true },
  get_running_helper_version: { args: {}, page: false },
  auth_login_browser: { args: {}, page: true },
  auth_logout: { args: {}, page: true },
  auth_get_self: { args: {}, page: true },
  get_user_self: { args: {}, page: true },
  get_bkm_base_url: { args: {}, page: true },
  get_vpn_servers: { args: {}, page: true },
  get_vpn_config: { args: { serverName: "required", serverType: "required", protocol: "optional" }, page: true },
  get_running_instances: { args: {}, page: true },
  submit_feedback: { args: { sentiment: "required", message: "required", feature: "required" }, page: true },
  send_analytic_event: { args: { event: "required", properties: "required" }, page: true },
  run_diagnostics: { args: { mode: "optional", configPath: "optional", lastError: "optional" }, page: true },
  get_diagnostic_plan: { args: { mode: "optional", configPath: "optional", lastError: "optional" }, page: true },
  run_single_check: { args: { code: "required", configPath: "optional", lastError: "optional" }, page: false },
  execute_remediation: { args: { commandId: "required" }, page: true },
  generate_support_bundle: {
    args: { configPath: "optional", lastError: "optional", remediationAttempts: "optional" },
    page: true,
  },
  save_support_bundle: { args: { path: "required", content: "required" }, page: true },
  tray_set_selection: { args: { selection: "required" }, page: true },
  tray_clear_selection: { args: {}, page: true },
  tray_set_protocol: { args: { protocol: "required" }, page: true },
};

// Commands without arguments, or with optional ones only, may be called without an object.
type ArgsParam<N extends CommandName> = NoArgs extends CommandArgs<N> ? [args?: CommandArgs<N>] : [args: CommandArgs<N>];

// Everything the bridge answers: the registry's commands and the shell's own operations. The fake
// bridges of the tests answer by these.
export type BridgeName = CommandName | ShellOperation;
export type BridgeResult<N extends BridgeName> = N extends CommandName
  ? CommandResult<N>
  : N extends ShellOperation
    ? ShellOperationTypes[N]["result"]
    : never;

// Calls one of the page's commands: resolves to its answer, or rejects with its sentence.
export function call<N extends PageCommand>(name: N, ...args: ArgsParam<N>): Promise<CommandResult<N>> {
  return invoke<CommandResult<N>>(name, args[0] ?? {});
}

// The application's events with their payloads.
export interface EventTypes {
  // A progress line of the environment check or the helper installation.
  "loading-event": string;
  // A diagnostic line of a helper installation, for the page's console.
  "backend-log": string;
  // New helper log entries, each once by its id.
  "vpn-logs": LogEntry[];
  // The sign-in address that the browser is opened on.
  "auth-login-url": string;
  "tray-open-help": null;
  // The tray sends "udp" or "tcp"; the page still takes nothing else.
  "tray-protocol-change": Protocol;
  "tray-connect-request": null;
}

export type EventName = keyof EventTypes;

export const EVENTS = Object.keys({
  "loading-event": true,
  "backend-log": true,
  "vpn-logs": true,
  "auth-login-url": true,
  "tray-open-help": true,
  "tray-protocol-change": true,
  "tray-connect-request": true,
} satisfies { [E in EventName]: true }) as EventName[];

export interface Subscription {
  // Settles once the shell has taken the listener (or refused it).
  ready: Promise<void>;
  stop: () => void;
}

// The events whose payload a handler for T can take.
type EventsFor<T> = { [E in EventName]: EventTypes[E] extends T ? E : never }[EventName];

// Listens to one event for as long as a component lives; `stop` unsubscribes (also when the
// subscription had not yet completed). A handler may name the payload type it takes, as long as
// the event's payload fits it.
export function subscribe<E extends EventName>(event: E, handler: (payload: EventTypes[E]) => void): Subscription;
export function subscribe<T>(event: EventsFor<T>, handler: (payload: T) => void): Subscription;
export function subscribe(event: EventName, handler: (payload: never) => void): Subscription {
  let unlisten: UnlistenFn | null = null;
  let stopped = false;
  const ready = listen<never>(event, (e: BridgeEvent<never>) => {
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

// Named calls of the commands the page root makes most.
export const commands = {
  authGetSelf: () => call("auth_get_self"),
  getUserSelf: () => call("get_user_self"),
  checkEnvironment: () => call("check_environment"),
  getRunningInstances: () => call("get_running_instances"),
  getVpnStatus: () => call("get_vpn_status"),
  validateVpnConnection: () => call("validate_vpn_connection"),
  connectVpn: (config: VpnConfig) => call("connect_vpn", { config }),
  disconnectVpn: () => call("disconnect_vpn"),
  traySetProtocol: (protocol: Protocol) => call("tray_set_protocol", { protocol }),
  trayClearSelection: () => call("tray_clear_selection"),
  sendAnalyticEvent: (event: string, properties: UsageProperties) => call("send_analytic_event", { event, properties }),
};

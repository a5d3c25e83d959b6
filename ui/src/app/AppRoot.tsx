// The page root: owns every piece of state that more than one part of the page needs, runs the
// start-up sequence, keeps the account data fresh, polls the connection status, answers the
// backend's events and connects and disconnects. The pieces it draws get values and operations.
import { useCallback, useEffect, useMemo, useRef, useState } from "react";

import { AppHeader } from "../components/AppHeader";
import { DeprecationBanner } from "../components/DeprecationBanner";
import { LoadingOverlay, type BlockedNotice } from "../features/loading/LoadingOverlay";
import { SignInDialog } from "../features/sign-in/SignInDialog";
import { ToastStack, useToast } from "../components/toast/ToastHost";
import { HelpDrawer } from "../features/help/HelpDrawer";
import { buildMapRegions } from "../features/map/mapRegions";
import { ServerMap } from "../features/map/ServerMap";
import { ServerPanel } from "../features/server-panel/ServerPanel";
import { OpenVpnSetupGuide } from "../features/settings/OpenVpnSetupGuide";
import { SettingsDrawer } from "../features/settings/SettingsDrawer";
import { commands, pageReady, subscribe } from "../lib/commands";
import {
  ACCOUNT_NEEDS_NEWER_VERSION,
  classifyCommandError,
  describeCommandError,
  errorText,
  type ClassifiedError,
} from "../lib/errors";
import { fetchVpnConfig, fetchVpnServers } from "../lib/servers";
import type {
  AccountRecord,
  Instance,
  LogEntry,
  Protocol,
  RunningInstances,
  VpnConfig,
  VpnConfigResult,
  VpnServers,
  VpnStatus,
} from "../lib/types";
import type { ServerPickKey } from "../features/server-panel/ServerPanel";
import { appendBounded, unseenEntries } from "./logFeed";
import { useAccountRefresh } from "./useAccountRefresh";
import { useStatusPoll } from "./useStatusPoll";
import { keepIfSame } from "./keepIfSame";

export const POLL_MS = 2000;
export const REFRESH_MS = 60_000;

export function groupInstances(instances: Instance[]): RunningInstances {
  const grouped: RunningInstances = {};
  for (const instance of instances) (grouped[instance.region] ??= []).push(instance);
  return grouped;
}

function unknownIfEmpty(value: string | null | undefined): string {
  return value ? value : "unknown";
}

// The wording that stays on the overlay (and in the sign-in dialog) for a refused account check.
function blockedText(classified: ClassifiedError): string {
  return classified.kind === "ApiDeprecated" ? ACCOUNT_NEEDS_NEWER_VERSION : describeCommandError(classified.kind);
}

export function AppRoot() {
  const { showToast } = useToast();

  const [vpnStatus, setVpnStatus] = useState<VpnStatus | null>(null);
  const [lastSyncAt, setLastSyncAt] = useState<Date | null>(null);
  const [currentUser, setCurrentUser] = useState<AccountRecord | null>(null);
  const [signedIn, setSignedIn] = useState(false);
  const [signInOpen, setSignInOpen] = useState(false);
  const [environmentReady, setEnvironmentReady] = useState(false);
  const [envHelperVersion, setEnvHelperVersion] = useState<string | null>(null);
  const [vpnServers, setVpnServers] = useState<VpnServers | null>(null);
  const [runningInstances, setRunningInstances] = useState<RunningInstances | null>(null);
  const [loadingServers, setLoadingServers] = useState(false);
  const [manualRefreshing, setManualRefreshing] = useState(false);
  const [selectedRegion, setSelectedRegion] = useState<string | null>(null);
  // The pick behind selectedRegion, so a tray connect request connects that very server.
  const [selectedPick, setSelectedPick] = useState<ServerPickKey | null>(null);
  const [vpnProtocol, setVpnProtocol] = useState<Protocol>("udp");
  const [pendingConnectKey, setPendingConnectKey] = useState<string | null>(null);
  const [disconnecting, setDisconnecting] = useState(false);
  const [activeConfig, setActiveConfig] = useState<VpnConfigResult | null>(null);
  const [logEntries, setLogEntries] = useState<LogEntry[]>([]);
  const [deprecationNoticeShown, setDeprecationNoticeShown] = useState(false);
  const [settingsOpen, setSettingsOpen] = useState(false);
  const [helpOpen, setHelpOpen] = useState(false);
  const [openVpnGuideOpen, setOpenVpnGuideOpen] = useState(false);
  // A refusal that keeps the page behind the overlay, shown there as well as in its notice.
  const [blocked, setBlocked] = useState<BlockedNotice | null>(null);
  // The map is set up once the start-up sequence has ended and its result has been drawn.
  const [mapMayLoad, setMapMayLoad] = useState(false);

  // Bumped at every sign-out: work that began under an older session writes nothing.
  const session = useRef(0);
  // The log entry taken last, to tell a re-sent batch from a restarted helper's new lines.
  const lastLog = useRef<LogEntry | null>(null);

  // The event handlers act on the state current when an event arrives.
  const latest = useRef({ signedIn, environmentReady, selectedRegion, selectedPick, vpnServers, vpnProtocol });
  latest.current = { signedIn, environmentReady, selectedRegion, selectedPick, vpnServers, vpnProtocol };

  // The common error path: a recognised refusal gets the page's own wording; anything else is
  // left to the caller's own notice.
  const handleCommandError = useCallback(
    (error: unknown): boolean => {
      const classified = classifyCommandError(error);
      if (!classified) return false;
      if (classified.kind === "ApiDeprecated") {
        setDeprecationNoticeShown(true);
        return true;
      }
      showToast(describeCommandError(classified.kind), classified.kind === "VersionTooOld" ? "warning" : "error");
      return true;
    },
    [showToast],
  );

  const blockWith = useCallback((classified: ClassifiedError) => {
    setBlocked({
      message: blockedText(classified),
      type: classified.kind === "VersionTooOld" || classified.kind === "ApiDeprecated" ? "warning" : "error",
    });
  }, []);

  // Resolves to whether somebody is signed in, and the page's wording of a refusal when the
  // service refused the account.
  const checkAuth = useCallback(async (): Promise<{ signedIn: boolean; refusal: string | null }> => {
    const started = session.current;
    try {
      const user = await commands.authGetSelf();
      if (started !== session.current) return { signedIn: false, refusal: null };
      setCurrentUser(user);
      setSignInOpen(false);
      setSignedIn(true);
      setBlocked(null);
      return { signedIn: true, refusal: null };
    } catch (error) {
      const classified = classifyCommandError(error);
      if (classified) {
        // The service refused the account itself, a deprecated version included: there is no
        // account to go on with, so the page stops behind the overlay, which keeps saying why
        // and what to do (the deprecation banner may long have been dismissed).
        handleCommandError(error);
        blockWith(classified);
        return { signedIn: false, refusal: blockedText(classified) };
      }
      commands.trayClearSelection().catch(() => {});
      setCurrentUser(null);
      setSignInOpen(true);
      setSignedIn(false);
      return { signedIn: false, refusal: null };
    }
  }, [handleCommandError, blockWith]);

  const checkEnvironment = useCallback(async (): Promise<boolean> => {
    setEnvironmentReady(false);
    try {
      const result = await commands.checkEnvironment();
      setEnvironmentReady(true);
      setEnvHelperVersion(result?.helper_version ?? null);
      return true;
    } catch (error) {
      setEnvHelperVersion(null);
      const text = errorText(error);
      window.alert(text);
      showToast(text, "error");
      return false;
    }
  }, [showToast]);

  const loadServers = useCallback(
    async (started: number) => {
      try {
        const servers = await fetchVpnServers();
        if (started === session.current) setVpnServers((current) => keepIfSame(current, servers));
      } catch (error) {
        if (started !== session.current) return;
        if (!handleCommandError(error)) showToast("Failed to load VPN servers", "error");
        setVpnServers({ machines: [], networks: [] });
      }
    },
    [handleCommandError, showToast],
  );

  const refreshAccountData = useCallback(
    async (withLoading = true) => {
      const started = session.current;
      if (withLoading) setLoadingServers(true);
      try {
        let user: AccountRecord;
        try {
          user = await commands.getUserSelf();
        } catch {
          return; // ends the refresh early and silently; the old data stays
        }
        if (started !== session.current) return;
        setCurrentUser(user);
        await loadServers(started);
        try {
          const instances = await commands.getRunningInstances();
          if (started === session.current) setRunningInstances((current) => keepIfSame(current, groupInstances(instances)));
        } catch {
          // the previous instances stay
        }
        if (started === session.current) setLastSyncAt(new Date());
      } finally {
        if (withLoading) setLoadingServers(false);
      }
    },
    [loadServers],
  );

  useAccountRefresh(signedIn, refreshAccountData, REFRESH_MS);

  const onPolled = useCallback(
    async (status: VpnStatus, previous: string | null) => {
      if (status.state === "error" && previous !== "error") {
        setPendingConnectKey(null);
        let reason = status.last_error;
        const base = {
          vpn_server: unknownIfEmpty(status.vpn_server_name),
          config_name: unknownIfEmpty(status.config_filename),
        };
        try {
          const validation = await commands.validateVpnConnection();
          const details = (validation.details ?? []).join("; ");
          if (!reason && details) reason = details;
          commands
            .sendAnalyticEvent("vantory-vpn-connection-failure", {
              ...base,
              reason: unknownIfEmpty(reason),
              has_vpn_interface: validation.has_vpn_interface,
              has_vpn_routes: validation.has_vpn_routes,
            })
            .catch(() => {});
        } catch {
          commands
            .sendAnalyticEvent("vantory-vpn-connection-failure", { ...base, reason: unknownIfEmpty(reason) })
            .catch(() => {});
        }
        showToast(
          reason ? `VPN connection failed: ${reason}` : "Unable to connect to VPN. Open Help > Troubleshoot to diagnose.",
          "error",
        );
      } else if (status.state === "connected" && previous !== "connected") {
        setPendingConnectKey(null);
        commands
          .sendAnalyticEvent("vantory-vpn-connection-success", {
            vpn_server: unknownIfEmpty(status.vpn_server_name),
            config_name: unknownIfEmpty(status.config_filename),
          })
          .catch(() => {});
      }
      setVpnStatus((current) => keepIfSame(current, status));
    },
    [showToast],
  );

  // Polls while somebody is signed in and the environment is ready; restarted with every new
  // account record.
  useStatusPoll(signedIn && environmentReady, currentUser, session, onPolled, POLL_MS);

  const handleConnect = useCallback(
    async (key: string, config: VpnConfig, result?: VpnConfigResult) => {
      setPendingConnectKey(key);
      if (result) setActiveConfig(result);
      try {
        await commands.connectVpn(config);
      } catch (error) {
        if (!handleCommandError(error)) showToast(`Connection failed: ${errorText(error)}`, "error");
        setPendingConnectKey(null);
      }
    },
    [handleCommandError, showToast],
  );

  const handleDisconnect = useCallback(async () => {
    setDisconnecting(true);
    try {
      await commands.disconnectVpn();
    } catch (error) {
      if (!handleCommandError(error)) showToast("Disconnect failed", "error");
    } finally {
      setPendingConnectKey(null);
      setDisconnecting(false);
      setActiveConfig(null);
    }
  }, [handleCommandError, showToast]);

  // Resolves once the account check has answered, to the refusal the sign-in dialog should show
  // (none when the sign-in went through); the environment check goes on by itself.
  const onLoginSuccess = useCallback(async (): Promise<string | null> => {
    const auth = await checkAuth();
    if (auth.signedIn) void checkEnvironment();
    return auth.refusal;
  }, [checkAuth, checkEnvironment]);

  const onLogout = useCallback(() => {
    session.current += 1;
    commands.trayClearSelection().catch(() => {});
    setSignedIn(false);
    setCurrentUser(null);
    setSignInOpen(true);
    setVpnServers(null);
    setRunningInstances(null);
    // The configuration text holds the account's keys: nothing of it stays after sign-out.
    setActiveConfig(null);
  }, []);

  const handleRefreshBkmData = useCallback(async () => {
    setManualRefreshing(true);
    try {
      await refreshAccountData(true);
    } finally {
      setManualRefreshing(false);
    }
  }, [refreshAccountData]);

  const onTrayConnectRequest = useCallback(async () => {
    const now = latest.current;
    if (!now.signedIn || !now.environmentReady) {
      showToast("Sign in and complete setup before connecting.", "warning");
      return;
    }
    if (!now.selectedRegion || !now.vpnServers) {
      showToast("Select a VPN server in the app first.", "warning");
      return;
    }
    // The stored pick names the server and its list; without one, a machines server keyed by
    // the region.
    const pick = now.selectedPick ?? { vpn_key: now.selectedRegion, server_type: "machines" as const };
    const server = now.vpnServers[pick.server_type].find((s) => s.vpn_key === pick.vpn_key);
    if (!server) {
      showToast("Could not resolve the selected VPN server.", "error");
      return;
    }
    const protocol: Protocol = pick.server_type === "machines" && server.has_tcp === true ? now.vpnProtocol : "udp";
    let result: VpnConfigResult;
    try {
      result = await fetchVpnConfig(server.vpn_key, pick.server_type, protocol);
    } catch (error) {
      if (!handleCommandError(error)) showToast(`Connection failed: ${errorText(error)}`, "error");
      return;
    }
    const config: VpnConfig = { name: server.vpn_key, config_path: result.config_path, username: null, password: null };
    await handleConnect(server.vpn_key, config, result);
  }, [handleCommandError, handleConnect, showToast]);

  const onVpnLogs = useCallback((payload: LogEntry[]) => {
    if (!Array.isArray(payload) || payload.length === 0) return;
    const fresh = unseenEntries(payload, lastLog.current);
    if (fresh.length === 0) return;
    lastLog.current = fresh[fresh.length - 1];
    setLogEntries((list) => appendBounded(list, fresh));
  }, []);

  // The tray mirrors the protocol choice (at mount too). Declared before the start-up sequence so
  // that at mount the tray hears "udp" before the account check goes out.
  useEffect(() => {
    commands.traySetProtocol(vpnProtocol).catch(() => {});
  }, [vpnProtocol]);

  // Events and the start-up sequence, once.
  const handlers = useRef({ onVpnLogs, onTrayConnectRequest });
  handlers.current = { onVpnLogs, onTrayConnectRequest };
  const startupRan = useRef(false);
  useEffect(() => {
    const subscriptions = [
      subscribe<LogEntry[]>("vpn-logs", (payload) => handlers.current.onVpnLogs(payload)),
      subscribe<string>("backend-log", (line) => console.log("[backend]", line)),
      subscribe<null>("tray-open-help", () => {
        setSettingsOpen(false);
        setHelpOpen(true);
      }),
      subscribe<string>("tray-protocol-change", (protocol) => {
        if (protocol === "udp" || protocol === "tcp") setVpnProtocol(protocol);
      }),
      subscribe<null>("tray-connect-request", () => void handlers.current.onTrayConnectRequest()),
    ];
    // The shell holds events until the page listens; the overlay's and the dialog's own
    // subscriptions were made before this (children's effects run first).
    void Promise.all(subscriptions.map((s) => s.ready)).then(() => pageReady().catch(() => {}));

    if (!startupRan.current) {
      startupRan.current = true;
      void (async () => {
        try {
          setLoadingServers(true);
          const auth = await checkAuth();
          if (!auth.signedIn) {
            setLoadingServers(false);
            return;
          }
          await checkEnvironment();
          await refreshAccountData(true);
        } finally {
          // After the next frame has been drawn.
          requestAnimationFrame(() => setTimeout(() => setMapMayLoad(true), 0));
        }
      })();
    }
    return () => subscriptions.forEach((s) => s.stop());
  }, []);

  const onRegionSelect = useCallback((region: string, pick?: ServerPickKey) => {
    setSelectedRegion(region);
    setSelectedPick(pick ?? null);
  }, []);

  // Each poll brings a new status object: the map (and its camera) follows only the parts it
  // shows, so an unchanged status moves nothing.
  const tunnelState = vpnStatus?.state ?? null;
  const tunnelIp = vpnStatus?.ip_address ?? null;
  const mapRegions = useMemo(
    () => buildMapRegions(vpnServers, selectedRegion, { state: tunnelState, ip_address: tunnelIp }, vpnProtocol),
    [vpnServers, selectedRegion, tunnelState, tunnelIp, vpnProtocol],
  );
  const userVmRegion = typeof currentUser?.local?.vmRegion === "string" ? currentUser.local.vmRegion : "";

  return (
    <>
      <ServerMap regions={mapRegions.regions} vpnProtocol={mapRegions.vpnProtocol} load={mapMayLoad} />
      <div className="relative flex h-full flex-col">
        <AppHeader
          vpnStatus={vpnStatus}
          onSettingsClick={() => setSettingsOpen(true)}
          onHelpClick={() => setHelpOpen(true)}
          loadingServers={loadingServers || manualRefreshing}
          handleRefreshBkmData={() => void handleRefreshBkmData()}
          lastSyncAt={lastSyncAt}
        />
        <main className="flex flex-1 flex-col flex-wrap content-start gap-6 overflow-y-auto p-6 md:flex-row md:items-start">
          {/* Always there, so a modal opened before the banner appears still leaves it readable. */}
          <div data-radix-aria-hidden-exclude="" className="w-full basis-full empty:hidden">
            {deprecationNoticeShown && (
              <DeprecationBanner
                // The sign-in dialog and the setup guide open over the overlay and stay on top.
                raised={!environmentReady && !signInOpen && !openVpnGuideOpen}
                onDismiss={() => setDeprecationNoticeShown(false)}
              />
            )}
          </div>
          <div className="w-full md:w-1/2" data-testid="server-panel-column">
            {vpnServers && (
              <ServerPanel
                runningInstances={runningInstances}
                vpnStatus={vpnStatus}
                userVmRegion={userVmRegion}
                onRegionSelect={onRegionSelect}
                vpnServers={vpnServers}
                loadingServers={loadingServers}
                handleConnect={handleConnect}
                handleDisconnect={handleDisconnect}
                isConnecting={pendingConnectKey !== null || vpnStatus?.state === "connecting"}
                isDisconnecting={disconnecting || vpnStatus?.state === "disconnecting"}
                lastSyncAt={lastSyncAt}
                vpnProtocol={vpnProtocol}
                onProtocolChange={setVpnProtocol}
              />
            )}
          </div>
        </main>
      </div>
      <SignInDialog open={signInOpen} onLoginSuccess={onLoginSuccess} />
      <SettingsDrawer
        open={settingsOpen}
        onClose={() => setSettingsOpen(false)}
        onShowSetupHelper={() => {
          setSettingsOpen(false);
          setOpenVpnGuideOpen(true);
        }}
        currentUser={currentUser}
        onLogout={onLogout}
        lastEnvCheckHelperVersion={envHelperVersion}
      />
      <HelpDrawer
        open={helpOpen}
        onClose={() => setHelpOpen(false)}
        configContent={activeConfig?.config_content ?? null}
        configFilename={activeConfig?.filename ?? null}
        configPath={activeConfig?.config_path ?? null}
        logs={logEntries}
        onClearLogs={() => setLogEntries([])}
        lastVpnError={vpnStatus?.last_error ?? null}
      />
      <OpenVpnSetupGuide open={openVpnGuideOpen} onClose={() => setOpenVpnGuideOpen(false)} />
      <LoadingOverlay open={!environmentReady} blocked={blocked} />
      <ToastStack />
    </>
  );
}

// The page root: composes the page's domain hooks (session, start-up, account data, server
// catalog, connection, log feed, tray, events, layout) and lays out the pieces it draws, handing
// each the values and operations it needs.
import { memo, useCallback, useMemo, useState } from "react";

import { AppHeader } from "../components/AppHeader";
import { DeprecationBanner } from "../components/DeprecationBanner";
import { ToastStack } from "../components/toast/ToastHost";
import { HelpDrawer } from "../features/help/HelpDrawer";
import { LoadingOverlay, type BlockedNotice } from "../features/loading/LoadingOverlay";
import { buildMapRegions } from "../features/map/mapRegions";
import { ServerMap } from "../features/map/ServerMap";
import { ServerPanel } from "../features/server-panel/ServerPanel";
import { OpenVpnSetupGuide } from "../features/settings/OpenVpnSetupGuide";
import { SettingsDrawer } from "../features/settings/SettingsDrawer";
import { SignInDialog } from "../features/sign-in/SignInDialog";
import { useAccountSync } from "./useAccountSync";
import { useCommandErrors } from "./useCommandErrors";
import { useConnection } from "./useConnection";
import { useEnvironmentCheck } from "./useEnvironmentCheck";
import { useLayout } from "./useLayout";
import { useLogFeed } from "./useLogFeed";
import { usePageEvents } from "./usePageEvents";
import { useServerCatalog } from "./useServerCatalog";
import { useSession } from "./useSession";
import { useStartup } from "./useStartup";
import { useTrayEvents } from "./useTrayEvents";

// The pieces the root draws, each drawn again only when a value it is given changes. The root
// renders on every change of its state (at start-up about once per answer); drawing the whole
// page each time held the page's thread long enough to delay the answers queued behind it, and
// with them the first list.
const Piece = {
  ServerMap: memo(ServerMap),
  AppHeader: memo(AppHeader),
  DeprecationBanner: memo(DeprecationBanner),
  ServerPanel: memo(ServerPanel),
  SignInDialog: memo(SignInDialog),
  SettingsDrawer: memo(SettingsDrawer),
  HelpDrawer: memo(HelpDrawer),
  OpenVpnSetupGuide: memo(OpenVpnSetupGuide),
  LoadingOverlay: memo(LoadingOverlay),
  ToastStack: memo(ToastStack),
};

export const ENVIRONMENT_ADVICE = "Open Settings to install OpenVPN or to install and start the helper, then start Vantory VPN again.";

export function AppRoot() {
  const layout = useLayout();
  // Its callback runs on a failed answer only, after this render has defined signInLost below.
  const { deprecationNoticeShown, dismissDeprecation, handleCommandError, handleNotSignedIn } = useCommandErrors(() => signInLost());
  const { environmentReady, envHelperVersion, environmentFailure, checkEnvironment } = useEnvironmentCheck();
  const session = useSession(handleCommandError, checkEnvironment);
  const catalog = useServerCatalog(handleCommandError, handleNotSignedIn);
  // The hooks' effects run in this order: the refresh, the poll, the tray's protocol, the event
  // subscriptions and last the start-up, so the tray hears "udp" before the account check goes out.
  const sync = useAccountSync({
    signedIn: session.signedIn,
    beginWork: session.beginWork,
    setCurrentUser: session.setCurrentUser,
    loadServers: catalog.loadServers,
    loadInstances: catalog.loadInstances,
    handleNotSignedIn,
  });
  const connection = useConnection({
    polling: session.signedIn && environmentReady,
    restartOn: session.currentUser,
    beginWork: session.beginWork,
    handleCommandError,
  });
  const logs = useLogFeed();
  const tray = useTrayEvents({
    signedIn: session.signedIn,
    environmentReady,
    selectedRegion: catalog.selectedRegion,
    selectedPick: catalog.selectedPick,
    vpnServers: catalog.vpnServers,
    vpnProtocol: catalog.vpnProtocol,
    setVpnProtocol: catalog.setVpnProtocol,
    handleConnect: connection.handleConnect,
    handleCommandError,
    switchToHelp: layout.switchToHelp,
  });
  usePageEvents({ onVpnLogs: logs.onVpnLogs, ...tray });
  // The overlay is open from the first render until its fade-out after a successful check.
  const [overlayShown, setOverlayShown] = useState(true);
  const mapMayLoad = useStartup(
    {
      checkAuth: session.checkAuth,
      checkEnvironment,
      refreshAccountData: sync.refreshAccountData,
      setLoadingServers: sync.setLoadingServers,
    },
    environmentReady && overlayShown,
  );

  const { endSession, sessionInForce } = session;
  const { forgetLists } = catalog;
  const { forgetConfig } = connection;
  // Sign-out leaves the tunnel, the status, the pick, the protocol and the log lines as they are.
  const onLogout = useCallback(() => {
    endSession();
    forgetLists();
    forgetConfig();
  }, [endSession, forgetLists, forgetConfig]);
  // The service no longer accepts the session (it expired there, or was ended elsewhere; the
  // backend has forgotten it): the page signs out as a sign-out does and the sign-in dialog
  // opens, once however many answers say so.
  const { closeSettings } = layout;
  const signInLost = useCallback(() => {
    if (!sessionInForce()) return;
    onLogout();
    closeSettings();
  }, [sessionInForce, onLogout, closeSettings]);

  // Each poll brings a new status object: the map (and its camera) follows only the parts it
  // shows, so an unchanged status moves nothing.
  const { vpnServers, selectedRegion, vpnProtocol } = catalog;
  const { vpnStatus, activeConfig } = connection;
  const tunnelState = vpnStatus?.state ?? null;
  const tunnelIp = vpnStatus?.ip_address ?? null;
  const mapRegions = useMemo(
    () => buildMapRegions(vpnServers, selectedRegion, { state: tunnelState, ip_address: tunnelIp }, vpnProtocol),
    [vpnServers, selectedRegion, tunnelState, tunnelIp, vpnProtocol],
  );
  // A failed environment check stops the page behind the overlay (nothing retries it): the
  // overlay says what failed and leads to Settings, which lies above it and can install OpenVPN
  // or install and start the helper.
  const { openSettings } = layout;
  const environmentBlocked = useMemo<BlockedNotice | null>(
    () =>
      environmentFailure === null
        ? null
        : { message: environmentFailure, type: "error", advice: ENVIRONMENT_ADVICE, action: { label: "Open Settings", onClick: openSettings } },
    [environmentFailure, openSettings],
  );
  const { handleRefreshBkmData } = sync;
  const refreshFromHeader = useCallback(() => void handleRefreshBkmData(), [handleRefreshBkmData]);
  const currentUser = session.currentUser;
  const userVmRegion = typeof currentUser?.local?.vmRegion === "string" ? currentUser.local.vmRegion : "";

  return (
    <>
      <Piece.ServerMap regions={mapRegions.regions} vpnProtocol={mapRegions.vpnProtocol} load={mapMayLoad} />
      <div className="relative flex h-full flex-col">
        <Piece.AppHeader
          vpnStatus={vpnStatus}
          onSettingsClick={layout.openSettings}
          onHelpClick={layout.openHelp}
          loadingServers={sync.loadingServers || sync.manualRefreshing}
          handleRefreshBkmData={refreshFromHeader}
          lastSyncAt={sync.lastSyncAt}
        />
        <main className="flex flex-1 flex-col flex-wrap content-start gap-6 overflow-y-auto p-6 md:flex-row md:items-start">
          {/* Always there, so a modal opened before the banner appears still leaves it readable.
              From 768 px it stands right of the panel column, taking the width the column leaves:
              the panel keeps its place when the banner comes, and the map's camera, which leaves
              room on the left for the panel, never puts the connected popup over it. */}
          <div
            data-radix-aria-hidden-exclude=""
            data-testid="deprecation-banner-column"
            className="w-full empty:hidden md:order-last md:w-auto md:min-w-0 md:flex-1"
          >
            {deprecationNoticeShown && (
              <Piece.DeprecationBanner
                // The sign-in dialog and the setup guide open over the overlay and stay on top.
                raised={!environmentReady && !session.signInOpen && !layout.openVpnGuideOpen}
                onDismiss={dismissDeprecation}
              />
            )}
          </div>
          <div className="w-full md:w-1/2" data-testid="server-panel-column">
            {vpnServers && (
              <Piece.ServerPanel
                runningInstances={catalog.runningInstances}
                vpnStatus={vpnStatus}
                userVmRegion={userVmRegion}
                onRegionSelect={catalog.onRegionSelect}
                vpnServers={vpnServers}
                loadingServers={sync.loadingServers}
                handleConnect={connection.handleConnect}
                handleDisconnect={connection.handleDisconnect}
                isConnecting={connection.isConnecting}
                isDisconnecting={connection.isDisconnecting}
                lastSyncAt={sync.lastSyncAt}
                vpnProtocol={vpnProtocol}
                onProtocolChange={catalog.setVpnProtocol}
                handleNotSignedIn={handleNotSignedIn}
              />
            )}
          </div>
        </main>
      </div>
      <Piece.SignInDialog open={session.signInOpen} onLoginSuccess={session.onLoginSuccess} />
      <Piece.SettingsDrawer
        open={layout.settingsOpen}
        onClose={layout.closeSettings}
        onShowSetupHelper={layout.showSetupGuide}
        currentUser={currentUser}
        onLogout={onLogout}
        lastEnvCheckHelperVersion={envHelperVersion}
        returnFocusTo={layout.settingsReturnFocus}
      />
      <Piece.HelpDrawer
        open={layout.helpOpen}
        onClose={layout.closeHelp}
        configContent={activeConfig?.config_content ?? null}
        configFilename={activeConfig?.filename ?? null}
        configPath={activeConfig?.config_path ?? null}
        logs={logs.logEntries}
        onClearLogs={logs.clearLogs}
        lastVpnError={vpnStatus?.last_error ?? null}
        returnFocusTo={layout.helpReturnFocus}
      />
      <Piece.OpenVpnSetupGuide open={layout.openVpnGuideOpen} onClose={layout.closeSetupGuide} />
      <Piece.LoadingOverlay open={!environmentReady} blocked={session.blocked ?? environmentBlocked} onShown={setOverlayShown} />
      <Piece.ToastStack />
    </>
  );
}

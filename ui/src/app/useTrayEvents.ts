// The tray and the page: the page mirrors its protocol choice to the tray, and answers the
// tray's Help item, its protocol choice and its connect request (sent when the tray holds no
// selection of its own).
import { useCallback, useEffect, useRef } from "react";

import { useToast } from "../components/toast/ToastHost";
import type { ServerPickKey } from "../features/server-panel/ServerPanel";
import { commands } from "../lib/commands";
import { errorText } from "../lib/errors";
import { fetchVpnConfig } from "../lib/servers";
import type { Protocol, VpnConfig, VpnConfigResult, VpnServers } from "../lib/types";

export interface TrayParts {
  signedIn: boolean;
  environmentReady: boolean;
  selectedRegion: string | null;
  selectedPick: ServerPickKey | null;
  vpnServers: VpnServers | null;
  vpnProtocol: Protocol;
  setVpnProtocol: (protocol: Protocol) => void;
  handleConnect: (key: string, config: VpnConfig, result?: VpnConfigResult) => Promise<void>;
  handleCommandError: (error: unknown) => boolean;
  switchToHelp: () => void;
}

export function useTrayEvents(parts: TrayParts) {
  const { vpnProtocol, setVpnProtocol, handleConnect, handleCommandError, switchToHelp } = parts;
  const { showToast } = useToast();

  // The connect request acts on the state current when it arrives.
  const now = useRef(parts);
  now.current = parts;

  // At mount too, so the tray hears "udp" before the account check goes out.
  useEffect(() => {
    // The tray keeps its own choice when this fails; the page has nothing to add.
    commands.traySetProtocol(vpnProtocol).catch(() => {});
  }, [vpnProtocol]);

  const onTrayProtocolChange = useCallback(
    (protocol: string) => {
      if (protocol === "udp" || protocol === "tcp") setVpnProtocol(protocol);
    },
    [setVpnProtocol],
  );

  const onTrayConnectRequest = useCallback(async () => {
    const state = now.current;
    if (!state.signedIn || !state.environmentReady) {
      showToast("Sign in and complete setup before connecting.", "warning");
      return;
    }
    if (!state.selectedRegion || !state.vpnServers) {
      showToast("Select a VPN server in the app first.", "warning");
      return;
    }
    // The stored pick names the server and its list; without one, a machines server keyed by
    // the region.
    const pick = state.selectedPick ?? { vpn_key: state.selectedRegion, server_type: "machines" as const };
    const server = state.vpnServers[pick.server_type].find((s) => s.vpn_key === pick.vpn_key);
    if (!server) {
      showToast("Could not resolve the selected VPN server.", "error");
      return;
    }
    const protocol: Protocol = pick.server_type === "machines" && server.has_tcp === true ? state.vpnProtocol : "udp";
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

  return { onTrayOpenHelp: switchToHelp, onTrayProtocolChange, onTrayConnectRequest };
}

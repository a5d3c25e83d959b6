// The tunnel as the page sees it: the polled status, connect and disconnect, the connect request
// not yet answered by the poll, and the configuration handed over with the last connect.
import { useCallback, useState } from "react";

import { useToast } from "../components/toast/ToastHost";
import { commands } from "../lib/commands";
import { errorText } from "../lib/errors";
import type { Ticket } from "../lib/latestOnly";
import type { VpnConfig, VpnConfigResult, VpnStatus } from "../lib/types";
import { keepIfSame } from "./keepIfSame";
import { sendConnectionFailure, sendConnectionSuccess } from "./usageEvents";
import { useStatusPoll } from "./useStatusPoll";

export const POLL_MS = 2000;

export interface ConnectionParts {
  // Whether the status is polled: somebody is signed in and the environment is ready.
  polling: boolean;
  // The poll starts again whenever this changes (every new account record).
  restartOn: unknown;
  beginWork: () => Ticket;
  handleCommandError: (error: unknown) => boolean;
}

export function useConnection({ polling, restartOn, beginWork, handleCommandError }: ConnectionParts) {
  const { showToast } = useToast();
  const [vpnStatus, setVpnStatus] = useState<VpnStatus | null>(null);
  const [pendingConnectKey, setPendingConnectKey] = useState<string | null>(null);
  const [disconnecting, setDisconnecting] = useState(false);
  const [activeConfig, setActiveConfig] = useState<VpnConfigResult | null>(null);

  const onPolled = useCallback(
    async (status: VpnStatus, previous: string | null) => {
      if (status.state === "error" && previous !== "error") {
        setPendingConnectKey(null);
        const reason = await sendConnectionFailure(status);
        showToast(
          reason ? `VPN connection failed: ${reason}` : "Unable to connect to VPN. Open Help > Troubleshoot to diagnose.",
          "error",
        );
      } else if (status.state === "connected" && previous !== "connected") {
        setPendingConnectKey(null);
        sendConnectionSuccess(status);
      }
      setVpnStatus((current) => keepIfSame(current, status));
    },
    [showToast],
  );

  useStatusPoll(polling, restartOn, beginWork, onPolled, POLL_MS);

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

  // At sign-out: the configuration text holds the account's keys, so nothing of it stays.
  const forgetConfig = useCallback(() => setActiveConfig(null), []);

  return {
    vpnStatus,
    activeConfig,
    isConnecting: pendingConnectKey !== null || vpnStatus?.state === "connecting",
    isDisconnecting: disconnecting || vpnStatus?.state === "disconnecting",
    handleConnect,
    handleDisconnect,
    forgetConfig,
  };
}

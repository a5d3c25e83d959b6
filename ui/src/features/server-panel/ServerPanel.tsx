// The card in which the user picks a VPN server, chooses UDP or TCP and connects or disconnects.
import { AlertTriangle, Info, Loader2, Plug, Unplug } from "lucide-react";
import { useCallback, useEffect, useMemo, useRef, useState } from "react";

import { Alert, AlertDescription } from "../../components/ui/alert";
import { Button } from "../../components/ui/button";
import { Card, CardContent, CardHeader, CardTitle } from "../../components/ui/card";
import { SimpleTooltip } from "../../components/ui/tooltip";
import { useToast } from "../../components/toast/ToastHost";
import { call } from "../../lib/contract";
import { cn } from "../../lib/cn";
import { copyText } from "../../lib/copyText";
import { useLatestOnly } from "../../lib/latestOnly";
import type { Protocol, RunningInstances, ServerEntry, ServerType, VpnConfig, VpnConfigResult, VpnServers, VpnStatus } from "../../lib/types";
import { ServerRow } from "./ServerRow";
import { allowsTcp, displayName, serverLists } from "./serverLists";
import { useServerConfig, type ServerPick } from "./useServerConfig";

export const COPIED_MS = 1500;
export const OFF_RECOMMENDATION_WARNING =
  "For the best connection, use the recommended VPN server. It is very likely you will not be able to connect to VMs running in other regions.";
export const PROTOCOL_INFO =
  "UDP is faster and recommended for most users. TCP can help on restrictive networks that block UDP traffic.";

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
  // Whether a failure says nobody is signed in any more (the page has then signed out).
  handleNotSignedIn: (error: unknown) => boolean;
}

export function ServerPanel(props: ServerPanelProps) {
  const { vpnStatus, vpnServers, userVmRegion, runningInstances, isConnecting, isDisconnecting, vpnProtocol } = props;
  const { showToast } = useToast();
  const [pick, setPick] = useState<ServerPick | null>(null);
  const [baseAddress, setBaseAddress] = useState<string | null>(null);
  const [copiedInstanceId, setCopiedInstanceId] = useState<string | null>(null);
  const nextPickId = useRef(1);
  const copiedTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const latest = useLatestOnly();

  const connected = vpnStatus?.state === "connected";
  const busy = connected || isConnecting || isDisconnecting;

  const showError = useCallback((message: string) => showToast(message, "error"), [showToast]);
  const held = useServerConfig(pick, vpnProtocol, busy, showError, props.handleNotSignedIn);

  useEffect(() => {
    const isCurrent = latest.take("base-address");
    call("get_bkm_base_url").then(
      (address) => {
        if (isCurrent() && typeof address === "string" && address) setBaseAddress(address);
      },
      // Without the address the rows simply show no room buttons.
      () => {},
    );
    return () => {
      if (copiedTimer.current) clearTimeout(copiedTimer.current);
    };
  }, [latest]);

  const lists = useMemo(() => serverLists(vpnServers, userVmRegion), [vpnServers, userVmRegion]);

  const select = (server: ServerEntry, type: ServerType) => {
    if (busy) return;
    if (!allowsTcp(server, type) && vpnProtocol === "tcp") props.onProtocolChange("udp");
    setPick({ server, type, id: nextPickId.current++ });
    props.onRegionSelect(server.region, { vpn_key: server.vpn_key, server_type: type });
  };

  const copyToClipboard = useCallback((text: string, instanceId?: string) => {
    copyText(text).then(
      () => {
        if (!instanceId) return;
        setCopiedInstanceId(instanceId);
        if (copiedTimer.current) clearTimeout(copiedTimer.current);
        copiedTimer.current = setTimeout(() => setCopiedInstanceId(null), COPIED_MS);
      },
      // A failed copy gives no feedback: the address is simply not marked as copied.
      () => {},
    );
  }, []);

  const selectedName = pick ? displayName(pick.server) : null;
  const row = (server: ServerEntry, type: ServerType) => (
    <ServerRow
      key={`${type}:${server.vpn_key}`}
      server={server}
      type={type}
      selected={!!pick && pick.server.vpn_key === server.vpn_key && pick.type === type}
      busy={busy}
      selectedName={selectedName}
      instances={runningInstances?.[server.vpn_key] ?? []}
      baseAddress={baseAddress}
      onSelect={() => select(server, type)}
      onRoomError={() => showToast("Failed to open room in browser", "error")}
      copyToClipboard={copyToClipboard}
      copiedInstanceId={copiedInstanceId}
    />
  );

  const showProtocol = !!pick && allowsTcp(pick.server, pick.type);
  const showWarning =
    !!pick && pick.type === "machines" && lists.recommended !== null && pick.server.vpn_key !== lists.recommended.vpn_key;

  return (
    <Card className="min-w-[380px]" data-testid="server-panel">
      <CardHeader>
        <CardTitle className="text-lg">VPN servers</CardTitle>
      </CardHeader>
      <CardContent className="flex flex-col gap-4">
        {props.loadingServers ? (
          <div className="flex items-center gap-2 py-6 text-sm text-muted-foreground">
            <Loader2 aria-hidden="true" className="size-4 animate-spin" />
            Loading servers...
          </div>
        ) : (
          <>
            <div className="flex max-h-[180px] flex-col gap-3 overflow-y-auto pr-1 md:max-h-[440px]" data-testid="server-lists">
              {lists.recommended && (
                <section className="flex flex-col gap-1">
                  <p className="text-sm text-muted-foreground">Recommended for best connection:</p>
                  {row(lists.recommended, "machines")}
                </section>
              )}
              {lists.otherMachines.length > 0 && (
                <section className="flex flex-col gap-1">
                  <p className="text-sm text-muted-foreground">Other available VPN servers:</p>
                  {lists.otherMachines.map((s) => row(s, "machines"))}
                </section>
              )}
              {showProtocol && <ProtocolSelector value={vpnProtocol} disabled={busy} onChange={props.onProtocolChange} />}
              {lists.networks.length > 0 && (
                <section className="flex flex-col gap-1">
                  <p className="text-sm text-muted-foreground">Network VPN servers:</p>
                  {lists.networks.map((s) => row(s, "networks"))}
                </section>
              )}
            </div>
            {showWarning && (
              <Alert variant="warning">
                <AlertTriangle aria-hidden="true" />
                <AlertDescription>{OFF_RECOMMENDATION_WARNING}</AlertDescription>
              </Alert>
            )}
            <div className="flex justify-end">
              <ActionButton
                connected={connected}
                isConnecting={isConnecting}
                isDisconnecting={isDisconnecting}
                canConnect={!!pick && !!held}
                onConnect={() => {
                  if (pick && held) void props.handleConnect(pick.server.vpn_key, held.config, held.result);
                }}
                onDisconnect={() => void props.handleDisconnect()}
              />
            </div>
          </>
        )}
      </CardContent>
    </Card>
  );
}

function ProtocolSelector({ value, disabled, onChange }: { value: Protocol; disabled: boolean; onChange: (p: Protocol) => void }) {
  return (
    <div className="flex items-center gap-3" data-testid="protocol-selector">
      <span className="text-sm text-muted-foreground" id="protocol-label">
        Protocol
      </span>
      <div role="group" aria-labelledby="protocol-label" className="flex rounded-md border border-border p-0.5">
        {(["udp", "tcp"] as const).map((p) => (
          <button
            key={p}
            type="button"
            aria-pressed={value === p}
            disabled={disabled}
            onClick={() => onChange(p)}
            className={cn(
              "rounded px-3 py-1 text-xs font-semibold uppercase disabled:cursor-not-allowed disabled:opacity-60",
              value === p ? "bg-secondary text-foreground shadow" : "text-muted-foreground",
            )}
          >
            {p}
          </button>
        ))}
      </div>
      <SimpleTooltip text={PROTOCOL_INFO} side="top" delayDuration={200}>
        <button type="button" aria-label="About the protocols" className="text-muted-foreground">
          <Info aria-hidden="true" className="size-4" />
        </button>
      </SimpleTooltip>
    </div>
  );
}

// The destructive buttons write in the background colour: the light foreground on the destructive
// red is too faint to read (as with "Log out").
function ActionButton(p: {
  connected: boolean;
  isConnecting: boolean;
  isDisconnecting: boolean;
  canConnect: boolean;
  onConnect: () => void;
  onDisconnect: () => void;
}) {
  if (p.isDisconnecting)
    return (
      <Button variant="destructive" className="text-background" disabled>
        <Loader2 aria-hidden="true" className="animate-spin" />
        Disconnecting
      </Button>
    );
  if (p.connected)
    return (
      <Button variant="destructive" className="text-background" onClick={p.onDisconnect}>
        <Unplug aria-hidden="true" />
        Disconnect
      </Button>
    );
  if (p.isConnecting)
    return (
      <Button variant="destructive" className="text-background" onClick={p.onDisconnect}>
        <Loader2 aria-hidden="true" className="animate-spin" />
        Cancel
      </Button>
    );
  return (
    <Button disabled={!p.canConnect} onClick={p.onConnect}>
      <Plug aria-hidden="true" />
      Connect
    </Button>
  );
}

// The servers the account may use: the two server lists, the running lab machines by region,
// the user's pick and the protocol for the next configuration.
import { useCallback, useState } from "react";

import { useToast } from "../components/toast/ToastHost";
import type { ServerPickKey } from "../features/server-panel/ServerPanel";
import { commands } from "../lib/commands";
import type { Ticket } from "../lib/latestOnly";
import { fetchVpnServers } from "../lib/servers";
import type { Instance, Protocol, RunningInstances, VpnServers } from "../lib/types";
import { keepIfSame } from "./keepIfSame";

export function groupInstances(instances: Instance[]): RunningInstances {
  const grouped: RunningInstances = {};
  for (const instance of instances) (grouped[instance.region] ??= []).push(instance);
  return grouped;
}

export function useServerCatalog(handleCommandError: (error: unknown) => boolean, handleNotSignedIn: (error: unknown) => boolean) {
  const { showToast } = useToast();
  const [vpnServers, setVpnServers] = useState<VpnServers | null>(null);
  const [runningInstances, setRunningInstances] = useState<RunningInstances | null>(null);
  const [selectedRegion, setSelectedRegion] = useState<string | null>(null);
  // The pick behind selectedRegion, so a tray connect request connects that very server.
  const [selectedPick, setSelectedPick] = useState<ServerPickKey | null>(null);
  const [vpnProtocol, setVpnProtocol] = useState<Protocol>("udp");

  // Both loads write only while the ticket of the work they belong to is current.
  const loadServers = useCallback(
    async (isCurrent: Ticket) => {
      try {
        const servers = await fetchVpnServers();
        if (isCurrent()) setVpnServers((current) => keepIfSame(current, servers));
      } catch (error) {
        if (!isCurrent()) return;
        const handled = handleCommandError(error);
        // Nobody is signed in any more: the page has signed out, and the lists went with it.
        if (!isCurrent()) return;
        if (!handled) showToast("Failed to load VPN servers", "error");
        setVpnServers({ machines: [], networks: [] });
      }
    },
    [handleCommandError, showToast],
  );

  const loadInstances = useCallback(async (isCurrent: Ticket) => {
    try {
      const instances = await commands.getRunningInstances();
      if (isCurrent()) setRunningInstances((current) => keepIfSame(current, groupInstances(instances)));
    } catch (error) {
      // Shown nowhere: the previous instances stay until the next refresh. Unless nobody is
      // signed in any more, which signs the page out.
      if (isCurrent()) handleNotSignedIn(error);
    }
  }, [handleNotSignedIn]);

  const onRegionSelect = useCallback((region: string, pick?: ServerPickKey) => {
    setSelectedRegion(region);
    setSelectedPick(pick ?? null);
  }, []);

  // At sign-out: the lists belong to the account. The pick and the protocol stay.
  const forgetLists = useCallback(() => {
    setVpnServers(null);
    setRunningInstances(null);
  }, []);

  return {
    vpnServers,
    runningInstances,
    selectedRegion,
    selectedPick,
    vpnProtocol,
    setVpnProtocol,
    onRegionSelect,
    loadServers,
    loadInstances,
    forgetLists,
  };
}

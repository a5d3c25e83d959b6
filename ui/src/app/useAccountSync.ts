// Keeps the account data fresh: the account record, the server lists and the running machines,
// loaded together at sign-in, every minute after it and on the header's refresh.
import { useCallback, useState } from "react";

import { commands } from "../lib/commands";
import type { Ticket } from "../lib/latestOnly";
import type { AccountRecord } from "../lib/types";
import { useAccountRefresh } from "./useAccountRefresh";

export const REFRESH_MS = 60_000;

export interface AccountSyncParts {
  signedIn: boolean;
  beginWork: () => Ticket;
  setCurrentUser: (user: AccountRecord) => void;
  loadServers: (isCurrent: Ticket) => Promise<void>;
  loadInstances: (isCurrent: Ticket) => Promise<void>;
}

export function useAccountSync({ signedIn, beginWork, setCurrentUser, loadServers, loadInstances }: AccountSyncParts) {
  const [lastSyncAt, setLastSyncAt] = useState<Date | null>(null);
  const [loadingServers, setLoadingServers] = useState(false);
  const [manualRefreshing, setManualRefreshing] = useState(false);

  const refreshAccountData = useCallback(
    async (withLoading = true) => {
      const isCurrent = beginWork();
      if (withLoading) setLoadingServers(true);
      try {
        let user: AccountRecord;
        try {
          user = await commands.getUserSelf();
        } catch {
          return; // ends the refresh early and silently; the old data stays
        }
        if (!isCurrent()) return;
        setCurrentUser(user);
        await loadServers(isCurrent);
        await loadInstances(isCurrent);
        if (isCurrent()) setLastSyncAt(new Date());
      } finally {
        if (withLoading) setLoadingServers(false);
      }
    },
    [beginWork, setCurrentUser, loadServers, loadInstances],
  );

  useAccountRefresh(signedIn, refreshAccountData, REFRESH_MS);

  // The header's refresh; its failures are shown nowhere, as every refresh's.
  const handleRefreshBkmData = useCallback(async () => {
    setManualRefreshing(true);
    try {
      await refreshAccountData(true);
    } finally {
      setManualRefreshing(false);
    }
  }, [refreshAccountData]);

  return { lastSyncAt, loadingServers, setLoadingServers, manualRefreshing, refreshAccountData, handleRefreshBkmData };
}

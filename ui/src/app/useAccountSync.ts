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
  // Whether a failure says nobody is signed in any more (the page has then signed out).
  handleNotSignedIn: (error: unknown) => boolean;
}

export function useAccountSync({ signedIn, beginWork, setCurrentUser, loadServers, loadInstances, handleNotSignedIn }: AccountSyncParts) {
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
        } catch (error) {
          // Ends the refresh early and silently, the old data staying; unless the service no
          // longer knows the session, which signs the page out.
          if (isCurrent()) handleNotSignedIn(error);
          return;
        }
        if (!isCurrent()) return;
        setCurrentUser(user);
        await loadServers(isCurrent);
        // A session that ended meanwhile (the lists said nobody is signed in) asks no more.
        if (!isCurrent()) return;
        await loadInstances(isCurrent);
        if (isCurrent()) setLastSyncAt(new Date());
      } finally {
        if (withLoading) setLoadingServers(false);
      }
    },
    [beginWork, setCurrentUser, loadServers, loadInstances, handleNotSignedIn],
  );

  useAccountRefresh(signedIn, refreshAccountData, REFRESH_MS);

  // The header's refresh; its failures are shown nowhere, as every refresh's (but for one that
  // says nobody is signed in, which brings the sign-in dialog).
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

// The helper's log lines as the vpn-logs event brings them: each line once, the newest kept.
import { useCallback, useRef, useState } from "react";

import type { LogEntry } from "../lib/types";
import { appendBounded, unseenEntries } from "./logFeed";

export function useLogFeed() {
  const [logEntries, setLogEntries] = useState<LogEntry[]>([]);
  // The log entry taken last, to tell a re-sent batch from a restarted helper's new lines.
  const lastLog = useRef<LogEntry | null>(null);

  const onVpnLogs = useCallback((payload: LogEntry[]) => {
    if (!Array.isArray(payload) || payload.length === 0) return;
    const fresh = unseenEntries(payload, lastLog.current);
    if (fresh.length === 0) return;
    lastLog.current = fresh[fresh.length - 1];
    setLogEntries((list) => appendBounded(list, fresh));
  }, []);

  // Cleared lines stay seen: a batch that repeats them adds nothing.
  const clearLogs = useCallback(() => setLogEntries([]), []);

  return { logEntries, onVpnLogs, clearLogs };
}

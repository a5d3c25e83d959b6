// The backend's events the page root answers, from mount to unmount. The shell holds events
// until the page listens, so the page says it is ready once every subscription is in place (the
// overlay's and the dialog's were made before these: children's effects run first).
import { useEffect, useRef } from "react";

import { pageReady, subscribe } from "../lib/commands";
import type { LogEntry } from "../lib/types";

export interface PageEventHandlers {
  onVpnLogs: (payload: LogEntry[]) => void;
  onTrayOpenHelp: () => void;
  onTrayProtocolChange: (protocol: string) => void;
  onTrayConnectRequest: () => Promise<void>;
}

export function usePageEvents(handlers: PageEventHandlers) {
  // Each event is answered by the handlers of the latest render.
  const current = useRef(handlers);
  current.current = handlers;

  useEffect(() => {
    const subscriptions = [
      subscribe<LogEntry[]>("vpn-logs", (payload) => current.current.onVpnLogs(payload)),
      subscribe<string>("backend-log", (line) => console.log("[backend]", line)),
      subscribe<null>("tray-open-help", () => current.current.onTrayOpenHelp()),
      subscribe<string>("tray-protocol-change", (protocol) => current.current.onTrayProtocolChange(protocol)),
      subscribe<null>("tray-connect-request", () => void current.current.onTrayConnectRequest()),
    ];
    void Promise.all(subscriptions.map((s) => s.ready)).then(() =>
      // Logged: without it the shell goes on holding the page's events.
      pageReady().catch((error) => console.warn("Could not tell the shell that the page listens:", error)),
    );
    return () => subscriptions.forEach((s) => s.stop());
  }, []);
}

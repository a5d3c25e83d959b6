// The helper's log lines the page root collected, newest at the bottom, kept in view.
import { Clipboard, LoaderCircle, RefreshCw, ScrollText } from "lucide-react";
import { useEffect, useRef, useState } from "react";

import { Button } from "../../components/ui/button";
import { useToast } from "../../components/toast/ToastHost";
import { copyText } from "../../lib/copyText";
import type { LogEntry } from "../../lib/types";
import { cn } from "../../lib/cn";
import { LOG_VIEW_LIMIT, levelColour, logsText } from "./logView";

export function LogsTab({ logs, onClearLogs, active }: { logs: LogEntry[]; onClearLogs: () => void; active: boolean }) {
  const { showToast } = useToast();
  const [copying, setCopying] = useState(false);
  const box = useRef<HTMLDivElement>(null);
  const shown = logs.length > LOG_VIEW_LIMIT ? logs.slice(logs.length - LOG_VIEW_LIMIT) : logs;

  useEffect(() => {
    const el = box.current;
    if (el) el.scrollTop = el.scrollHeight;
  }, [logs, active]);

  async function copy() {
    if (logs.length === 0) return;
    setCopying(true);
    try {
      await copyText(logsText(logs));
      showToast("Logs copied to clipboard", "success");
    } catch {
      showToast("Failed to copy logs", "error");
    } finally {
      setCopying(false);
    }
  }

  return (
    <div className="flex h-full min-h-0 flex-col gap-4 p-6">
      <div className="flex items-center justify-between gap-2">
        <h3 className="font-semibold">VPN Logs</h3>
        <div className="flex gap-2">
          <Button variant="outline" size="sm" disabled={logs.length === 0} onClick={onClearLogs}>
            <RefreshCw aria-hidden="true" className="size-4" /> Clear
          </Button>
          <Button variant="outline" size="sm" disabled={logs.length === 0 || copying} onClick={() => void copy()}>
            {copying ? <LoaderCircle aria-hidden="true" className="size-4 animate-spin" /> : <Clipboard aria-hidden="true" className="size-4" />} Copy
          </Button>
        </div>
      </div>
      <div
        ref={box}
        data-testid="help-log-box"
        tabIndex={0}
        aria-label="VPN log lines"
        className="min-h-0 flex-1 overflow-y-auto rounded-md border border-border bg-muted/50 p-3 font-mono text-xs leading-relaxed"
      >
        {logs.length === 0 ? (
          <div className="flex min-h-[200px] flex-col items-center justify-center gap-2 text-center text-muted-foreground">
            <ScrollText aria-hidden="true" className="size-8 opacity-50" />
            <p>No logs available</p>
            <p className="text-[11px]">VPN logs will appear here when you connect</p>
          </div>
        ) : (
          shown.map((entry, index) => (
            <div key={`${index}-${entry.id}`} data-testid="help-log-line" className="flex gap-2">
              <span className="shrink-0 tabular-nums text-muted-foreground">{entry.timestamp}</span>
              {/* As wide as the longest level the helper writes, "[SUCCESS]" and "[WARNING]": a
                  longer one widens its own line rather than running into the message. */}
              <span data-testid="help-log-level" className={cn("min-w-[9ch] shrink-0 font-medium", levelColour(entry.level))}>
                [{entry.level}]
              </span>
              <span className={cn("min-w-0 break-all", levelColour(entry.level))}>{entry.message}</span>
            </div>
          ))
        )}
      </div>
    </div>
  );
}

// The "Help & Troubleshooting" drawer: FAQ, troubleshooter, the helper's logs and the configuration.
import { CircleAlert, CircleHelp, FileText, ScrollText, Stethoscope, type LucideIcon } from "lucide-react";
import { useEffect, useRef, useState, type KeyboardEvent } from "react";

import { Drawer, DrawerContent, DrawerDescription, DrawerHeader, DrawerTitle } from "../../components/ui/drawer";
import { cn } from "../../lib/cn";
import type { LogEntry } from "../../lib/types";
import { ConfigTab } from "./ConfigTab";
import { FaqTab } from "./FaqTab";
import { LogsTab } from "./LogsTab";
import { Troubleshooter } from "./Troubleshooter";

export interface HelpDrawerProps {
  open: boolean;
  onClose: () => void;
  configContent: string | null;
  configFilename: string | null;
  configPath: string | null;
  logs: LogEntry[];
  onClearLogs: () => void;
  lastVpnError: string | null;
  // The control the drawer was opened from (none from the tray), focused again when it closes.
  returnFocusTo?: () => HTMLElement | null;
}

export type HelpTabId = "faq" | "troubleshoot" | "logs" | "config";

const HELP_TABS: { id: HelpTabId; label: string; Icon: LucideIcon }[] = [
  { id: "faq", label: "FAQ", Icon: CircleAlert },
  { id: "troubleshoot", label: "Troubleshoot", Icon: Stethoscope },
  { id: "logs", label: "Logs", Icon: ScrollText },
  { id: "config", label: "Config", Icon: FileText },
];

// The tab pattern: one Tab stop (the active tab), arrows move to the neighbour (wrapping), Home
// and End to the ends; a tab reached by keys becomes active, as a click would make it.
function nextTab(current: HelpTabId, key: string): HelpTabId | null {
  const at = HELP_TABS.findIndex((t) => t.id === current);
  const last = HELP_TABS.length - 1;
  switch (key) {
    case "ArrowRight":
      return HELP_TABS[at === last ? 0 : at + 1].id;
    case "ArrowLeft":
      return HELP_TABS[at === 0 ? last : at - 1].id;
    case "Home":
      return HELP_TABS[0].id;
    case "End":
      return HELP_TABS[last].id;
    default:
      return null;
  }
}

export function HelpDrawer({
  open,
  onClose,
  configContent,
  configFilename,
  configPath,
  logs,
  onClearLogs,
  lastVpnError,
  returnFocusTo,
}: HelpDrawerProps) {
  const [tab, setTab] = useState<HelpTabId>("faq");
  const [faqExpanded, setFaqExpanded] = useState<number | null>(null);
  const error = lastVpnError ? lastVpnError : null;
  const tabButtons = useRef(new Map<HelpTabId, HTMLButtonElement>());

  const onTabKey = (event: KeyboardEvent<HTMLDivElement>) => {
    const next = nextTab(tab, event.key);
    if (!next) return;
    event.preventDefault();
    setTab(next);
    tabButtons.current.get(next)?.focus();
  };

  // At every opening, and when the error changes while open, a failure leads to the troubleshooter.
  useEffect(() => {
    if (open) setTab(error ? "troubleshoot" : "faq");
  }, [open, error]);

  return (
    <Drawer open={open} onOpenChange={(next) => !next && onClose()}>
      <DrawerContent className="max-w-[42rem]" data-testid="help-drawer" returnFocusTo={returnFocusTo}>
        <DrawerHeader>
          <DrawerTitle className="flex items-center gap-2">
            <CircleHelp aria-hidden="true" className="size-5" /> Help &amp; Troubleshooting
          </DrawerTitle>
          <DrawerDescription>View VPN configuration, logs, and get help with common issues</DrawerDescription>
        </DrawerHeader>
        <div
          role="tablist"
          aria-label="Help sections"
          aria-orientation="horizontal"
          className="flex gap-1 border-b border-border px-6"
          onKeyDown={onTabKey}
        >
          {HELP_TABS.map(({ id, label, Icon }) => (
            <button
              key={id}
              type="button"
              role="tab"
              id={`help-tab-${id}`}
              aria-selected={tab === id}
              aria-controls={`help-tabpanel-${id}`}
              tabIndex={tab === id ? 0 : -1}
              ref={(button) => {
                if (button) tabButtons.current.set(id, button);
                else tabButtons.current.delete(id);
              }}
              className={cn(
                "-mb-px flex items-center gap-1.5 border-b-2 px-3 py-2 text-sm transition-colors",
                tab === id
                  ? "border-primary text-foreground"
                  : "border-transparent text-muted-foreground hover:border-border hover:text-foreground",
              )}
              onClick={() => setTab(id)}
            >
              <Icon aria-hidden="true" className="size-4" />
              {label}
            </button>
          ))}
        </div>
        {HELP_TABS.map(({ id }) => (
          <div
            key={id}
            role="tabpanel"
            id={`help-tabpanel-${id}`}
            aria-labelledby={`help-tab-${id}`}
            hidden={tab !== id}
            className={cn("min-h-0 flex-1", tab !== id && "hidden")}
          >
            {id === "faq" && <FaqTab expanded={faqExpanded} onExpand={setFaqExpanded} />}
            {id === "troubleshoot" && <Troubleshooter configPath={configPath} lastVpnError={lastVpnError} />}
            {id === "logs" && <LogsTab logs={logs} onClearLogs={onClearLogs} active={open && tab === "logs"} />}
            {id === "config" && <ConfigTab configContent={configContent} configFilename={configFilename} />}
          </div>
        ))}
      </DrawerContent>
    </Drawer>
  );
}

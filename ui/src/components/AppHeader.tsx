// The bar across the top: logo and name, the connection badge, and refresh, help and settings.
import { CircleHelp, RefreshCw, Settings } from "lucide-react";
import { useState, type MouseEvent } from "react";

import { cn } from "../lib/cn";
import type { VpnStatus } from "../lib/types";
import { Button } from "./ui/button";
import { StatusBadge, type BadgeColour } from "./ui/status-badge";
import { SimpleTooltip } from "./ui/tooltip";

export interface AppHeaderProps {
  vpnStatus: VpnStatus | null;
  // Given the press, so the drawer can hand the keyboard focus back to its button.
  onSettingsClick: (event: MouseEvent<HTMLButtonElement>) => void;
  onHelpClick: (event: MouseEvent<HTMLButtonElement>) => void;
  loadingServers: boolean;
  handleRefreshBkmData: () => void;
  lastSyncAt: Date | null;
}

export function headerBadge(status: VpnStatus | null): { colour: BadgeColour; text: string } {
  switch (status?.state) {
    case "connected":
      return { colour: "green", text: "Connected" };
    case "connecting":
      return { colour: "amber", text: "Connecting..." };
    case "disconnecting":
      return { colour: "amber", text: "Disconnecting..." };
    case "error":
      return { colour: "red", text: "Error" };
    default:
      return { colour: "red", text: "Disconnected" };
  }
}

const iconButton = "text-muted-foreground hover:text-foreground";

export function AppHeader(props: AppHeaderProps) {
  const { vpnStatus, onSettingsClick, onHelpClick, loadingServers, handleRefreshBkmData, lastSyncAt } = props;
  const [logoFailed, setLogoFailed] = useState(false);
  const badge = headerBadge(vpnStatus);
  return (
    <header className="flex shrink-0 items-center justify-between border-b border-border/50 bg-card/80 px-6 py-3 backdrop-blur-md">
      <div className="flex items-center gap-3">
        {!logoFailed && (
          <img src="/parrot-icon.png" alt="Vantory VPN" className="size-8 object-contain" onError={() => setLogoFailed(true)} />
        )}
        <h1 className="text-lg font-semibold">Vantory VPN</h1>
      </div>
      <div className="flex items-center gap-4">
        <StatusBadge
          text={badge.text}
          colour={badge.colour}
          textClassName="max-md:sr-only"
          className="max-md:gap-0 max-md:px-2"
        />
        <div className="flex items-center gap-1">
          <SimpleTooltip side="bottom" text={`Last sync: ${lastSyncAt ? lastSyncAt.toLocaleString() : "not yet"}`}>
            <Button
              variant="ghost"
              size="icon"
              aria-label="Refresh Brackmoor data"
              disabled={loadingServers}
              onClick={handleRefreshBkmData}
              className={cn(iconButton, "disabled:pointer-events-auto disabled:cursor-not-allowed")}
            >
              <RefreshCw aria-hidden="true" className={cn(loadingServers && "animate-spin")} />
            </Button>
          </SimpleTooltip>
          <SimpleTooltip side="bottom" text="Help / Troubleshooting">
            <Button variant="ghost" size="icon" aria-label="Help and Troubleshooting" onClick={onHelpClick} className={iconButton}>
              <CircleHelp aria-hidden="true" className="size-5" />
            </Button>
          </SimpleTooltip>
          <SimpleTooltip side="bottom" text="Settings">
            <Button variant="ghost" size="icon" aria-label="Settings" onClick={onSettingsClick} className={iconButton}>
              <Settings aria-hidden="true" className="size-5" />
            </Button>
          </SimpleTooltip>
        </div>
      </div>
    </header>
  );
}

// The popup on the connected region's marker: the protocol, the region and the tunnel address,
// which a click copies.
import { Copy, MapPin, ShieldCheck, Signal } from "lucide-react";
import { useEffect, useRef, useState } from "react";

import { cn } from "../../lib/cn";
import { copyText } from "../../lib/copyText";
import type { MapRegion } from "./mapRegions";

export const COPIED_MS = 1500;

export function ConnectedPopup({ region, protocol }: { region: MapRegion; protocol: string }) {
  const [copied, setCopied] = useState(false);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  useEffect(
    () => () => {
      if (timer.current) clearTimeout(timer.current);
    },
    [],
  );

  const copy = () => {
    if (!region.vpnIp) return;
    copyText(region.vpnIp).then(
      () => {
        setCopied(true);
        if (timer.current) clearTimeout(timer.current);
        timer.current = setTimeout(() => setCopied(false), COPIED_MS);
      },
      // A failed copy changes nothing: no "Copied!".
      () => {},
    );
  };

  return (
    <div className="flex min-w-[200px] flex-col gap-2" data-testid="connected-popup">
      <div className="flex items-center gap-2">
        <span className="flex size-6 items-center justify-center rounded-full bg-primary/15 ring-1 ring-primary/30">
          <ShieldCheck aria-hidden="true" className="size-3.5 text-primary" />
        </span>
        <span className="text-xs font-semibold text-primary">Connected</span>
        {protocol && (
          <span className="ml-auto flex items-center gap-1 rounded bg-muted px-1.5 py-0.5 text-[10px] font-semibold uppercase tracking-wider text-muted-foreground">
            <Signal aria-hidden="true" className="size-3" />
            {protocol.toUpperCase()}
          </span>
        )}
      </div>
      <div className="flex items-center gap-1.5 text-sm font-semibold">
        <MapPin aria-hidden="true" className="size-3.5 text-muted-foreground" />
        {region.name}
      </div>
      <button
        type="button"
        onClick={copy}
        className={cn(
          "group flex w-full items-center gap-2 rounded-md border border-border px-2 py-1.5 text-left text-sm",
          copied && "bg-primary/10",
        )}
      >
        <span className="text-[10px] uppercase text-muted-foreground">IP</span>
        {copied ? <span className="text-primary">Copied!</span> : <span data-testid="popup-ip">{region.vpnIp ?? ""}</span>}
        {!copied && <Copy aria-hidden="true" className="ml-auto size-3.5 opacity-0 group-hover:opacity-100" />}
      </button>
    </div>
  );
}

// One server of a list: the pick button with its flag and name, then the pause mark, the room
// button and the running machines.
import { Circle, ExternalLink, Pause } from "lucide-react";

import { SimpleTooltip } from "../../components/ui/tooltip";
import { openUrl } from "../../lib/bridge";
import { cn } from "../../lib/cn";
import type { Instance, ServerEntry, ServerType } from "../../lib/types";
import { InstancesPopover } from "./InstancesPopover";
import { RegionFlag } from "./RegionFlag";
import { roomAddress } from "./roomAddress";
import { PAUSED_TOOLTIP, displayName, rowTooltip } from "./serverLists";

export function ServerRow(p: {
  server: ServerEntry;
  type: ServerType;
  selected: boolean;
  busy: boolean;
  selectedName: string | null;
  instances: Instance[];
  baseAddress: string | null;
  onSelect: () => void;
  onRoomError: () => void;
  copyToClipboard: (text: string, instanceId?: string) => void;
  copiedInstanceId: string | null;
}) {
  const { server, selected } = p;
  const paused = server.status === "paused";
  const disabled = p.busy || paused;
  const name = displayName(server);
  const tooltip = rowTooltip(server, p.type, { busy: p.busy, selected, paused, selectedName: p.selectedName });

  const openRoom = () => {
    try {
      openUrl(roomAddress(p.baseAddress ?? "", server.room_code ?? "")).catch(p.onRoomError);
    } catch {
      // Refused before it started (no bridge, say): the same notice.
      p.onRoomError();
    }
  };

  return (
    <div
      data-testid="server-row"
      data-key={server.vpn_key}
      data-type={p.type}
      data-selected={selected || undefined}
      className={cn(
        "flex items-center gap-2 rounded-md border border-transparent px-1",
        selected ? "border-primary bg-primary/10" : !disabled && "hover:bg-accent",
      )}
    >
      <SimpleTooltip text={tooltip}>
        <button
          type="button"
          aria-disabled={disabled || undefined}
          aria-pressed={selected}
          onClick={() => {
            if (!disabled) p.onSelect();
          }}
          className={cn(
            "flex w-[280px] min-w-0 items-center gap-2 py-2 text-left text-sm",
            disabled && "cursor-not-allowed opacity-60",
          )}
        >
          <span
            aria-hidden="true"
            className={cn(
              "flex size-4 shrink-0 items-center justify-center rounded-full border",
              selected ? "border-primary bg-primary" : "border-muted-foreground",
            )}
          >
            {selected && <Circle className="size-1.5 fill-white text-white" />}
          </span>
          <RegionFlag regionKey={server.vpn_key} />
          <span className="min-w-0 truncate" data-testid="server-name">
            {name}
          </span>
        </button>
      </SimpleTooltip>
      <div className="ml-auto flex items-center gap-1">
        {paused && (
          <SimpleTooltip text={PAUSED_TOOLTIP}>
            <span data-testid="paused-mark" className="text-warning">
              <Pause aria-label="Paused" className="size-4" />
            </span>
          </SimpleTooltip>
        )}
        {server.room_code && p.baseAddress && (
          <SimpleTooltip text="Open on Brackmoor" side="top" delayDuration={300}>
            <button
              type="button"
              aria-label="Open on Brackmoor"
              className="rounded p-1 text-muted-foreground hover:text-foreground"
              onClick={(e) => {
                e.stopPropagation();
                openRoom();
              }}
            >
              <ExternalLink aria-hidden="true" className="size-4" />
            </button>
          </SimpleTooltip>
        )}
        {p.instances.length > 0 && (
          <InstancesPopover
            instances={p.instances}
            instanceCount={p.instances.length}
            copyToClipboard={p.copyToClipboard}
            copiedInstanceId={p.copiedInstanceId}
          />
        )}
      </div>
    </div>
  );
}

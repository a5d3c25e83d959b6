// The running lab machines of one server: a count button that opens, on hover or click, the
// list with each machine's address to copy. A click toggles the list, except the click that
// follows the pointer's own opening of it: that click keeps it open, so moving onto the count and
// clicking it shows the list whatever the timing of the two events.
import { Check, Copy, Globe, Monitor, Server } from "lucide-react";
import { useEffect, useRef, useState } from "react";

import { Popover, PopoverContent, PopoverTrigger } from "../../components/ui/popover";
import { cn } from "../../lib/cn";
import type { Instance } from "../../lib/types";

export const CLOSE_DELAY_MS = 150;

export interface InstancesPopoverProps {
  instances: Instance[];
  instanceCount: number;
  copyToClipboard: (text: string, instanceId?: string) => void;
  copiedInstanceId: string | null;
}

export function InstancesPopover({ instances, instanceCount, copyToClipboard, copiedInstanceId }: InstancesPopoverProps) {
  const [open, setOpen] = useState(false);
  // Opened from the keyboard (a click without a pointer), the list takes the focus so its
  // addresses come next; opened by the pointer it leaves the focus where it was.
  const byKeyboard = useRef(false);
  // Set when the pointer's entry opened the list; the next click on the count then keeps it.
  const openedByPointer = useRef(false);
  const trigger = useRef<HTMLButtonElement>(null);
  const list = useRef<HTMLDivElement>(null);
  const closeTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const cancelClose = () => {
    if (closeTimer.current) clearTimeout(closeTimer.current);
    closeTimer.current = null;
  };
  const enter = () => {
    cancelClose();
    setOpen(true);
  };
  const leave = () => {
    openedByPointer.current = false;
    cancelClose();
    closeTimer.current = setTimeout(() => setOpen(false), CLOSE_DELAY_MS);
  };
  useEffect(() => cancelClose, []);
  // Closed while the focus is in the list (Escape): back to the count button it was opened from.
  const change = (next: boolean) => {
    if (!next && byKeyboard.current && list.current?.contains(document.activeElement))
      trigger.current?.focus({ preventScroll: true });
    setOpen(next);
  };

  return (
    <Popover open={open} onOpenChange={change}>
      <PopoverTrigger asChild>
        <button
          ref={trigger}
          type="button"
          aria-label={`${instanceCount} running ${instanceCount === 1 ? "instance" : "instances"}`}
          className="flex h-8 items-center gap-1 rounded-md bg-primary px-2 text-xs font-semibold text-primary-foreground"
          onPointerEnter={() => {
            byKeyboard.current = false;
            openedByPointer.current = !open;
            enter();
          }}
          onPointerLeave={leave}
          onClick={(e) => {
            e.stopPropagation();
            // The toggle is this handler's alone: the popover's trigger would toggle it again.
            e.preventDefault();
            cancelClose();
            byKeyboard.current = e.detail === 0;
            const keep = openedByPointer.current && !byKeyboard.current;
            openedByPointer.current = false;
            setOpen((o) => keep || !o);
          }}
        >
          <Server aria-hidden="true" className="size-3.5" />
          {instanceCount}
        </button>
      </PopoverTrigger>
      <PopoverContent
        ref={list}
        side="left"
        sideOffset={8}
        className="w-auto p-3"
        data-testid="instances-popover"
        onOpenAutoFocus={(e) => {
          if (!byKeyboard.current) e.preventDefault();
        }}
        onCloseAutoFocus={(e) => e.preventDefault()}
        onPointerEnter={enter}
        onPointerLeave={leave}
      >
        <p className="mb-2 flex items-center gap-2 text-sm font-semibold">
          <span aria-hidden="true" className="size-2 animate-pulse rounded-full bg-primary" />
          {instances.length} Running {instances.length === 1 ? "Instance" : "Instances"}
        </p>
        <ul className="flex flex-col gap-1">
          {instances.map((instance) => {
            const copied = copiedInstanceId === instance.id;
            return (
              <li key={instance.id}>
                <button
                  type="button"
                  className={cn(
                    "group flex w-full min-w-[220px] items-center gap-2 rounded-md px-2 py-1.5 text-left text-sm hover:bg-accent",
                    "focus-visible:bg-accent focus-visible:outline-none focus-visible:ring-2 focus-visible:ring-ring",
                    copied && "bg-primary/10",
                  )}
                  onClick={(e) => {
                    e.stopPropagation();
                    if (instance.ip) copyToClipboard(instance.ip, instance.id);
                  }}
                >
                  <Monitor aria-hidden="true" className="size-4 shrink-0 text-muted-foreground" />
                  <span className="min-w-0 flex-1 truncate">{instance.title}</span>
                  {instance.ip &&
                    (copied ? (
                      <span className="flex items-center gap-1 text-primary">
                        <Check aria-hidden="true" className="size-3.5" />
                        Copied!
                      </span>
                    ) : (
                      <span className="flex items-center gap-1 text-muted-foreground">
                        <Globe aria-hidden="true" className="size-3.5" />
                        {instance.ip}
                        <Copy aria-hidden="true" className="size-3.5 opacity-0 group-hover:opacity-100" />
                      </span>
                    ))}
                </button>
              </li>
            );
          })}
        </ul>
      </PopoverContent>
    </Popover>
  );
}

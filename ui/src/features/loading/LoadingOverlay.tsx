// Covers the window until the environment check has succeeded: the mascot and a rotating line of
// start-up progress. It cannot be dismissed. What stops the page (a refused account: an outdated
// version, a banned account, no subscription; a failed environment check) stays readable here,
// not only in a passing notice, and the progress lines stop: nothing is starting any more.
import { AlertCircle, XCircle } from "lucide-react";
import { useEffect, type MouseEvent } from "react";

import { Alert, AlertDescription } from "../../components/ui/alert";
import { Dialog, DialogContent, DialogDescription, DialogTitle } from "../../components/ui/dialog";
import { Button } from "../../components/ui/button";
import { useRotatingMessages } from "./RotatingMessages";

export const OVERLAY_MESSAGES = ["Starting Vantory...", "Preparing the roost", "Vantoring out commands"];

const keep = (e: Event) => e.preventDefault();

export interface BlockedNotice {
  message: string;
  type: "warning" | "error";
  // What the person can do about it, below the notice, with the control that leads there.
  advice?: string;
  action?: { label: string; onClick: (event: MouseEvent<HTMLButtonElement>) => void };
}

// Mounted with the overlay's content, which stays until its fade-out has ended: tells the page
// whether the overlay is on the screen.
function ShownFlag({ onShown }: { onShown?: (shown: boolean) => void }) {
  useEffect(() => {
    onShown?.(true);
    return () => onShown?.(false);
  }, [onShown]);
  return null;
}

export interface LoadingOverlayProps {
  open: boolean;
  blocked?: BlockedNotice | null;
  onShown?: (shown: boolean) => void;
}

export function LoadingOverlay({ open, blocked, onShown }: LoadingOverlayProps) {
  const { message, index } = useRotatingMessages(OVERLAY_MESSAGES, open && !blocked);
  return (
    <Dialog open={open}>
      <DialogContent
        hideClose
        aria-describedby={blocked ? "blocked-notice-message" : "loading-overlay-message"}
        onEscapeKeyDown={keep}
        onPointerDownOutside={keep}
        onInteractOutside={keep}
        data-testid="loading-overlay"
        className={blocked?.action ? "border-0 bg-transparent shadow-none sm:max-w-md" : "border-0 bg-transparent shadow-none sm:max-w-[320px]"}
      >
        <ShownFlag onShown={onShown} />
        <DialogTitle className="sr-only">Starting Vantory VPN</DialogTitle>
        <div className="flex flex-col items-center gap-4">
          <img
            src="/aniparrot.gif"
            alt="Vantory Parrot"
            className="size-24 object-contain drop-shadow-lg"
          />
          {!blocked && (
            <DialogDescription asChild>
              <p
                id="loading-overlay-message"
                key={`${index}:${message}`}
                aria-live="polite"
                className="animate-message-slide text-center text-sm font-medium text-muted-foreground"
              >
                {message}
              </p>
            </DialogDescription>
          )}
          {blocked && (
            <Alert
              variant={blocked.type === "warning" ? "warning" : "destructive"}
              data-testid="blocked-notice"
              className={blocked.type === "warning" ? "bg-background/90" : "border-destructive/40 bg-background/90"}
            >
              {blocked.type === "warning" ? <AlertCircle aria-hidden="true" /> : <XCircle aria-hidden="true" />}
              <AlertDescription id="blocked-notice-message" className="whitespace-pre-line break-words">
                {blocked.message}
              </AlertDescription>
            </Alert>
          )}
          {blocked?.advice && (
            <p data-testid="blocked-advice" className="rounded-md bg-background/90 px-3 py-2 text-center text-sm text-foreground">
              {blocked.advice}
            </p>
          )}
          {blocked?.action && <Button onClick={blocked.action.onClick}>{blocked.action.label}</Button>}
        </div>
      </DialogContent>
    </Dialog>
  );
}

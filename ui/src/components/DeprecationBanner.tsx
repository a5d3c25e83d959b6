// Tells the user that a newer version exists. Once dismissed on this machine it never shows again.
import { AlertCircle, X } from "lucide-react";
import { useState } from "react";

import { cn } from "../lib/cn";

export const DEPRECATION_DISMISSED_KEY = "vantory-vpn-api-deprecation-dismissed";

function dismissedBefore(): boolean {
  try {
    return !!window.localStorage.getItem(DEPRECATION_DISMISSED_KEY);
  } catch {
    // Storage that cannot be read remembers nothing: the banner shows.
    return false;
  }
}

// `raised` lifts the banner above the centred dialogs' layer, and so above the loading overlay,
// but never above the drawers; the page raises it only while the overlay is the top dialog, so
// another dialog opened over the overlay is not covered either.
export function DeprecationBanner({
  onDismiss,
  raised = false,
  className,
}: {
  onDismiss: () => void;
  raised?: boolean;
  className?: string;
}) {
  const [hidden, setHidden] = useState(dismissedBefore);
  if (hidden) return null;
  const dismiss = () => {
    try {
      window.localStorage.setItem(DEPRECATION_DISMISSED_KEY, "true");
    } catch {
      // storage refused: the banner still goes away for this run
    }
    setHidden(true);
    onDismiss();
  };
  return (
    <div
      role="alert"
      // Stays usable above the loading overlay and out of a modal's hiding.
      data-radix-aria-hidden-exclude=""
      data-testid="deprecation-banner"
      className={cn(
        "pointer-events-auto relative mb-4 flex w-full items-start gap-3 rounded-lg border p-4",
        raised && "z-[55]",
        "border-[oklch(79.5%_.184_86.047)] bg-[oklch(28.6%_.066_53.813)] text-[oklch(94.5%_.129_101.54)]",
        className,
      )}
    >
      <AlertCircle aria-hidden="true" className="mt-0.5 size-4 shrink-0 text-[oklch(85.2%_.199_91.936)]" />
      <p className="flex-1 text-sm">
        <strong className="font-bold">New version available:</strong> A newer version of Vantory VPN is available.
        Consider updating to get the latest features and improvements.
      </p>
      <button
        type="button"
        aria-label="Dismiss"
        onClick={dismiss}
        className="shrink-0 rounded-sm hover:text-[oklch(97.3%_.071_103.193)] focus-visible:outline-none focus-visible:ring-2 focus-visible:ring-ring"
      >
        <X aria-hidden="true" className="size-4" />
      </button>
    </div>
  );
}

// Shared looks of the troubleshooter: confidence pills, status icons and colours.
import { Circle, CircleCheck, CircleX, Minus, TriangleAlert, type LucideIcon } from "lucide-react";

import { cn } from "../../lib/cn";
import type { CheckStatus, Confidence, Evidence } from "../../lib/types";

const BADGE: Record<Confidence, { label: string; className: string }> = {
  confirmed: { label: "Confirmed", className: "bg-[oklch(63.7%_.237_25.331)]/10 text-[oklch(70.4%_.191_22.216)]" },
  likely: { label: "Likely", className: "bg-[oklch(76.9%_.188_70.08)]/10 text-[oklch(82.8%_.189_84.429)]" },
  possible: { label: "Possible", className: "bg-[oklch(62.3%_.214_259.815)]/10 text-[oklch(70.7%_.165_254.624)]" },
  inconclusive: { label: "Inconclusive", className: "bg-muted text-muted-foreground" },
};

// Finding cards show the label, hypothesis cards the value as written.
export function ConfidenceBadge({ confidence, raw = false }: { confidence: Confidence; raw?: boolean }) {
  const style = BADGE[confidence] ?? BADGE.inconclusive;
  return (
    <span className={cn("shrink-0 rounded-full px-2 py-0.5 text-[10px] font-medium", style.className)}>
      {raw ? confidence : style.label}
    </span>
  );
}

export const STATUS: Record<CheckStatus, { Icon: LucideIcon; icon: string; card: string }> = {
  passed: { Icon: CircleCheck, icon: "text-primary", card: "bg-primary/10 border-primary/30" },
  warning: {
    Icon: TriangleAlert,
    icon: "text-[oklch(76.9%_.188_70.08)]",
    card: "bg-[oklch(76.9%_.188_70.08)]/10 border-[oklch(76.9%_.188_70.08)]/20",
  },
  failed: {
    Icon: CircleX,
    icon: "text-[oklch(63.7%_.237_25.331)]",
    card: "bg-[oklch(63.7%_.237_25.331)]/10 border-[oklch(63.7%_.237_25.331)]/20",
  },
  skipped: { Icon: Minus, icon: "text-muted-foreground", card: "bg-muted/30 border-border" },
  unknown: { Icon: Circle, icon: "text-muted-foreground", card: "bg-muted/30 border-border" },
};

export function EvidenceList({ evidence }: { evidence: Evidence[] }) {
  if (evidence.length === 0) return null;
  return (
    <ul className="space-y-1 text-xs">
      {evidence.map((item, index) => (
        <li key={index}>
          <span className="text-muted-foreground">{item.label}:</span>{" "}
          <span className="break-all font-mono">{item.is_sensitive ? "[redacted]" : item.value}</span>
        </li>
      ))}
    </ul>
  );
}

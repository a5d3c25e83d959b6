// One remediation of a finding, with its one-click fix when the application can carry it out.
import { Headphones, LoaderCircle, Shield, SquareArrowOutUpRight, Wrench, type LucideIcon } from "lucide-react";

import { Button } from "../../components/ui/button";
import type { Remediation, RemediationAttempt, RemediationType } from "../../lib/types";
import { useFixRunner } from "./fixRunner";

const ICONS: Partial<Record<RemediationType, LucideIcon>> = { auto_fix: Wrench, external_link: SquareArrowOutUpRight, contact_support: Headphones };

export interface RemediationRowProps {
  remediation: Remediation;
  onComplete?: () => void;
  onExecuted?: (attempt: RemediationAttempt) => void;
}

export function RemediationRow({ remediation, onComplete, onExecuted }: RemediationRowProps) {
  const fixes = useFixRunner();
  const Icon = ICONS[remediation.action_type] ?? Shield;
  const commandId = remediation.command_id;
  // A row drawn again for a new report shows the same fix still running.
  const running = commandId !== null && fixes.running === commandId;

  return (
    <div className="flex items-start gap-3 rounded-md border border-border bg-background/50 p-3">
      <Icon aria-hidden="true" className="mt-0.5 size-4 shrink-0 text-muted-foreground" />
      <div className="min-w-0 flex-1">
        <p className="text-sm font-medium">{remediation.label}</p>
        <p className="text-xs text-muted-foreground">{remediation.description}</p>
        {remediation.requires_elevation && (
          <p className="text-[11px] text-[oklch(82.8%_.189_84.429)]">Requires administrator privileges.</p>
        )}
      </div>
      {remediation.auto_fixable && commandId && (
        <Button
          variant="outline"
          size="sm"
          disabled={fixes.running !== null}
          onClick={() => fixes.run(remediation, { onExecuted, onComplete })}
        >
          {running ? (
            <>
              <LoaderCircle aria-hidden="true" className="size-4 animate-spin" /> Fixing...
            </>
          ) : (
            <>
              <Wrench aria-hidden="true" className="size-4" /> {remediation.requires_elevation ? "Fix (Admin)" : "Fix this"}
            </>
          )}
        </Button>
      )}
    </div>
  );
}

// One remediation of a finding, with its one-click fix when the application can carry it out.
import { Headphones, LoaderCircle, Shield, SquareArrowOutUpRight, Wrench, type LucideIcon } from "lucide-react";
import { useState } from "react";

import { Button } from "../../components/ui/button";
import { useToast } from "../../components/toast/ToastHost";
import { call } from "../../lib/contract";
import { useLatestOnly } from "../../lib/latestOnly";
import type { Remediation, RemediationAttempt, RemediationType } from "../../lib/types";
import { useFixLock } from "./fixLock";

const ICONS: Partial<Record<RemediationType, LucideIcon>> = { auto_fix: Wrench, external_link: SquareArrowOutUpRight, contact_support: Headphones };

export interface RemediationRowProps {
  remediation: Remediation;
  onComplete?: () => void;
  onExecuted?: (attempt: RemediationAttempt) => void;
}

export function RemediationRow({ remediation, onComplete, onExecuted }: RemediationRowProps) {
  const { showToast } = useToast();
  const lock = useFixLock();
  const [running, setRunning] = useState(false);
  // A fix that ends after its row has gone (the drawer closed, a new run took the report away)
  // records and shows nothing.
  const latest = useLatestOnly();
  const Icon = ICONS[remediation.action_type] ?? Shield;
  const commandId = remediation.command_id;

  async function fix() {
    if (!commandId || !lock.acquire()) return;
    setRunning(true);
    const isCurrent = latest.take("fix");
    try {
      const outcome = await call("execute_remediation", { commandId });
      if (!isCurrent()) return;
      onExecuted?.({
        command_id: commandId,
        label: remediation.label,
        success: outcome.success,
        message: outcome.message,
        attempted_at: new Date().toISOString(),
      });
      showToast(outcome.message, outcome.success ? "success" : "error");
      if (outcome.success) onComplete?.();
    } catch {
      if (isCurrent()) showToast("Remediation failed", "error");
    } finally {
      lock.release();
      if (latest.mounted()) setRunning(false);
    }
  }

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
        <Button variant="outline" size="sm" disabled={running || lock.busy} onClick={() => void fix()}>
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

// One check of the report: status, message and, expanded, its detail, evidence and fixes.
import { ChevronDown, ChevronRight } from "lucide-react";
import { useState } from "react";

import { cn } from "../../lib/cn";
import { ConfidenceBadge, EvidenceList, STATUS } from "./badges";
import type { CheckResult, RemediationAttempt } from "../../lib/types";
import { RemediationRow } from "./RemediationRow";

export interface CheckFindingCardProps {
  check: CheckResult;
  onRemediationComplete?: () => void;
  onRemediationExecuted?: (attempt: RemediationAttempt) => void;
}

export function CheckFindingCard({ check, onRemediationComplete, onRemediationExecuted }: CheckFindingCardProps) {
  const [expanded, setExpanded] = useState(check.status === "failed");
  const style = STATUS[check.status] ?? STATUS.unknown;
  const hasBody = Boolean(check.detail) || check.evidence.length > 0 || check.remediation.length > 0;
  // With nothing to show underneath, the head is no toggle: it claims no expanded state and a
  // press changes nothing.
  const open = hasBody && expanded;
  const Chevron = open ? ChevronDown : ChevronRight;
  const head = (
    <>
      <style.Icon aria-hidden="true" className={cn("mt-0.5 size-4 shrink-0", style.icon)} />
      <span className="min-w-0 flex-1">
        <span className="flex flex-wrap items-center gap-2">
          <span className="text-sm font-medium">{check.name}</span>
          {(check.status === "failed" || check.status === "warning") && <ConfidenceBadge confidence={check.confidence} />}
        </span>
        <span className="block text-sm leading-relaxed text-muted-foreground">{check.message}</span>
      </span>
      {hasBody && <Chevron aria-hidden="true" data-testid="finding-chevron" className="mt-0.5 size-4 shrink-0" />}
    </>
  );
  return (
    <div data-testid={`finding-${check.code}`} data-status={check.status} className={cn("rounded-lg border", style.card)}>
      {hasBody ? (
        <button
          type="button"
          aria-expanded={open}
          className="flex w-full items-start gap-3 p-3 text-left"
          onClick={() => setExpanded((e) => !e)}
        >
          {head}
        </button>
      ) : (
        <div data-testid="finding-head" className="flex w-full items-start gap-3 p-3 text-left">
          {head}
        </div>
      )}
      {open && (
        <div className="space-y-2 px-3 pb-3 pl-10">
          {check.detail && <p className="border-l-2 border-border pl-2 text-xs text-muted-foreground">{check.detail}</p>}
          <EvidenceList evidence={check.evidence} />
          {check.remediation.map((remediation, index) => (
            <RemediationRow
              key={index}
              remediation={remediation}
              onComplete={onRemediationComplete}
              onExecuted={onRemediationExecuted}
            />
          ))}
        </div>
      )}
    </div>
  );
}

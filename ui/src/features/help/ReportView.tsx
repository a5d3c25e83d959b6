// The report blocks of a finished run.
import { Download, FileBraces, PartyPopper } from "lucide-react";

import { Button } from "../../components/ui/button";
import { ConfidenceBadge, EvidenceList } from "./badges";
import { CheckFindingCard } from "./CheckFindingCard";
import type { DiagnosticReport, RemediationAttempt } from "../../lib/types";
import { CONTACT_URL, ExternalLink } from "./links";

export interface ReportViewProps {
  report: DiagnosticReport;
  attempts: RemediationAttempt[];
  copying: boolean;
  saving: boolean;
  onCopySummary: () => void;
  onSaveBundle: () => void;
  recordAttempt: (attempt: RemediationAttempt) => void;
  onFixApplied: () => void;
}

export function ReportView({ report, attempts, copying, saving, onCopySummary, onSaveBundle, recordAttempt, onFixApplied }: ReportViewProps) {
  const { summary } = report;
  const troubled = summary.failed > 0 || summary.warnings > 0;
  const lead = report.hypotheses[0];
  const findings = report.checks.filter((c) => c.status !== "skipped");
  const skipped = report.checks.filter((c) => c.status === "skipped");
  const recent = attempts.slice(-5).reverse();
  return (
    <>
      {!troubled && (
        <div className="flex flex-col items-center gap-2 rounded-lg border border-primary/30 bg-primary/10 p-4 text-center">
          <PartyPopper aria-hidden="true" className="size-6 text-primary" />
          <p className="font-medium text-primary">All checks passed</p>
          <p className="text-sm text-muted-foreground">{summary.verdict}</p>
        </div>
      )}
      {troubled && (
        <div data-testid="report-verdict" className="space-y-1 rounded-lg border border-[oklch(76.9%_.188_70.08)]/20 bg-[oklch(76.9%_.188_70.08)]/5 p-4 text-sm">
          <p className="font-medium text-[oklch(82.8%_.189_84.429)]">{summary.verdict}</p>
          {report.symptom_summary && <p>Symptom: {report.symptom_summary}</p>}
          {lead && <p>Leading diagnosis: {lead.why_it_fits}</p>}
          {lead && <p>Next exact step: {lead.next_step}</p>}
        </div>
      )}
      {report.hypotheses.length > 0 && (
        <section className="space-y-2">
          <div className="flex items-baseline justify-between gap-2">
            <h4 className="font-semibold">Top hypotheses</h4>
            <span className="text-xs text-muted-foreground">Ranked from the current evidence</span>
          </div>
          {report.hypotheses.map((h, index) => (
            <div key={`${h.check_code}-${index}`} data-testid="hypothesis-card" className="space-y-2 rounded-lg border border-border bg-card p-3 text-sm">
              <div className="flex items-start justify-between gap-2">
                <div className="min-w-0">
                  <p className="font-medium">{h.title}</p>
                  <p className="text-muted-foreground">{h.why_it_fits}</p>
                </div>
                <ConfidenceBadge confidence={h.confidence} raw />
              </div>
              <EvidenceList evidence={h.supporting_evidence} />
              <p>Next step: {h.next_step}</p>
              {h.likely_fixes.length > 0 && <p>Likely fixes: {h.likely_fixes.join(", ")}</p>}
              <p>Verification: {h.verification}</p>
            </div>
          ))}
        </section>
      )}
      <section className="space-y-2">
        <h4 className="font-semibold">Detailed findings</h4>
        {findings.map((check) => (
          <CheckFindingCard key={check.code} check={check} onRemediationExecuted={recordAttempt} onRemediationComplete={onFixApplied} />
        ))}
      </section>
      {skipped.length > 0 && (
        <details data-testid="skipped-checks" className="space-y-2">
          <summary className="cursor-pointer text-xs text-muted-foreground hover:text-foreground">{skipped.length} check(s) skipped</summary>
          <div className="mt-2 space-y-2">
            {skipped.map((check) => (
              <CheckFindingCard key={check.code} check={check} />
            ))}
          </div>
        </details>
      )}
      {attempts.length > 0 && (
        <div data-testid="remediation-attempts" className="space-y-1 rounded-lg border border-border p-3 text-sm">
          <h4 className="font-semibold">Recent remediation attempts</h4>
          <ul className="space-y-0.5 text-xs">
            {recent.map((a, index) => (
              <li key={index}>
                {a.success ? "Success" : "Failed"}: {a.label} ({a.attempted_at})
              </li>
            ))}
          </ul>
        </div>
      )}
      <div className="flex justify-between gap-2 border-t border-border pt-2 text-xs text-muted-foreground">
        <span>
          {summary.total_checks} checks in {report.duration_ms}ms
        </span>
        <span>
          {report.platform.os} {report.platform.os_version} ({report.platform.arch})
        </span>
      </div>
      {troubled && (
        <div className="space-y-3 rounded-lg border border-border p-4 text-center text-sm">
          <p>
            Need help? Save the diagnostic bundle and attach it when contacting{" "}
            <ExternalLink href={CONTACT_URL} className="font-medium text-primary hover:underline">
              Brackmoor support
            </ExternalLink>
            .
          </p>
          <div className="flex justify-center gap-2">
            <Button variant="outline" size="sm" disabled={copying} onClick={onCopySummary}>
              <Download aria-hidden="true" className="size-4" /> Copy Summary
            </Button>
            <Button variant="outline" size="sm" disabled={saving} onClick={onSaveBundle}>
              <FileBraces aria-hidden="true" className="size-4" /> Save JSON Bundle
            </Button>
          </div>
          <p className="text-xs text-muted-foreground">
            The saved bundle is for technical support and redacts known secrets, but should still be shared thoughtfully.
          </p>
        </div>
      )}
    </>
  );
}

// What runs while the diagnostics run: the count and the first planned checks.
import { LoaderCircle } from "lucide-react";

const SHOWN = 8;

export interface DiagnosticsProgressProps {
  isRunning: boolean;
  plannedChecks: { code: string; name: string }[];
  symptomSummary: string | null;
}

export function DiagnosticsProgress({ isRunning, plannedChecks, symptomSummary }: DiagnosticsProgressProps) {
  if (!isRunning) return null;
  return (
    <div data-testid="diagnostics-progress" className="space-y-3 rounded-lg border border-border p-4">
      <div className="flex items-center gap-2 text-sm">
        <LoaderCircle aria-hidden="true" className="size-4 animate-spin" />
        <span>Running {plannedChecks.length} diagnostic checks...</span>
      </div>
      {symptomSummary && <p className="text-sm text-muted-foreground">{symptomSummary}</p>}
      {plannedChecks.length > 0 && (
        <ul className="space-y-1 text-sm">
          {plannedChecks.slice(0, SHOWN).map((check) => (
            <li key={check.code} className="flex items-center gap-2">
              <span aria-hidden="true" className="size-1.5 rounded-full bg-primary/60" />
              {check.name}
            </li>
          ))}
        </ul>
      )}
      {plannedChecks.length > SHOWN && (
        <p className="text-xs text-muted-foreground">And {plannedChecks.length - SHOWN} more checks...</p>
      )}
    </div>
  );
}

// The front end of the diagnostics: plan, run, ranked report, fixes and the support bundle.
// Its state lives inside the open panel, so closing the drawer discards it.
import { Clipboard, FileBraces, LoaderCircle, RefreshCw, Stethoscope } from "lucide-react";
import { useCallback, useEffect, useMemo, useRef, useState } from "react";

import { Button } from "../../components/ui/button";
import { useToast } from "../../components/toast/ToastHost";
import { saveDialog } from "../../lib/bridge";
import { call, type CommandArgs } from "../../lib/contract";
import { copyText } from "../../lib/copyText";
import { errorText } from "../../lib/errors";
import { useLatestOnly } from "../../lib/latestOnly";
import type { DiagnosticPlan, DiagnosticReport, Remediation, RemediationAttempt, SupportBundle } from "../../lib/types";
import { DiagnosticsProgress } from "./DiagnosticsProgress";
import { FixRunnerContext, type FixCallbacks, type FixRunner } from "./fixRunner";
import { ReportView } from "./ReportView";

// The pause between a successful fix and the next run.
export const RERUN_AFTER_FIX_MS = 1000;

export interface TroubleshooterProps {
  configPath: string | null;
  lastVpnError: string | null;
}

export function Troubleshooter({ configPath, lastVpnError }: TroubleshooterProps) {
  const { showToast } = useToast();
  const [running, setRunning] = useState(false);
  const [report, setReport] = useState<DiagnosticReport | null>(null);
  const [plan, setPlan] = useState<DiagnosticPlan | null>(null);
  const [copying, setCopying] = useState(false);
  const [saving, setSaving] = useState(false);
  const [attempts, setAttempts] = useState<RemediationAttempt[]>([]);
  const [runningFix, setRunningFix] = useState<string | null>(null);

  const error = lastVpnError ? lastVpnError : null;
  const args = useMemo<CommandArgs<"run_diagnostics">>(
    () => ({ mode: "quick", configPath: configPath ?? null, lastError: error }),
    [configPath, error],
  );

  // An answer is used only while its request is still the latest of its kind and the panel is open.
  const latest = useLatestOnly();
  const runningRef = useRef(false);
  const rerunTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const fixing = useRef(false);
  // A rerun asked for (after a fix) while a run was still going: it follows that run.
  const rerunPending = useRef(false);
  const attemptsRef = useRef<RemediationAttempt[]>([]);
  const argsRef = useRef(args);
  argsRef.current = args;

  useEffect(
    () => () => {
      if (rerunTimer.current) clearTimeout(rerunTimer.current);
    },
    [],
  );

  useEffect(() => {
    const isCurrent = latest.take("plan");
    call("get_diagnostic_plan", args).then(
      (answer) => {
        if (isCurrent()) setPlan(answer);
      },
      () => {
        // No plan: the progress line then names no checks.
        if (isCurrent()) setPlan(null);
      },
    );
  }, [args, latest]);

  const runChecks = useCallback(async () => {
    if (rerunTimer.current) {
      clearTimeout(rerunTimer.current);
      rerunTimer.current = null;
    }
    if (runningRef.current) {
      rerunPending.current = true;
      return;
    }
    rerunPending.current = false;
    runningRef.current = true;
    const isCurrent = latest.take("run");
    // A run's own plan request supersedes any plan request still out.
    latest.expire("plan");
    const current = argsRef.current;
    setRunning(true);
    setReport(null);
    const planned = call("get_diagnostic_plan", current).then(
      (p) => p,
      // A failed plan counts as no plan; the run goes on.
      () => null,
    );
    try {
      const [newPlan, newReport] = await Promise.all([planned, call("run_diagnostics", current)]);
      if (!isCurrent()) return;
      setPlan(newPlan);
      setReport(newReport);
    } catch {
      if (isCurrent()) showToast("Failed to run diagnostics", "error");
    } finally {
      if (isCurrent()) {
        runningRef.current = false;
        setRunning(false);
      }
    }
    // The run that was going when a fix asked for a new one began before the fix acted.
    if (rerunPending.current && latest.mounted()) void runChecksRef.current();
  }, [latest, showToast]);
  const runChecksRef = useRef(runChecks);
  runChecksRef.current = runChecks;

  const recordAttempt = useCallback((attempt: RemediationAttempt) => {
    attemptsRef.current = [...attemptsRef.current, attempt];
    setAttempts(attemptsRef.current);
  }, []);

  const onFixApplied = useCallback(() => {
    if (!latest.mounted()) return;
    showToast("Fix applied. Running diagnostics again...", "success");
    if (rerunTimer.current) clearTimeout(rerunTimer.current);
    rerunTimer.current = setTimeout(() => {
      rerunTimer.current = null;
      if (latest.mounted()) void runChecks();
    }, RERUN_AFTER_FIX_MS);
  }, [latest, runChecks, showToast]);

  // The fix runs here, where the opening's state lives, so its answer is recorded and shown
  // whatever became of its row meanwhile. After the drawer closed its outcome is still shown: the
  // fix acted on the machine all the same; the attempts and the rerun went with the opening.
  const runFix = useCallback(
    async (remediation: Remediation, { onExecuted, onComplete }: FixCallbacks) => {
      const commandId = remediation.command_id;
      if (!commandId || fixing.current) return;
      fixing.current = true;
      setRunningFix(commandId);
      try {
        const outcome = await call("execute_remediation", { commandId });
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
        showToast("Remediation failed", "error");
      } finally {
        fixing.current = false;
        if (latest.mounted()) setRunningFix(null);
      }
    },
    [latest, showToast],
  );

  const fixRunner = useMemo<FixRunner>(
    () => ({ running: runningFix, run: (remediation, callbacks) => void runFix(remediation, callbacks) }),
    [runningFix, runFix],
  );

  function bundleArgs() {
    return { configPath: argsRef.current.configPath, lastError: argsRef.current.lastError, remediationAttempts: attemptsRef.current };
  }

  async function copySummary() {
    setCopying(true);
    try {
      let bundle: SupportBundle;
      try {
        bundle = await call("generate_support_bundle", bundleArgs());
      } catch {
        if (latest.mounted()) showToast("Failed to generate support bundle", "error");
        return;
      }
      try {
        await copyText(bundle.content);
        if (latest.mounted()) showToast("Support summary copied to clipboard", "success");
      } catch (e) {
        if (latest.mounted()) showToast(errorText(e), "error");
      }
    } finally {
      if (latest.mounted()) setCopying(false);
    }
  }

  async function saveBundle() {
    setSaving(true);
    try {
      const bundle = await call("generate_support_bundle", bundleArgs());
      const chosen = (await saveDialog({
        defaultPath: bundle.json_filename,
        filters: [{ name: "JSON", extensions: ["json"] }],
      })) as string | string[] | null;
      const path = Array.isArray(chosen) ? chosen[0] : chosen;
      if (!path) return;
      await call("save_support_bundle", { path, content: bundle.json_content });
      if (latest.mounted()) showToast("Diagnostic bundle saved", "success");
    } catch {
      if (latest.mounted()) showToast("Failed to save support bundle", "error");
    } finally {
      if (latest.mounted()) setSaving(false);
    }
  }

  const plannedChecks = plan?.checks ?? [];
  return (
    <FixRunnerContext.Provider value={fixRunner}>
      <div className="flex h-full min-h-0 flex-col">
        <div className="flex flex-wrap items-center justify-between gap-2 px-6 pt-6 pb-4">
          <h3 className="font-semibold">Connection Troubleshooter</h3>
          <div className="flex flex-wrap gap-2">
            <Button variant="outline" size="sm" disabled={running} onClick={() => void runChecks()}>
              {running ? <LoaderCircle aria-hidden="true" className="size-4 animate-spin" /> : <RefreshCw aria-hidden="true" className="size-4" />}
              {report ? "Run Again" : "Run Check"}
            </Button>
            {report && (
              <Button variant="outline" size="sm" disabled={copying} onClick={() => void copySummary()}>
                {copying ? <LoaderCircle aria-hidden="true" className="size-4 animate-spin" /> : <Clipboard aria-hidden="true" className="size-4" />}
                Copy Summary
              </Button>
            )}
            {report && (
              <Button variant="outline" size="sm" disabled={saving} onClick={() => void saveBundle()}>
                {saving ? <LoaderCircle aria-hidden="true" className="size-4 animate-spin" /> : <FileBraces aria-hidden="true" className="size-4" />}
                Save Bundle
              </Button>
            )}
          </div>
        </div>
        <div data-testid="troubleshooter-body" className="min-h-0 flex-1 space-y-4 overflow-y-auto px-6 pb-6">
          {!report && error && (
            <div className="rounded-lg border border-destructive/20 bg-destructive/10 p-3 text-sm">
              <p className="font-medium text-destructive">Current symptom</p>
              <p className="break-words text-destructive/80">{error}</p>
            </div>
          )}
          {running && <DiagnosticsProgress isRunning={running} plannedChecks={plannedChecks} symptomSummary={error} />}
          {!running && !report && error && (
            <div className="flex flex-col items-center gap-3 py-4 text-center">
              <p className="text-sm">We can turn that failure into a ranked diagnosis.</p>
              <Button onClick={() => void runChecks()}>
                <Stethoscope aria-hidden="true" className="size-4" /> Run Diagnostics
              </Button>
            </div>
          )}
          {!running && !report && !error && (
            <div className="flex min-h-[200px] flex-col items-center justify-center gap-2 text-center text-muted-foreground">
              <Stethoscope aria-hidden="true" className="size-8 opacity-50" />
              <p className="text-sm">Run a diagnostic check to describe the symptom</p>
              <p className="text-xs">We will rank likely causes, show the next best step, and let you save a support bundle if needed.</p>
            </div>
          )}
          {report && !running && (
            <ReportView
              report={report}
              attempts={attempts}
              copying={copying}
              saving={saving}
              onCopySummary={() => void copySummary()}
              onSaveBundle={() => void saveBundle()}
              recordAttempt={recordAttempt}
              onFixApplied={onFixApplied}
            />
          )}
        </div>
      </div>
    </FixRunnerContext.Provider>
  );
}

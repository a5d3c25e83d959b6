// The diagnostics records as the application writes them (absent optional values are null).
export type CheckStatus = "passed" | "warning" | "failed" | "skipped" | "unknown";
export type Confidence = "inconclusive" | "possible" | "likely" | "confirmed";

export interface Evidence {
  label: string;
  value: string;
  is_sensitive: boolean;
}

export interface Remediation {
  action_type: string;
  label: string;
  description: string;
  auto_fixable: boolean;
  requires_elevation: boolean;
  command_id: string | null;
}

export interface CheckResult {
  code: string;
  name: string;
  status: CheckStatus;
  confidence: Confidence;
  message: string;
  detail: string | null;
  evidence: Evidence[];
  remediation: Remediation[];
}

export interface Hypothesis {
  check_code: string;
  title: string;
  confidence: string;
  why_it_fits: string;
  supporting_evidence: Evidence[];
  next_step: string;
  likely_fixes: string[];
  verification: string;
}

export interface DiagnosticReport {
  symptom_summary: string | null;
  checks: CheckResult[];
  hypotheses: Hypothesis[];
  summary: { total_checks: number; warnings: number; failed: number; verdict: string };
  platform: { os: string; os_version: string; arch: string };
  duration_ms: number;
}

export interface DiagnosticPlan {
  total_checks: number;
  checks: { code: string; name: string }[];
}

export interface RemediationOutcome {
  success: boolean;
  message: string;
}

export interface RemediationAttempt {
  command_id: string;
  label: string;
  success: boolean;
  message: string;
  attempted_at: string;
}

export interface SupportBundle {
  content: string;
  filename: string;
  json_content: string;
  json_filename: string;
  generated_at: string;
}

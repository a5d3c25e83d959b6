// Recorded by tests/app/registry/page_samples_test.cpp from the application's JSON writers; not
// edited by hand (VANTORY_WRITE_PAGE_SAMPLES=1 on that test records them anew).
import type { AnswerSample } from "../sample";

export default {
  "id": "3f2b6c1e-8d4a-4c3e-9a51-0c7d2e4f6a10",
  "timestamp": "2026-01-01T10:00:00.000+00:00",
  "symptom_summary": "Connection timed out",
  "checks": [
    {
      "code": "VT-NET-001",
      "category": "connectivity",
      "name": "Helper reachable",
      "status": "failed",
      "severity": "high",
      "confidence": "likely",
      "message": "The helper does not answer",
      "detail": "No reply on the helper's socket within 2 s",
      "evidence": [
        {
          "label": "socket",
          "value": "/var/run/vantory-vpn-helper.sock",
          "is_sensitive": false
        }
      ],
      "remediation": [
        {
          "action_type": "auto_fix",
          "label": "Restart the helper",
          "description": "Starts the helper service again",
          "auto_fixable": true,
          "requires_elevation": false,
          "command_id": "fix-restart-helper"
        }
      ],
      "duration_ms": 12,
      "platform": "linux"
    }
  ],
  "hypotheses": [
    {
      "check_code": "VT-NET-001",
      "title": "The helper is not running",
      "severity": "high",
      "confidence": "likely",
      "why_it_fits": "The helper's socket gives no answer",
      "supporting_evidence": [
        {
          "label": "socket",
          "value": "/var/run/vantory-vpn-helper.sock",
          "is_sensitive": false
        }
      ],
      "next_step": "Restart the helper",
      "likely_fixes": [
        "Restart the helper"
      ],
      "verification": "Connect again"
    }
  ],
  "summary": {
    "total_checks": 1,
    "passed": 0,
    "warnings": 0,
    "failed": 1,
    "skipped": 0,
    "verdict": "We found 1 issue that is likely preventing your connection.",
    "top_issue": "The helper does not answer"
  },
  "platform": {
    "os": "linux",
    "os_version": "12",
    "arch": "x86_64"
  },
  "duration_ms": 40
} satisfies AnswerSample<"run_diagnostics">;

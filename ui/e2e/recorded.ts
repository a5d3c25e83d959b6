// The diagnostics answers the fake bridge gives: JSON the real commands wrote, recorded by
// tests/app/diagnostics/fixture_record_test.cpp (offline, no helper running, a profile whose server
// cannot be looked up; volatile values as fixed placeholders).
import { readFileSync } from "node:fs";
import { join } from "node:path";

const recorded = (name: string) => JSON.parse(readFileSync(join(__dirname, "fixtures", "recorded", `${name}.json`), "utf8"));

export const PLAN = recorded("diagnostic-plan");
export const REPORT = recorded("diagnostic-report");
export const PASSED = recorded("diagnostic-report-passed");
export const BUNDLE = recorded("support-bundle");

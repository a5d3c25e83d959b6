import { createContext, useContext } from "react";

import type { Remediation, RemediationAttempt } from "../../lib/types";

// What a fix reports back to the opening of the drawer it was started in.
export interface FixCallbacks {
  onExecuted?: (attempt: RemediationAttempt) => void;
  onComplete?: () => void;
}

// The troubleshooter carries out the fixes, not their rows: a row goes away with its report (a new
// run, the drawer closing) while its fix still runs, and the fix's answer must still be recorded
// and shown. Only one fix runs at a time across the whole report.
export interface FixRunner {
  // The `command_id` of the fix that runs now, if any.
  running: string | null;
  run: (remediation: Remediation, callbacks: FixCallbacks) => void;
}

export const FixRunnerContext = createContext<FixRunner>({ running: null, run: () => undefined });

export function useFixRunner(): FixRunner {
  return useContext(FixRunnerContext);
}

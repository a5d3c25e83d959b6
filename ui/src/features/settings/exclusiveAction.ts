// The drawer's privileged actions (installing OpenVPN, installing or starting the helper) each ask
// for the user's password and change the system: only one of them may run at a time.
import { useCallback, useRef, useState } from "react";

export type PrivilegedAction = "install-openvpn" | "install-helper" | "start-helper";

export function useExclusiveAction() {
  const running = useRef<PrivilegedAction | null>(null);
  const [active, setActive] = useState<PrivilegedAction | null>(null);

  const run = useCallback(async (key: PrivilegedAction, action: () => Promise<void>) => {
    // The ref, not the state: two presses within one render must not both start.
    if (running.current !== null) return;
    running.current = key;
    setActive(key);
    try {
      await action();
    } finally {
      running.current = null;
      setActive(null);
    }
  }, []);

  return { active, run };
}

export function wait(ms: number): Promise<void> {
  return new Promise((resolve) => setTimeout(resolve, ms));
}

// The connection status poll: every 2 s while active, the first tick 2 s after it starts,
// restarted whenever `restartOn` changes. Ticks never overlap: one that comes due while the
// previous is still waiting is skipped, so an older answer can never overwrite a newer one. An
// answer that arrives after the session changed (sign-out) is dropped.
import { useEffect, useRef } from "react";

import { commands } from "../lib/commands";
import type { Ticket } from "../lib/latestOnly";
import type { VpnStatus } from "../lib/types";

export function useStatusPoll(
  active: boolean,
  restartOn: unknown,
  beginWork: () => Ticket,
  onPolled: (status: VpnStatus, previous: string | null) => Promise<void>,
  everyMs: number,
) {
  const inFlight = useRef(false);
  // The state seen by the previous successful poll; survives sign-out.
  const previousState = useRef<string | null>(null);
  const handler = useRef(onPolled);
  handler.current = onPolled;

  useEffect(() => {
    if (!active) return;
    const isCurrent = beginWork();
    const tick = async () => {
      if (inFlight.current) return;
      inFlight.current = true;
      try {
        let status: VpnStatus;
        try {
          status = await commands.getVpnStatus();
        } catch {
          return; // nothing changes; the next tick tries again
        }
        if (!isCurrent() || !status || typeof status !== "object") return;
        const previous = previousState.current;
        previousState.current = status.state;
        await handler.current(status, previous);
      } finally {
        inFlight.current = false;
      }
    };
    const timer = setInterval(() => void tick(), everyMs);
    return () => clearInterval(timer);
  }, [active, restartOn, beginWork, everyMs]);
}

// The periodic account refresh: at once whenever somebody signs in, then every minute, until
// sign-out.
import { useEffect, useRef } from "react";

export function useAccountRefresh(signedIn: boolean, refresh: (withLoading: boolean) => Promise<void>, everyMs: number) {
  const latest = useRef(refresh);
  latest.current = refresh;
  useEffect(() => {
    if (!signedIn) return;
    void latest.current(false);
    const timer = setInterval(() => void latest.current(false), everyMs);
    return () => clearInterval(timer);
  }, [signedIn, everyMs]);
}

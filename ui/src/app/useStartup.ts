// The start-up sequence, once when the page root first mounts: the account check; when somebody
// is signed in, the environment check and then, whatever its outcome, a visible account refresh.
// The map may load once the sequence has ended and its result has been drawn.
import { useEffect, useRef, useState } from "react";

import type { AuthCheck } from "./useSession";

export interface StartupSteps {
  checkAuth: () => Promise<AuthCheck>;
  checkEnvironment: () => Promise<boolean>;
  refreshAccountData: (withLoading?: boolean) => Promise<void>;
  setLoadingServers: (loading: boolean) => void;
}

export function useStartup({ checkAuth, checkEnvironment, refreshAccountData, setLoadingServers }: StartupSteps): boolean {
  const [mapMayLoad, setMapMayLoad] = useState(false);
  const ran = useRef(false);

  useEffect(() => {
    if (ran.current) return;
    ran.current = true;
    void (async () => {
      try {
        setLoadingServers(true);
        const auth = await checkAuth();
        if (!auth.signedIn) {
          setLoadingServers(false);
          return;
        }
        await checkEnvironment();
        await refreshAccountData(true);
      } finally {
        // After the next frame has been drawn.
        requestAnimationFrame(() => setTimeout(() => setMapMayLoad(true), 0));
      }
    })();
    // eslint-disable-next-line react-hooks/exhaustive-deps -- once, at mount, with the steps of that render
  }, []);

  return mapMayLoad;
}

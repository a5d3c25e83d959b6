// The start-up sequence, once when the page root first mounts: the account check; when somebody
// is signed in, the environment check and then, whatever its outcome, a visible account refresh.
// The map may load once the sequence has ended, its result has been drawn and the loading
// overlay, if it is closing, has faded out.
import { useEffect, useRef, useState } from "react";

import type { AuthCheck } from "./useSession";

export interface StartupSteps {
  checkAuth: () => Promise<AuthCheck>;
  checkEnvironment: () => Promise<boolean>;
  refreshAccountData: (withLoading?: boolean) => Promise<void>;
  setLoadingServers: (loading: boolean) => void;
}

export function useStartup(
  { checkAuth, checkEnvironment, refreshAccountData, setLoadingServers }: StartupSteps,
  overlayLeaving: boolean,
): boolean {
  const [startupEnded, setStartupEnded] = useState(false);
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
        setStartupEnded(true);
      }
    })();
    // eslint-disable-next-line react-hooks/exhaustive-deps -- once, at mount, with the steps of that render
  }, []);

  // Runs after the render that shows the start-up's result (the flag changes together with the
  // last state the sequence sets), then waits for the next frame: the map's set-up (a WebGL
  // context, the renderer's script) holds the page's thread long enough to delay the frame that
  // would show the list if it began before that frame was drawn. It holds the end of the loading
  // overlay's fade-out as well, and the list is only seen once the overlay has gone, so while the
  // overlay is leaving the map waits for it.
  useEffect(() => {
    if (!startupEnded || overlayLeaving || mapMayLoad) return;
    let timer: ReturnType<typeof setTimeout> | undefined;
    const frame = requestAnimationFrame(() => {
      timer = setTimeout(() => setMapMayLoad(true), 0);
    });
    return () => {
      cancelAnimationFrame(frame);
      if (timer !== undefined) clearTimeout(timer);
    };
  }, [startupEnded, overlayLeaving, mapMayLoad]);

  return mapMayLoad;
}

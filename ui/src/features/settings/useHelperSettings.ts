// The helper's state and version in the settings drawer, with its install and start actions.
import { useCallback, useRef, useState } from "react";

import { call } from "../../lib/contract";
import { errorText } from "../../lib/errors";
import type { HelperVersionInfo } from "../../lib/types";
import type { useExclusiveAction } from "./exclusiveAction";

export function useHelperSettings(exclusive: ReturnType<typeof useExclusiveAction>) {
  const [running, setRunning] = useState(false);
  const [info, setInfo] = useState<HelperVersionInfo | null>(null);
  // A full refresh outranks every check asked before it; a periodic check only applies when no
  // newer refresh or check has been asked meanwhile.
  const generation = useRef(0);

  const refreshHelper = useCallback(async () => {
    const mine = ++generation.current;
    const isCurrent = () => generation.current === mine;
    try {
      const up = (await call("check_helper_status")) === true;
      if (!isCurrent()) return;
      setRunning(up);
      if (!up) {
        setInfo(null);
        return;
      }
      try {
        const answer = await call("get_helper_version");
        if (isCurrent()) setInfo(answer);
      } catch {
        if (isCurrent()) setInfo(null);
      }
    } catch {
      if (!isCurrent()) return;
      setRunning(false);
      setInfo(null);
    }
  }, []);

  const recheck = useCallback(async () => {
    const mine = ++generation.current;
    let up = false;
    try {
      up = (await call("check_helper_status")) === true;
    } catch {
      up = false;
    }
    if (generation.current !== mine) return;
    setRunning(up);
    if (!up) setInfo(null);
  }, []);

  const runAndRefresh = useCallback(
    (key: "install-helper" | "start-helper", command: "install_helper" | "start_helper") =>
      exclusive.run(key, async () => {
        try {
          const text = await call(command);
          window.alert(typeof text === "string" ? text : String(text));
          await refreshHelper();
        } catch (error) {
          window.alert(errorText(error));
        }
      }),
    [exclusive, refreshHelper],
  );

  const installHelper = useCallback(() => runAndRefresh("install-helper", "install_helper"), [runAndRefresh]);
  const startHelper = useCallback(() => runAndRefresh("start-helper", "start_helper"), [runAndRefresh]);

  return {
    running,
    info,
    installing: exclusive.active === "install-helper",
    starting: exclusive.active === "start-helper",
    refreshHelper,
    recheck,
    installHelper,
    startHelper,
  };
}

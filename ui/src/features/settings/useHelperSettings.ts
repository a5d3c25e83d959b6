// The helper's state and version in the settings drawer, with its install and start actions.
import { useCallback, useState } from "react";

import { call } from "../../lib/contract";
import { errorText } from "../../lib/errors";
import { useLatestOnly } from "../../lib/latestOnly";
import type { HelperVersionInfo } from "../../lib/types";
import type { useExclusiveAction } from "./exclusiveAction";

export function useHelperSettings(exclusive: ReturnType<typeof useExclusiveAction>) {
  const [running, setRunning] = useState(false);
  const [info, setInfo] = useState<HelperVersionInfo | null>(null);
  // A full refresh and a periodic check are one kind: each outranks every one asked before it.
  const latest = useLatestOnly();

  const refreshHelper = useCallback(async () => {
    const isCurrent = latest.take("helper");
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
        // No version: the About list falls back to the environment check's.
        if (isCurrent()) setInfo(null);
      }
    } catch {
      // A helper that cannot be asked counts as stopped.
      if (!isCurrent()) return;
      setRunning(false);
      setInfo(null);
    }
  }, [latest]);

  const recheck = useCallback(async () => {
    const isCurrent = latest.take("helper");
    let up = false;
    try {
      up = (await call("check_helper_status")) === true;
    } catch {
      // A helper that cannot be asked counts as stopped.
      up = false;
    }
    if (!isCurrent()) return;
    setRunning(up);
    if (!up) setInfo(null);
  }, [latest]);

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

// The environment check (the helper installed, started or upgraded as needed): the loading
// overlay stays open until one has succeeded. A failed check's sentence stays on the overlay
// (the message box and the notice pass), so the page never shows a failure as progress.
import { useCallback, useState } from "react";

import { useToast } from "../components/toast/ToastHost";
import { commands } from "../lib/commands";
import { errorText } from "../lib/errors";

export function useEnvironmentCheck() {
  const { showToast } = useToast();
  const [environmentReady, setEnvironmentReady] = useState(false);
  const [envHelperVersion, setEnvHelperVersion] = useState<string | null>(null);
  const [environmentFailure, setEnvironmentFailure] = useState<string | null>(null);

  // Resolves to whether the check succeeded. A failure is shown in a blocking box, then as a
  // notice; nothing retries it.
  const checkEnvironment = useCallback(async (): Promise<boolean> => {
    setEnvironmentReady(false);
    setEnvironmentFailure(null);
    try {
      const result = await commands.checkEnvironment();
      setEnvironmentReady(true);
      setEnvHelperVersion(result?.helper_version ?? null);
      return true;
    } catch (error) {
      setEnvHelperVersion(null);
      const text = errorText(error);
      window.alert(text);
      showToast(text, "error");
      setEnvironmentFailure(text);
      return false;
    }
  }, [showToast]);

  return { environmentReady, envHelperVersion, environmentFailure, checkEnvironment };
}

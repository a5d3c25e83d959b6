// The page's common error path: a recognised refusal gets the page's own wording (a notice, or
// the deprecation banner for a deprecated interface); anything else is left to the caller's own
// notice.
import { useCallback, useState } from "react";

import { useToast } from "../components/toast/ToastHost";
import { classifyCommandError, describeCommandError } from "../lib/errors";

export function useCommandErrors() {
  const { showToast } = useToast();
  const [deprecationNoticeShown, setDeprecationNoticeShown] = useState(false);

  // Whether the error was one of the recognised refusals (and so has been shown).
  const handleCommandError = useCallback(
    (error: unknown): boolean => {
      const classified = classifyCommandError(error);
      if (!classified) return false;
      if (classified.kind === "ApiDeprecated") {
        setDeprecationNoticeShown(true);
        return true;
      }
      showToast(describeCommandError(classified.kind), classified.kind === "VersionTooOld" ? "warning" : "error");
      return true;
    },
    [showToast],
  );

  const dismissDeprecation = useCallback(() => setDeprecationNoticeShown(false), []);

  return { deprecationNoticeShown, dismissDeprecation, handleCommandError };
}

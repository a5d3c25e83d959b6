// The page's common error path: an answer that nobody is signed in (any more) signs the page out;
// a recognised refusal gets the page's own wording (a notice, or the deprecation banner for a
// deprecated interface); anything else is left to the caller's own notice.
import { useCallback, useRef, useState } from "react";

import { useToast } from "../components/toast/ToastHost";
import { classifyCommandError, describeCommandError, isNotSignedIn } from "../lib/errors";

// onSignInLost: what the page does when the service no longer accepts the session.
export function useCommandErrors(onSignInLost: () => void) {
  const { showToast } = useToast();
  const [deprecationNoticeShown, setDeprecationNoticeShown] = useState(false);
  const signInLost = useRef(onSignInLost);
  signInLost.current = onSignInLost;

  // Whether the error says that nobody is signed in; the page has then signed out. The sign-in
  // dialog says it all: no notice goes with it.
  const handleNotSignedIn = useCallback((error: unknown): boolean => {
    if (!isNotSignedIn(error)) return false;
    signInLost.current();
    return true;
  }, []);

  // Whether the error was one of the recognised refusals (and so has been shown).
  const handleCommandError = useCallback(
    (error: unknown): boolean => {
      if (handleNotSignedIn(error)) return true;
      const classified = classifyCommandError(error);
      if (!classified) return false;
      if (classified.kind === "ApiDeprecated") {
        setDeprecationNoticeShown(true);
        return true;
      }
      showToast(describeCommandError(classified.kind), classified.kind === "VersionTooOld" ? "warning" : "error");
      return true;
    },
    [handleNotSignedIn, showToast],
  );

  const dismissDeprecation = useCallback(() => setDeprecationNoticeShown(false), []);

  return { deprecationNoticeShown, dismissDeprecation, handleCommandError, handleNotSignedIn };
}

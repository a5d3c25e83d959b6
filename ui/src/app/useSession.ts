// Who is signed in: the account check, sign-in and sign-out, and the session every piece of
// account work belongs to. A sign-out ends the session, so work begun before it writes nothing.
import { useCallback, useRef, useState } from "react";

import { useToast } from "../components/toast/ToastHost";
import type { BlockedNotice } from "../features/loading/LoadingOverlay";
import { commands } from "../lib/commands";
import {
  ACCOUNT_NEEDS_NEWER_VERSION,
  classifyCommandError,
  describeCommandError,
  errorText,
  isNotSignedIn,
  type ClassifiedError,
} from "../lib/errors";
import { useLatestOnly, type Ticket } from "../lib/latestOnly";
import type { AccountRecord } from "../lib/types";

export interface AuthCheck {
  signedIn: boolean;
  // Why the check found no account to go on with, when that was not simply nobody being signed
  // in: the page's wording of a refusal, or the failure's own sentence (a service that did not
  // answer, say). The sign-in dialog shows it after a sign-in.
  refusal: string | null;
}

// The wording that stays on the overlay (and in the sign-in dialog) for a refused account check.
function blockedText(classified: ClassifiedError): string {
  return classified.kind === "ApiDeprecated" ? ACCOUNT_NEEDS_NEWER_VERSION : describeCommandError(classified.kind);
}

function blockedNotice(classified: ClassifiedError): BlockedNotice {
  return {
    message: blockedText(classified),
    type: classified.kind === "VersionTooOld" || classified.kind === "ApiDeprecated" ? "warning" : "error",
  };
}

export function useSession(handleCommandError: (error: unknown) => boolean, checkEnvironment: () => Promise<boolean>) {
  const { showToast } = useToast();
  const [currentUser, setCurrentUser] = useState<AccountRecord | null>(null);
  const [signedIn, setSignedIn] = useState(false);
  const [signInOpen, setSignInOpen] = useState(false);
  // A refusal that keeps the page behind the overlay, shown there as well as in its notice.
  const [blocked, setBlocked] = useState<BlockedNotice | null>(null);

  const tickets = useLatestOnly();
  const session = useRef<Ticket | null>(null);
  // Somebody is signed in, as of the last answer: answers that arrive together see each other's
  // effect at once, where the rendered state would lag behind.
  const inForce = useRef(false);
  // The current session's ticket: work holds it from its start and writes only while it is current.
  const beginWork = useCallback((): Ticket => (session.current ??= tickets.take("session")), [tickets]);

  const checkAuth = useCallback(async (): Promise<AuthCheck> => {
    const isCurrent = beginWork();
    try {
      const user = await commands.authGetSelf();
      if (!isCurrent()) return { signedIn: false, refusal: null };
      inForce.current = true;
      setCurrentUser(user);
      setSignInOpen(false);
      setSignedIn(true);
      setBlocked(null);
      return { signedIn: true, refusal: null };
    } catch (error) {
      const classified = classifyCommandError(error);
      if (classified) {
        // The service refused the account itself, a deprecated version included: there is no
        // account to go on with, so the page stops behind the overlay, which keeps saying why
        // and what to do (the deprecation banner may long have been dismissed).
        handleCommandError(error);
        setBlocked(blockedNotice(classified));
        return { signedIn: false, refusal: blockedText(classified) };
      }
      // No account to go on with: the tray forgets its pick (should that fail, the page shows
      // nothing) and the sign-in dialog opens. A failure other than nobody being signed in (the
      // service unavailable, say) is said as well: signing in again may not help, and without
      // a word it would look like a sign-out.
      inForce.current = false;
      commands.trayClearSelection().catch(() => {});
      setCurrentUser(null);
      setSignInOpen(true);
      setSignedIn(false);
      const text = errorText(error);
      if (isNotSignedIn(error) || !text) return { signedIn: false, refusal: null };
      showToast(text, "error");
      return { signedIn: false, refusal: text };
    }
  }, [beginWork, handleCommandError, showToast]);

  // Resolves once the account check has answered, to the refusal the sign-in dialog should show
  // (none when the sign-in went through); the environment check goes on by itself.
  const onLoginSuccess = useCallback(async (): Promise<string | null> => {
    const auth = await checkAuth();
    if (auth.signedIn) void checkEnvironment();
    return auth.refusal;
  }, [checkAuth, checkEnvironment]);

  // The session's own part of a sign-out; the tunnel is not touched.
  const endSession = useCallback(() => {
    inForce.current = false;
    session.current = tickets.take("session");
    // The tray forgets its pick; should it fail, the page shows nothing.
    commands.trayClearSelection().catch(() => {});
    setSignedIn(false);
    setCurrentUser(null);
    setSignInOpen(true);
  }, [tickets]);

  const sessionInForce = useCallback(() => inForce.current, []);

  return { currentUser, setCurrentUser, signedIn, signInOpen, blocked, beginWork, checkAuth, onLoginSuccess, endSession, sessionInForce };
}

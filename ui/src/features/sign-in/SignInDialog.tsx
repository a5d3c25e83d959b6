// Shown while nobody is signed in: starts the browser sign-in, shows the sign-in address so the
// user can copy it, and reports a failed or timed-out sign-in. It cannot be dismissed.
import { Check, Copy, ExternalLink, Globe, Loader2, XCircle } from "lucide-react";
import { useEffect, useRef, useState } from "react";

import appIcon from "../../assets/128x128.png";
import { authLoginBrowser, subscribe } from "../../lib/commands";
import { copyText } from "../../lib/copyText";
import { errorText } from "../../lib/errors";
import { cn } from "../../lib/cn";
import { useToast } from "../../components/toast/ToastHost";
import { Alert, AlertDescription } from "../../components/ui/alert";
import { Button } from "../../components/ui/button";
import { Dialog, DialogContent, DialogDescription, DialogHeader, DialogTitle } from "../../components/ui/dialog";

export const COPIED_MS = 1600;
export const TIMED_OUT_TEXT = "Login timed out. The app did not receive a response from the browser. Please try again.";

const keep = (e: Event) => e.preventDefault();

// onLoginSuccess may resolve to a refusal of the account (the page's own wording of a banned
// account, say), which the dialog then shows as its error.
export function SignInDialog({
  open,
  onLoginSuccess,
}: {
  open: boolean;
  onLoginSuccess: () => void | Promise<string | null | void>;
}) {
  const { showToast } = useToast();
  const [busy, setBusy] = useState(false);
  const [waitingForBrowser, setWaitingForBrowser] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [loginUrl, setLoginUrl] = useState<string | null>(null);
  const [copied, setCopied] = useState(false);
  const copyTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const successRef = useRef(onLoginSuccess);
  successRef.current = onLoginSuccess;

  useEffect(() => {
    const sub = subscribe<string>("auth-login-url", (url) => {
      setLoginUrl(String(url));
      setCopied(false);
    });
    return () => {
      sub.stop();
      if (copyTimer.current) clearTimeout(copyTimer.current);
    };
  }, []);

  useEffect(() => {
    if (open) return;
    setLoginUrl(null);
    setCopied(false);
    setWaitingForBrowser(false);
    setBusy(false);
    setError(null);
  }, [open]);

  const signIn = async () => {
    setBusy(true);
    setWaitingForBrowser(true);
    setError(null);
    setLoginUrl(null);
    setCopied(false);
    try {
      await authLoginBrowser();
      const refusal = await successRef.current();
      if (refusal) setError(refusal);
    } catch (failure) {
      const text = errorText(failure) || "Browser login failed";
      setError(text.includes("timeout") || text.includes("No response") ? TIMED_OUT_TEXT : text);
    } finally {
      setBusy(false);
      setWaitingForBrowser(false);
    }
  };

  const copyLink = async () => {
    if (!loginUrl) return;
    try {
      await copyText(loginUrl);
      setCopied(true);
      showToast("Login link copied to clipboard", "success");
      if (copyTimer.current) clearTimeout(copyTimer.current);
      copyTimer.current = setTimeout(() => setCopied(false), COPIED_MS);
    } catch {
      showToast("Failed to copy login link", "error");
    }
  };

  return (
    <Dialog open={open}>
      <DialogContent
        hideClose
        onEscapeKeyDown={keep}
        onPointerDownOutside={keep}
        onInteractOutside={keep}
        data-testid="sign-in-dialog"
        className="gap-0 overflow-hidden rounded-2xl border-border/60 bg-card p-0 shadow-2xl sm:max-w-md sm:rounded-2xl"
      >
        <div aria-hidden="true" className="pointer-events-none absolute -top-16 left-1/2 h-40 w-64 -translate-x-1/2 rounded-full bg-primary/25 blur-3xl" />
        <DialogHeader className="relative items-center border-b border-border px-6 pb-5 pt-8 text-center sm:text-center">
          <div className="relative mb-3">
            <div aria-hidden="true" className="absolute inset-0 rounded-2xl bg-gradient-to-br from-primary/60 to-primary/10 blur-lg" />
            <img src={appIcon} alt="" className="relative size-20 rounded-2xl shadow-lg ring-1 ring-white/10" />
          </div>
          <DialogTitle className="text-xl font-semibold">Sign in to Vantory VPN</DialogTitle>
          <DialogDescription>
            Continue with your Brackmoor account. We’ll open your browser so you can finish sign-in securely.
          </DialogDescription>
        </DialogHeader>
        <div className="relative flex flex-col gap-4 p-6">
          {error && (
            <Alert variant="destructive" className="border-destructive/40">
              <XCircle aria-hidden="true" />
              <AlertDescription>{error}</AlertDescription>
            </Alert>
          )}
          <Button className="h-11 w-full" disabled={busy} onClick={signIn}>
            {busy ? (
              <>
                <Loader2 aria-hidden="true" className="animate-spin" />
                Waiting for browser…
              </>
            ) : (
              <>
                <Globe aria-hidden="true" />
                Log in with browser
              </>
            )}
          </Button>
          {waitingForBrowser && (
            <div className="rounded-xl border border-primary/20 bg-primary/[0.06] p-4">
              <div className="flex items-start gap-3">
                <div className="flex size-8 shrink-0 items-center justify-center rounded-md bg-primary/15 text-primary">
                  <ExternalLink aria-hidden="true" className="size-4" />
                </div>
                <div>
                  <p className="text-sm font-medium">Finish in your browser</p>
                  <p className="text-xs text-muted-foreground">
                    Complete Brackmoor sign-in in the tab we opened. This window will update when you’re done.
                  </p>
                </div>
              </div>
              <div className="my-3 h-px bg-border" />
              {loginUrl ? (
                <div className="flex flex-col gap-2">
                  <p className="text-xs text-foreground/80">
                    If nothing opened or the page didn’t redirect, copy this link and paste it into your browser:
                  </p>
                  <div data-testid="login-url" className="break-all rounded-md border border-border bg-background/60 p-2 font-mono text-[11px]">
                    {loginUrl}
                  </div>
                  <Button
                    variant="outline"
                    size="sm"
                    onClick={copyLink}
                    className={cn("h-9 w-full", copied && "bg-primary/15 text-primary")}
                  >
                    {copied ? (
                      <>
                        <Check aria-hidden="true" />
                        Copied
                      </>
                    ) : (
                      <>
                        <Copy aria-hidden="true" />
                        Copy login link
                      </>
                    )}
                  </Button>
                </div>
              ) : (
                <p className="flex items-center gap-2 text-xs text-muted-foreground">
                  <Loader2 aria-hidden="true" className="size-3 animate-spin" />
                  Preparing your secure login link…
                </p>
              )}
            </div>
          )}
        </div>
      </DialogContent>
    </Dialog>
  );
}

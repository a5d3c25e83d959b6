// The OpenVPN setup guide: how to install the OpenVPN command-line program on each system. It runs
// nothing itself; the user checks again from Settings.
import { AlertTriangle, Copy } from "lucide-react";
import { useCallback, useEffect, useRef, useState } from "react";

import { Alert, AlertDescription } from "../../components/ui/alert";
import { Button } from "../../components/ui/button";
import { Dialog, DialogContent, DialogTitle } from "../../components/ui/dialog";
import { copyText } from "../../lib/copyText";
import { ExternalLink } from "./ExternalLink";

export const BREW_INSTALL = "brew install openvpn";
// Homebrew's own page with its installer: the guide does not hand out a command that pipes a
// downloaded script into a shell.
export const HOMEBREW_SITE = "https://brew.sh/";
export const OPENVPN_DOWNLOADS = "https://openvpn.net/community-downloads/";
export const COPIED_MS = 2000;

export interface OpenVpnSetupGuideProps {
  open: boolean;
  onClose: () => void;
}

type Copied = "install" | "homebrew" | null;

const LINUX: Array<[string, string]> = [
  ["Ubuntu/Debian:", "sudo apt install openvpn"],
  ["Fedora:", "sudo dnf install openvpn"],
  ["Arch:", "sudo pacman -S openvpn"],
];

export function OpenVpnSetupGuide({ open, onClose }: OpenVpnSetupGuideProps) {
  const [copied, setCopied] = useState<Copied>(null);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  useEffect(() => () => {
    if (timer.current) clearTimeout(timer.current);
  }, []);

  const copy = useCallback(async (key: Exclude<Copied, null>, text: string) => {
    try {
      await copyText(text);
    } catch {
      // A failed copy shows nothing: no confirmation.
      return;
    }
    setCopied(key);
    timer.current = setTimeout(() => setCopied(null), COPIED_MS);
  }, []);

  return (
    <Dialog open={open} onOpenChange={(next) => !next && onClose()}>
      <DialogContent className="max-h-[90vh] max-w-[32rem] gap-0 overflow-y-auto sm:max-w-[42rem]" aria-describedby={undefined}>
        <DialogTitle className="mb-4 text-lg font-semibold">⚙️ OpenVPN Setup Required</DialogTitle>
        <div className="space-y-6">
          <Alert>
            <AlertTriangle />
            <AlertDescription>
              <p className="font-medium">OpenVPN CLI not found.</p>
              <p className="text-sm">We detected you might have OpenVPN GUI installed, but we need the command-line version.</p>
            </AlertDescription>
          </Alert>

          <div className="space-y-2">
            <p className="font-semibold">📋 Installation Steps:</p>
            <ol className="list-inside list-decimal space-y-1 text-sm">
              <li>Open Terminal</li>
              <li>Run the command below</li>
              <li>Click &quot;Check Again&quot; in Settings when done</li>
            </ol>
          </div>

          <div className="space-y-2">
            <p className="text-sm text-muted-foreground">macOS (Homebrew):</p>
            <div className="flex items-center justify-between gap-2 rounded-md border border-border bg-muted px-3 py-2 text-sm">
              <code className="text-primary">{BREW_INSTALL}</code>
              <Button variant="outline" size="sm" aria-label="Copy brew install openvpn" onClick={() => void copy("install", BREW_INSTALL)}>
                <Copy className="size-4" />
              </Button>
            </div>
            {copied === "install" && <p className="text-xs text-green-500">✓ Copied to clipboard!</p>}
          </div>

          <div className="space-y-2 rounded-md border border-border bg-muted/50 p-4">
            <p className="text-sm font-semibold">💡 Don&apos;t have Homebrew?</p>
            <p className="text-sm text-muted-foreground">Homebrew is a package manager for macOS. Install it first:</p>
            <div className="flex items-center justify-between gap-2 rounded bg-background px-3 py-2 text-xs">
              <ExternalLink href={HOMEBREW_SITE} className="break-all text-primary hover:underline">
                {HOMEBREW_SITE}
              </ExternalLink>
              <Button variant="outline" size="sm" aria-label="Copy the Homebrew address" onClick={() => void copy("homebrew", HOMEBREW_SITE)}>
                <Copy className="size-4" />
              </Button>
            </div>
            {copied === "homebrew" && <p className="text-xs text-green-500">✓ Copied to clipboard!</p>}
          </div>

          <div className="space-y-3 rounded-md border border-border bg-muted/50 p-4">
            <p className="text-sm font-semibold">🐧 Linux</p>
            {LINUX.map(([label, command]) => (
              <div key={label} className="space-y-1">
                <p className="text-sm font-bold">{label}</p>
                <code className="block rounded bg-background px-3 py-2 text-xs">{command}</code>
              </div>
            ))}
          </div>

          <div className="space-y-2 rounded-md border border-border bg-muted/50 p-4">
            <p className="text-sm font-semibold">🪟 Windows</p>
            <p className="text-sm text-muted-foreground">Download OpenVPN from:</p>
            <ExternalLink href={OPENVPN_DOWNLOADS} className="text-sm text-primary hover:underline">
              {OPENVPN_DOWNLOADS}
            </ExternalLink>
          </div>
        </div>
      </DialogContent>
    </Dialog>
  );
}

// The OpenVPN configuration of the current connection, its inline secrets hidden until revealed.
import { Clipboard, Eye, EyeOff, FileText, LoaderCircle } from "lucide-react";
import { useState } from "react";

import { Button } from "../../components/ui/button";
import { useToast } from "../../components/toast/ToastHost";
import { copyText } from "../../lib/copyText";
import { hasSecrets, maskConfig } from "./configMask";

export function ConfigTab({ configContent, configFilename }: { configContent: string | null; configFilename: string | null }) {
  const { showToast } = useToast();
  const [copying, setCopying] = useState(false);
  const [revealed, setRevealed] = useState(false);
  const content = configContent ?? "";
  const secrets = content !== "" && hasSecrets(content);
  const shown = secrets && !revealed ? maskConfig(content) : content;

  async function copy() {
    if (!content) return;
    setCopying(true);
    try {
      await copyText(shown);
      showToast("Config copied to clipboard", "success");
    } catch {
      showToast("Failed to copy config", "error");
    } finally {
      setCopying(false);
    }
  }

  return (
    <div className="flex h-full min-h-0 flex-col gap-4 p-6">
      <div className="flex items-center justify-between gap-2">
        <div className="min-w-0">
          <h3 className="font-semibold">VPN Configuration</h3>
          {configFilename && <p className="break-all text-sm text-muted-foreground">File: {configFilename}</p>}
        </div>
        <div className="flex gap-2">
          {secrets && (
            <Button variant="outline" size="sm" aria-pressed={revealed} onClick={() => setRevealed((r) => !r)}>
              {revealed ? <EyeOff aria-hidden="true" className="size-4" /> : <Eye aria-hidden="true" className="size-4" />}
              {revealed ? "Hide keys" : "Reveal keys"}
            </Button>
          )}
          <Button variant="outline" size="sm" disabled={!content || copying} onClick={() => void copy()}>
            {copying ? <LoaderCircle aria-hidden="true" className="size-4 animate-spin" /> : <Clipboard aria-hidden="true" className="size-4" />} Copy
          </Button>
        </div>
      </div>
      <div
        data-testid="help-config-box"
        tabIndex={0}
        aria-label="VPN configuration text"
        className="min-h-0 flex-1 overflow-y-auto rounded-md border border-border bg-muted/50 p-3 font-mono text-xs leading-relaxed"
      >
        {content ? (
          <pre className="whitespace-pre-wrap break-all font-mono">{shown}</pre>
        ) : (
          <div className="flex min-h-[200px] flex-col items-center justify-center gap-2 text-center text-muted-foreground">
            <FileText aria-hidden="true" className="size-8 opacity-50" />
            <p>No VPN configuration loaded</p>
            <p className="text-[11px]">Connect to a VPN server to view its config</p>
          </div>
        )}
      </div>
    </div>
  );
}

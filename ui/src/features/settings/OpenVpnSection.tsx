// "OpenVPN Configuration": whether OpenVPN is found, installing it, and the program path.
import { BookOpen, Folder, Info, Loader2, RotateCw, Terminal, TrainFrontTunnel, X } from "lucide-react";

import { Alert, AlertDescription } from "../../components/ui/alert";
import { Button } from "../../components/ui/button";
import { Card, CardContent } from "../../components/ui/card";
import { Input } from "../../components/ui/input";
import { SimpleTooltip } from "../../components/ui/tooltip";
import { cn } from "../../lib/cn";
import { SettingsSection } from "./SettingsSection";
import type { useOpenVpnSettings } from "./useOpenVpnSettings";

interface Props {
  openvpn: ReturnType<typeof useOpenVpnSettings>;
  busy: boolean;
  onShowSetupHelper: () => void;
}

export function OpenVpnSection({ openvpn, busy, onShowSetupHelper }: Props) {
  const { status } = openvpn;
  if (status !== "INSTALLED" && status !== "UNINSTALLED") return null;
  const installed = status === "INSTALLED";
  return (
    <SettingsSection icon={TrainFrontTunnel} title="OpenVPN Configuration">
      <Card>
        <CardContent className="space-y-4 pt-6">
          <div className="flex items-center justify-between gap-3">
            <div>
              <p className="text-sm text-muted-foreground">OpenVPN Status</p>
              <p data-testid="openvpn-status" className={cn("font-medium", installed ? "text-green-500" : "text-red-500")}>
                {installed ? "✓ OpenVPN installed" : "✗ OpenVPN not found"}
              </p>
            </div>
            <Button variant="outline" size="sm" onClick={() => void openvpn.refreshOpenVpn()} disabled={openvpn.checking}>
              <RotateCw className={cn("size-4", openvpn.checking && "animate-spin")} />
              Check Now
            </Button>
          </div>

          {!installed && (
            <Alert>
              <Info />
              <AlertDescription className="space-y-2">
                <p className="font-medium">⚠️ OpenVPN CLI Not Found</p>
                <p>The OpenVPN command-line tool is required to connect to VPN servers.</p>
                <div className="flex flex-wrap gap-2 pt-1">
                  <Button size="sm" onClick={() => void openvpn.installOpenVpn()} disabled={openvpn.installing || busy}>
                    {openvpn.installing ? <Loader2 className="size-4 animate-spin" /> : <Terminal className="size-4" />}
                    Install OpenVPN
                  </Button>
                  <Button size="sm" variant="outline" onClick={onShowSetupHelper}>
                    <BookOpen className="size-4" />
                    View Guide
                  </Button>
                </div>
              </AlertDescription>
            </Alert>
          )}

          <div className="space-y-2 border-t border-border pt-4">
            <label htmlFor="openvpn-path" className="block text-sm text-muted-foreground">
              OpenVPN Binary Path
            </label>
            {openvpn.editing ? (
              <>
                <div className="flex gap-2">
                  <Input
                    id="openvpn-path"
                    ref={openvpn.inputRef}
                    value={openvpn.inputText}
                    onChange={(event) => openvpn.setInputText(event.target.value)}
                    placeholder="/usr/bin/openvpn"
                    className="font-mono text-xs"
                  />
                  <SimpleTooltip text="Browse…">
                    <Button variant="outline" size="icon" aria-label="Browse…" onClick={() => void openvpn.browse()}>
                      <Folder className="size-4" />
                    </Button>
                  </SimpleTooltip>
                </div>
                <div className="flex flex-wrap gap-2">
                  <Button size="sm" onClick={() => void openvpn.savePath()} disabled={openvpn.saving}>
                    {openvpn.saving && <Loader2 className="size-4 animate-spin" />}
                    Save
                  </Button>
                  <Button size="sm" variant="outline" onClick={() => void openvpn.resetPath()} disabled={openvpn.saving}>
                    <X className="size-4" />
                    Reset to auto-detect
                  </Button>
                  <Button size="sm" variant="ghost" onClick={openvpn.cancel} disabled={openvpn.saving}>
                    Cancel
                  </Button>
                </div>
              </>
            ) : (
              <div className="flex items-center gap-2">
                <code
                  data-testid="openvpn-path"
                  className="min-w-0 flex-1 truncate rounded-md bg-muted px-3 py-2 font-mono text-xs"
                >
                  {openvpn.currentPath ?? "Auto-detect"}
                </code>
                <Button size="sm" variant="outline" onClick={openvpn.change}>
                  Change
                </Button>
              </div>
            )}
          </div>
        </CardContent>
      </Card>
    </SettingsSection>
  );
}

// "About Vantory VPN": the application's and the helper's versions, and the helper's actions.
import { Bird, Loader2 } from "lucide-react";

import { Button } from "../../components/ui/button";
import { Card, CardContent } from "../../components/ui/card";
import { cn } from "../../lib/cn";
import { SettingsSection } from "./SettingsSection";
import type { useHelperSettings } from "./useHelperSettings";

interface Props {
  appVersion: string | null;
  helper: ReturnType<typeof useHelperSettings>;
  fallbackHelperVersion: string | null;
  busy: boolean;
}

export function AboutSection({ appVersion, helper, fallbackHelperVersion, busy }: Props) {
  const helperVersion = helper.info?.version || fallbackHelperVersion || "—";
  return (
    <SettingsSection icon={Bird} title="About Vantory VPN">
      <Card>
        <CardContent className="space-y-4 pt-6">
          <dl className="grid grid-cols-[auto_1fr] items-center gap-x-6 gap-y-2 text-sm">
            <dt className="text-muted-foreground">Vantory</dt>
            <dd data-testid="about-app-version">{appVersion ?? "—"}</dd>
            <dt className="text-muted-foreground">Helper</dt>
            <dd className="flex items-center gap-2">
              <span data-testid="about-helper-version">{helperVersion}</span>
              <span
                data-testid="helper-badge"
                className={cn(
                  "rounded-full px-2 py-0.5 text-xs font-medium",
                  helper.running ? "bg-primary/15 text-primary" : "bg-muted text-muted-foreground",
                )}
              >
                {helper.running ? "Running" : "Stopped"}
              </span>
            </dd>
          </dl>
          {!helper.running && (
            <div className="space-y-2">
              <Button className="w-full" onClick={() => void helper.installHelper()} disabled={helper.installing || busy}>
                {helper.installing && <Loader2 className="size-4 animate-spin" />}
                Install Helper
              </Button>
              <Button
                className="w-full"
                variant="outline"
                onClick={() => void helper.startHelper()}
                disabled={helper.starting || busy}
              >
                {helper.starting && <Loader2 className="size-4 animate-spin" />}
                Start Helper
              </Button>
            </div>
          )}
        </CardContent>
      </Card>
    </SettingsSection>
  );
}

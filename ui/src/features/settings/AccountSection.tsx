// "Account": who is signed in, and signing out.
import { CircleUser, Loader2, LogOut, User } from "lucide-react";
import { useEffect, useState } from "react";

import { Button } from "../../components/ui/button";
import { Card, CardContent } from "../../components/ui/card";
import { call } from "../../lib/contract";
import { useLatestOnly } from "../../lib/latestOnly";
import type { AccountRecord } from "../../lib/types";
import { avatarSource } from "./avatarSource";
import { SettingsSection } from "./SettingsSection";

interface Props {
  user: AccountRecord;
  signingOut: boolean;
  onSignOut: () => void;
}

export function AccountSection({ user, signingOut, onSignOut }: Props) {
  const [serviceBase, setServiceBase] = useState<string | null>(null);
  const [failed, setFailed] = useState<string | null>(null);
  const hasAvatar = typeof user.avatar === "string" && user.avatar.trim() !== "";
  const latest = useLatestOnly();

  useEffect(() => {
    if (!hasAvatar || serviceBase !== null) return;
    const isCurrent = latest.take("service-base");
    call("get_bkm_base_url")
      .then((base) => {
        if (isCurrent() && typeof base === "string") setServiceBase(base);
      })
      // Without the service's address no picture passes the check: the placeholder shows.
      .catch(() => {});
    return () => latest.expire("service-base");
  }, [hasAvatar, serviceBase, latest]);

  const source = avatarSource(user.avatar, serviceBase);
  const username = typeof user.username === "string" ? user.username : "";
  return (
    <SettingsSection icon={User} title="Account">
      <Card>
        <CardContent className="flex items-center gap-3 pt-6">
          {source && failed !== source ? (
            // No referrer: the service learns nothing about the page from the picture's request.
            <img
              src={source}
              alt={username}
              referrerPolicy="no-referrer"
              onError={() => setFailed(source)}
              className="size-10 shrink-0 rounded-full object-cover"
            />
          ) : (
            <CircleUser data-testid="avatar-placeholder" aria-hidden="true" className="size-10 shrink-0 text-muted-foreground" />
          )}
          <div className="min-w-0 flex-1">
            <p className="text-sm text-muted-foreground">Logged in as</p>
            <p className="truncate font-medium">{username}</p>
          </div>
          {/* Dark text: the light one on the destructive red is too faint to read. */}
          <Button variant="destructive" size="sm" className="text-background" onClick={onSignOut} disabled={signingOut}>
            {signingOut ? <Loader2 className="size-4 animate-spin" /> : <LogOut className="size-4" />}
            {signingOut ? "Logging out..." : "Log out"}
          </Button>
        </CardContent>
      </Card>
    </SettingsSection>
  );
}

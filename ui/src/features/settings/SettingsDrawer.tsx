// The "Settings" drawer: OpenVPN, the helper, the account, feedback and acknowledgments. Its state
// lives here, so it survives closing; each opening refreshes what it shows.
import { Settings } from "lucide-react";
import { useCallback, useEffect, useState } from "react";

import { Drawer, DrawerContent, DrawerDescription, DrawerHeader, DrawerTitle } from "../../components/ui/drawer";
import { getVersion } from "../../lib/bridge";
import { call } from "../../lib/contract";
import type { AccountRecord } from "../../lib/types";
import { AboutSection } from "./AboutSection";
import { AccountSection } from "./AccountSection";
import { AcknowledgmentsSection } from "./AcknowledgmentsSection";
import { useExclusiveAction } from "./exclusiveAction";
import { FeedbackSection } from "./FeedbackSection";
import { OpenVpnSection } from "./OpenVpnSection";
import { useFeedback } from "./useFeedback";
import { useHelperSettings } from "./useHelperSettings";
import { useOpenVpnSettings } from "./useOpenVpnSettings";

export const HELPER_RECHECK_MS = 5000;

export interface SettingsDrawerProps {
  open: boolean;
  onClose: () => void;
  onShowSetupHelper: () => void;
  currentUser: AccountRecord | null;
  onLogout: () => void;
  lastEnvCheckHelperVersion: string | null;
  // The control the drawer was opened from, focused again when it closes.
  returnFocusTo?: () => HTMLElement | null;
}

export function SettingsDrawer({
  open,
  onClose,
  onShowSetupHelper,
  currentUser,
  onLogout,
  lastEnvCheckHelperVersion,
  returnFocusTo,
}: SettingsDrawerProps) {
  const exclusive = useExclusiveAction();
  const openvpn = useOpenVpnSettings(exclusive);
  const helper = useHelperSettings(exclusive);
  const feedback = useFeedback();
  const [appVersion, setAppVersion] = useState<string | null>(null);
  const [signingOut, setSigningOut] = useState(false);
  const { refreshOpenVpn } = openvpn;
  const { refreshHelper, recheck } = helper;

  useEffect(() => {
    if (!open) return;
    void refreshOpenVpn();
    void refreshHelper();
    getVersion()
      .then((version) => setAppVersion(typeof version === "string" && version !== "" ? version : null))
      // Unknown version: no "Version" line, "—" in the About list.
      .catch(() => setAppVersion(null));
    const timer = setInterval(() => void recheck(), HELPER_RECHECK_MS);
    return () => clearInterval(timer);
  }, [open, refreshOpenVpn, refreshHelper, recheck]);

  const signOut = useCallback(async () => {
    setSigningOut(true);
    try {
      await call("auth_logout");
      onLogout();
      onClose();
    } catch {
      // A failed sign-out changes nothing: the user stays signed in.
    } finally {
      setSigningOut(false);
    }
  }, [onLogout, onClose]);

  const busy = exclusive.active !== null;
  return (
    <Drawer open={open} onOpenChange={(next) => !next && onClose()}>
      <DrawerContent returnFocusTo={returnFocusTo}>
        <DrawerHeader>
          <DrawerTitle className="flex items-center gap-2">
            <Settings aria-hidden="true" className="size-5" />
            Settings
          </DrawerTitle>
          <DrawerDescription>Manage OpenVPN configuration, helper tool, and account settings</DrawerDescription>
          {appVersion && <p className="text-xs text-muted-foreground">Version {appVersion}</p>}
        </DrawerHeader>
        <div className="flex-1 space-y-6 overflow-y-auto p-6">
          <OpenVpnSection openvpn={openvpn} busy={busy} onShowSetupHelper={onShowSetupHelper} />
          <AboutSection appVersion={appVersion} helper={helper} fallbackHelperVersion={lastEnvCheckHelperVersion} busy={busy} />
          {currentUser && <AccountSection user={currentUser} signingOut={signingOut} onSignOut={() => void signOut()} />}
          <FeedbackSection feedback={feedback} />
          <AcknowledgmentsSection />
        </div>
      </DrawerContent>
    </Drawer>
  );
}

// Which of the drawers and the setup guide are open.
import { useCallback, useState } from "react";

export function useLayout() {
  const [settingsOpen, setSettingsOpen] = useState(false);
  const [helpOpen, setHelpOpen] = useState(false);
  const [openVpnGuideOpen, setOpenVpnGuideOpen] = useState(false);

  const openSettings = useCallback(() => setSettingsOpen(true), []);
  const closeSettings = useCallback(() => setSettingsOpen(false), []);
  const openHelp = useCallback(() => setHelpOpen(true), []);
  const closeHelp = useCallback(() => setHelpOpen(false), []);
  const closeSetupGuide = useCallback(() => setOpenVpnGuideOpen(false), []);
  // Settings' "View Guide": the guide takes the drawer's place.
  const showSetupGuide = useCallback(() => {
    setSettingsOpen(false);
    setOpenVpnGuideOpen(true);
  }, []);
  // The tray's Help item: Help takes Settings' place.
  const switchToHelp = useCallback(() => {
    setSettingsOpen(false);
    setHelpOpen(true);
  }, []);

  return {
    settingsOpen,
    helpOpen,
    openVpnGuideOpen,
    openSettings,
    closeSettings,
    openHelp,
    closeHelp,
    showSetupGuide,
    closeSetupGuide,
    switchToHelp,
  };
}

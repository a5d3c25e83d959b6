// Which of the drawers and the setup guide are open, and which control opened each drawer: it
// takes the keyboard focus back when the drawer closes.
import { useCallback, useRef, useState, type SyntheticEvent } from "react";

// The control an opening came from: a press's element, when the opening came from one.
function openerOf(event?: SyntheticEvent | null): HTMLElement | null {
  const target = event?.currentTarget;
  return target instanceof HTMLElement ? target : null;
}

export function useLayout() {
  const [settingsOpen, setSettingsOpen] = useState(false);
  const [helpOpen, setHelpOpen] = useState(false);
  const [openVpnGuideOpen, setOpenVpnGuideOpen] = useState(false);
  const settingsOpener = useRef<HTMLElement | null>(null);
  const helpOpener = useRef<HTMLElement | null>(null);

  const openSettings = useCallback((event?: SyntheticEvent | null) => {
    settingsOpener.current = openerOf(event);
    setSettingsOpen(true);
  }, []);
  const closeSettings = useCallback(() => setSettingsOpen(false), []);
  const openHelp = useCallback((event?: SyntheticEvent | null) => {
    helpOpener.current = openerOf(event);
    setHelpOpen(true);
  }, []);
  const closeHelp = useCallback(() => setHelpOpen(false), []);
  const closeSetupGuide = useCallback(() => setOpenVpnGuideOpen(false), []);
  // Settings' "View Guide": the guide takes the drawer's place.
  const showSetupGuide = useCallback(() => {
    setSettingsOpen(false);
    setOpenVpnGuideOpen(true);
  }, []);
  // The tray's Help item: Help takes Settings' place. No control of the page opened it.
  const switchToHelp = useCallback(() => {
    helpOpener.current = null;
    setSettingsOpen(false);
    setHelpOpen(true);
  }, []);
  const settingsReturnFocus = useCallback(() => settingsOpener.current, []);
  const helpReturnFocus = useCallback(() => helpOpener.current, []);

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
    settingsReturnFocus,
    helpReturnFocus,
  };
}

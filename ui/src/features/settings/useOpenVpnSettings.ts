// OpenVPN status and the program path of the settings drawer.
import { useCallback, useRef, useState } from "react";

import { openDialog } from "../../lib/bridge";
import { call } from "../../lib/contract";
import { errorText } from "../../lib/errors";
import { useLatestOnly } from "../../lib/latestOnly";
import type { OpenVpnInstallState } from "../../lib/types";
import { wait, type useExclusiveAction } from "./exclusiveAction";

export function useOpenVpnSettings(exclusive: ReturnType<typeof useExclusiveAction>) {
  const [status, setStatus] = useState<OpenVpnInstallState | null>(null);
  const [checking, setChecking] = useState(false);
  const [currentPath, setCurrentPath] = useState<string | null>(null);
  const [inputText, setInputText] = useState("");
  const [editing, setEditing] = useState(false);
  const [saving, setSaving] = useState(false);
  const inputRef = useRef<HTMLInputElement>(null);
  // Only the latest refresh's answer is shown.
  const latest = useLatestOnly();

  const refreshOpenVpn = useCallback(async () => {
    const isCurrent = latest.take("refresh");
    setChecking(true);
    try {
      const [installed, path] = await Promise.all([
        call("check_openvpn_installed"),
        call("get_openvpn_path"),
      ]);
      if (!isCurrent()) return;
      // The status is the application's own answer: installed only when a connect would name a
      // program the helper starts (the user's choice included). A path alone proves nothing.
      setStatus(installed);
      setCurrentPath(path ?? null);
      setInputText(path ?? "");
    } catch {
      // Either answer missing: the section hides itself (path and input text stay).
      if (isCurrent()) setStatus(null);
    } finally {
      if (isCurrent()) setChecking(false);
    }
  }, [latest]);

  const installOpenVpn = useCallback(
    () =>
      exclusive.run("install-openvpn", async () => {
        try {
          await call("install_openvpn");
          await wait(2000);
          await refreshOpenVpn();
        } catch (error) {
          window.alert(errorText(error));
        }
      }),
    [exclusive, refreshOpenVpn],
  );

  const change = useCallback(() => {
    setEditing(true);
    setTimeout(() => inputRef.current?.focus(), 50);
  }, []);

  const browse = useCallback(async () => {
    try {
      const picked = await openDialog({ multiple: false, directory: false });
      const path = Array.isArray(picked) ? picked[0] : picked;
      if (typeof path === "string" && path !== "") {
        setInputText(path);
        setEditing(true);
      }
    } catch (error) {
      window.alert(errorText(error));
    }
  }, []);

  const setPath = useCallback(
    async (value: string | null, clearInput: boolean) => {
      setSaving(true);
      try {
        await call("set_openvpn_path", { path: value });
        setCurrentPath(value);
        if (clearInput) setInputText("");
        setEditing(false);
        await refreshOpenVpn();
      } catch (error) {
        window.alert(errorText(error));
      } finally {
        setSaving(false);
      }
    },
    [refreshOpenVpn],
  );

  const savePath = useCallback(() => {
    const trimmed = inputText.trim();
    return setPath(trimmed === "" ? null : trimmed, false);
  }, [inputText, setPath]);

  const resetPath = useCallback(() => setPath(null, true), [setPath]);

  const cancel = useCallback(() => {
    setEditing(false);
    setInputText(currentPath ?? "");
  }, [currentPath]);

  return {
    status,
    checking,
    installing: exclusive.active === "install-openvpn",
    currentPath,
    inputText,
    setInputText,
    editing,
    saving,
    inputRef,
    refreshOpenVpn,
    installOpenVpn,
    change,
    browse,
    savePath,
    resetPath,
    cancel,
  };
}

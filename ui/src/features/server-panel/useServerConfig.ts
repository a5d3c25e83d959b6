// Keeps the configuration of the picked server in step with the pick and the protocol.
//
// One fetch at a time: the service may name the UDP and the TCP file (or two servers' files)
// alike, and two downloads racing on one file could leave one protocol's text under the other's
// pick. When a fetch ends, its answer is kept only if the pick, the protocol and the busy state
// are still those it was made for; otherwise it is dropped silently and the current wish is
// fetched instead. A protocol change made while busy is fetched once the page is free again, so
// the held configuration never disagrees with the toggle.
import { useCallback, useEffect, useRef, useState } from "react";

import { call } from "../../lib/contract";
import { classifyCommandError, describeCommandError } from "../../lib/errors";
import { useLatestOnly } from "../../lib/latestOnly";
import { fetchVpnConfig } from "../../lib/servers";
import type { Protocol, ServerEntry, ServerType, VpnConfig, VpnConfigResult } from "../../lib/types";
import { allowsTcp } from "./serverLists";

export interface ServerPick {
  server: ServerEntry;
  type: ServerType;
  // Each click is a pick of its own, even of the same row.
  id: number;
}

export interface HeldConfig {
  pickId: number;
  protocol: Protocol;
  config: VpnConfig;
  result: VpnConfigResult;
}

interface Wish {
  pickId: number;
  protocol: Protocol;
}

const same = (a: Wish | null, b: Wish | null) => !!a && !!b && a.pickId === b.pickId && a.protocol === b.protocol;

export function wantedProtocol(pick: ServerPick, vpnProtocol: Protocol): Protocol {
  return allowsTcp(pick.server, pick.type) ? vpnProtocol : "udp";
}

export function useServerConfig(
  pick: ServerPick | null,
  vpnProtocol: Protocol,
  busy: boolean,
  showError: (message: string) => void,
  // Whether a failure says nobody is signed in any more (the page has then signed out, and the
  // sign-in dialog says it all).
  handleNotSignedIn: (error: unknown) => boolean,
): HeldConfig | null {
  const [held, setHeld] = useState<HeldConfig | null>(null);
  const [inFlight, setInFlight] = useState(false);
  const [failed, setFailed] = useState<Wish | null>(null);

  const wish: Wish | null = pick ? { pickId: pick.id, protocol: wantedProtocol(pick, vpnProtocol) } : null;
  const wishRef = useRef(wish);
  wishRef.current = wish;
  const pickRef = useRef(pick);
  pickRef.current = pick;

  // Counts changes of the busy state, so an answer can tell that one happened while it was out.
  const busyEpoch = useRef(0);
  const lastBusy = useRef(busy);
  if (lastBusy.current !== busy) {
    lastBusy.current = busy;
    busyEpoch.current += 1;
  }

  const latest = useLatestOnly();

  const fail = useCallback(
    (error: unknown) => {
      if (handleNotSignedIn(error)) return;
      const classified = classifyCommandError(error);
      showError(classified ? describeCommandError(classified.kind) : "Error loading VPN configuration");
    },
    [showError, handleNotSignedIn],
  );

  const start = useCallback(
    async (target: Wish, server: ServerEntry, type: ServerType) => {
      const epoch = busyEpoch.current;
      const isCurrent = latest.take("config");
      const current = () => isCurrent() && same(target, wishRef.current) && epoch === busyEpoch.current;
      setInFlight(true);
      try {
        const result = await fetchVpnConfig(server.vpn_key, type, target.protocol);
        if (!current()) return;
        const config: VpnConfig = { name: server.vpn_key, config_path: result.config_path, username: null, password: null };
        setHeld({ pickId: target.pickId, protocol: target.protocol, config, result });
        await call("tray_set_selection", {
          selection: {
            vpn_key: server.vpn_key,
            server_type: type,
            display_label: server.label || server.vpn_key,
            config,
            has_tcp: allowsTcp(server, type),
          },
        });
      } catch (error) {
        if (!current()) return;
        setFailed(target);
        fail(error);
      } finally {
        if (latest.mounted()) setInFlight(false);
      }
    },
    [fail, latest],
  );

  const wishPick = wish?.pickId;
  const wishProtocol = wish?.protocol;
  useEffect(() => {
    const target = wishRef.current;
    const p = pickRef.current;
    if (!target || !p || busy || inFlight) return;
    if (held && same(target, held)) return;
    if (same(target, failed)) return; // nothing is retried by itself
    void start(target, p.server, p.type);
  }, [wishPick, wishProtocol, busy, inFlight, held, failed, start]);

  return held && same(wish, held) ? held : null;
}

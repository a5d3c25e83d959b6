import { afterEach, describe, expect, it, vi } from "vitest";

import { call, COMMANDS, EVENTS, subscribe } from "./contract";

afterEach(() => {
  delete window.__VANTORY__;
});

function recordingBridge() {
  const calls: Array<[string, unknown]> = [];
  const handlers = new Map<string, (e: { event: string; id: number; payload: unknown }) => void>();
  const unlistened: string[] = [];
  let release: () => void = () => {};
  const held = new Promise<void>((resolve) => (release = resolve));
  window.__VANTORY__ = {
    invoke: vi.fn(async (name: string, args?: Record<string, unknown>) => {
      calls.push([name, args]);
      return null;
    }),
    listen: vi.fn(async (event: string, handler) => {
      await held;
      handlers.set(event, handler);
      return () => unlistened.push(event);
    }),
    unlisten: vi.fn(),
  };
  return { calls, handlers, unlistened, release };
}

describe("call", () => {
  it("sends the name and the argument object as they are, an empty object when there is none", async () => {
    const { calls } = recordingBridge();
    await call("get_vpn_status");
    await call("get_vpn_config", { serverName: "eu-west-1", serverType: "machines", protocol: "tcp" });
    await call("run_diagnostics", { mode: "quick", configPath: null, lastError: null });
    expect(calls).toEqual([
      ["get_vpn_status", {}],
      ["get_vpn_config", { serverName: "eu-west-1", serverType: "machines", protocol: "tcp" }],
      ["run_diagnostics", { mode: "quick", configPath: null, lastError: null }],
    ]);
  });
});

describe("subscribe", () => {
  it("hands payloads over until stopped, and a stop before the shell took the listener still unlistens", async () => {
    const bridge = recordingBridge();
    const seen: string[] = [];
    const live = subscribe("loading-event", (line) => seen.push(line));
    const early = subscribe("backend-log", (line) => seen.push(line));
    early.stop();
    bridge.release();
    await Promise.all([live.ready, early.ready]);
    expect(bridge.unlistened).toEqual(["backend-log"]);
    bridge.handlers.get("loading-event")!({ event: "loading-event", id: 1, payload: "Checking environment" });
    bridge.handlers.get("backend-log")!({ event: "backend-log", id: 2, payload: "late" });
    live.stop();
    bridge.handlers.get("loading-event")!({ event: "loading-event", id: 3, payload: "after stop" });
    expect(seen).toEqual(["Checking environment"]);
    expect(bridge.unlistened).toEqual(["backend-log", "loading-event"]);
  });
});

describe("the lists", () => {
  it("name the registry's forty commands, of which the page calls thirty-one, and the seven events", () => {
    const names = Object.keys(COMMANDS);
    expect(names).toHaveLength(40);
    expect(names.filter((n) => COMMANDS[n as keyof typeof COMMANDS].page)).toHaveLength(31);
    expect(EVENTS).toEqual([
      "loading-event",
      "backend-log",
      "vpn-logs",
      "auth-login-url",
      "tray-open-help",
      "tray-protocol-change",
      "tray-connect-request",
    ]);
  });
});

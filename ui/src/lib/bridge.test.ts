import { afterEach, describe, expect, it, vi } from "vitest";

import { getVersion, invoke, listen, openUrl, saveDialog } from "./bridge";

afterEach(() => {
  delete window.__VANTORY__;
});

describe("bridge", () => {
  it("refuses clearly when the shell has not injected the bridge", () => {
    expect(() => invoke("get_vpn_status")).toThrow("The application bridge is not available.");
  });

  it("passes names and argument objects through unchanged", async () => {
    const calls: Array<[string, unknown]> = [];
    window.__VANTORY__ = {
      invoke: vi.fn(async (name: string, args?: Record<string, unknown>) => {
        calls.push([name, args]);
        return name === "plugin:app|version" ? "1.0.0" : null;
      }),
      listen: vi.fn(async () => () => {}),
      unlisten: vi.fn(),
    };
    expect(await getVersion()).toBe("1.0.0");
    await openUrl("https://example.org/");
    await saveDialog({ defaultPath: "bundle.json" });
    await invoke("tray_set_protocol", { protocol: "udp" });
    expect(calls).toEqual([
      ["plugin:app|version", {}],
      ["plugin:opener|open_url", { url: "https://example.org/" }],
      ["plugin:dialog|save", { defaultPath: "bundle.json" }],
      ["tray_set_protocol", { protocol: "udp" }],
    ]);
  });

  it("hands events to listeners", async () => {
    const handlers: Array<(e: { event: string; id: number; payload: unknown }) => void> = [];
    window.__VANTORY__ = {
      invoke: vi.fn(),
      listen: vi.fn(async (_event: string, handler) => {
        handlers.push(handler);
        return () => {};
      }),
      unlisten: vi.fn(),
    };
    const seen: unknown[] = [];
    await listen<string>("tray-protocol-change", (e) => seen.push(e.payload));
    handlers[0]({ event: "tray-protocol-change", id: 1, payload: "tcp" });
    expect(seen).toEqual(["tcp"]);
  });
});

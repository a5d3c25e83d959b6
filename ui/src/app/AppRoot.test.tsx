// The page root's operations, driven through the properties it hands to its pieces.
import { act, cleanup, render, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import type { HelpDrawerProps } from "../features/help/HelpDrawer";
import type { ServerPanelProps } from "../features/server-panel/ServerPanel";
import type { SettingsDrawerProps } from "../features/settings/SettingsDrawer";
import { ToastHost } from "../components/toast/ToastHost";
import { TooltipProvider } from "../components/ui/tooltip";
import { UnitBridge } from "../test/fakeBridge";
import { ENVIRONMENT_READY, STATUS_DISCONNECTED } from "../test/records";
import { AppRoot } from "./AppRoot";
import { LOG_KEEP_LIMIT } from "./logFeed";

const seen: { panel?: ServerPanelProps; help?: HelpDrawerProps; settings?: SettingsDrawerProps } = {};
// Every distinct server-lists object the panel was handed, in order.
const handedLists: unknown[] = [];

vi.mock("../features/server-panel/ServerPanel", () => ({
  ServerPanel: (p: ServerPanelProps) => {
    seen.panel = p;
    if (handedLists[handedLists.length - 1] !== p.vpnServers) handedLists.push(p.vpnServers);
    return null;
  },
}));
vi.mock("../features/help/HelpDrawer", () => ({
  HelpDrawer: (p: HelpDrawerProps) => {
    seen.help = p;
    return null;
  },
}));
vi.mock("../features/settings/SettingsDrawer", () => ({
  SettingsDrawer: (p: SettingsDrawerProps) => {
    seen.settings = p;
    return null;
  },
}));

const USER = { username: "u", avatar: "", local: { vmRegion: "eu-west-1" } };
const MACHINES = [
  { vpn_key: "eu-west-1", label: "EU", region: "eu-west-1", has_tcp: false },
  { vpn_key: "us-east-1", label: "US", region: "us-east-1", has_tcp: true },
];
const CONFIG = { config_path: "/tmp/vantory-vpn-0/eu-west-1-udp.ovpn", config_content: "client\n", filename: "eu-west-1-udp.ovpn" };

let bridge: UnitBridge;

function toastTexts(): string[] {
  return Array.from(document.querySelectorAll("[data-toast-type] p")).map((p) => p.textContent ?? "");
}

async function startSignedIn(extra: ConstructorParameters<typeof UnitBridge>[0] = {}) {
  bridge = new UnitBridge({
    auth_get_self: { ok: USER },
    get_user_self: { ok: USER },
    check_environment: { ok: ENVIRONMENT_READY },
    get_vpn_servers: { ok: { machines: MACHINES, networks: [] } },
    get_running_instances: { ok: [] },
    get_vpn_status: { ok: STATUS_DISCONNECTED },
    get_vpn_config: { ok: CONFIG },
    ...extra,
  });
  window.alert = vi.fn();
  render(
    <ToastHost>
      <TooltipProvider>
        <AppRoot />
      </TooltipProvider>
    </ToastHost>,
  );
  await waitFor(() => expect(seen.panel).toBeDefined());
  await waitFor(() => expect(bridge.named("get_running_instances").length).toBeGreaterThan(0));
}

beforeEach(() => {
  delete seen.panel;
  delete seen.help;
  delete seen.settings;
});
afterEach(() => {
  cleanup();
  delete window.__VANTORY__;
});

describe("connect and disconnect", () => {
  it.each([
    ["Config file not found: /home/u/BKM/410/upgrade.ovpn", "Connection failed: Config file not found: /home/u/BKM/410/upgrade.ovpn"],
    ["Failed to connect to helper: 127.0.0.1:4100 refused. Is the helper installed and running?",
      "Connection failed: Failed to connect to helper: 127.0.0.1:4100 refused. Is the helper installed and running?"],
    ["You need an active BKM subscription to use Vantory VPN", "An active BKM subscription is required to use Vantory VPN."],
  ])("a connect failing with %j shows %j and leaves nothing pending", async (sentence, shown) => {
    await startSignedIn({ connect_vpn: { err: sentence } });
    await act(() => seen.panel!.handleConnect("eu-west-1", { name: "eu-west-1", config_path: CONFIG.config_path, username: null, password: null }, CONFIG));
    await waitFor(() => expect(toastTexts()).toEqual([shown]));
    expect(seen.panel!.isConnecting).toBe(false);
    expect(seen.help!.configPath).toBe(CONFIG.config_path); // the attempted configuration stays
    expect(bridge.named("connect_vpn")[0].args).toEqual({
      config: { name: "eu-west-1", config_path: CONFIG.config_path, username: null, password: null },
    });
  });

  it("a connect in progress shows as connecting until the poll reports", async () => {
    await startSignedIn({ connect_vpn: { defer: true } });
    act(() => void seen.panel!.handleConnect("eu-west-1", { name: "eu-west-1", config_path: "/x", username: null, password: null }));
    await waitFor(() => expect(seen.panel!.isConnecting).toBe(true));
    await act(async () => bridge.take("connect_vpn").resolve(null));
    expect(seen.panel!.isConnecting).toBe(true);
  });

  it("a failed disconnect says so and clears the pending, disconnecting and configuration marks", async () => {
    await startSignedIn({ disconnect_vpn: { err: "The helper answered: busy" } });
    await act(() => seen.panel!.handleConnect("eu-west-1", { name: "eu-west-1", config_path: "/x", username: null, password: null }, CONFIG));
    await act(() => seen.panel!.handleDisconnect());
    await waitFor(() => expect(toastTexts()).toEqual(["Disconnect failed"]));
    expect(seen.panel!.isConnecting).toBe(false);
    expect(seen.panel!.isDisconnecting).toBe(false);
    expect(seen.help!.configPath).toBeNull();
  });
});

describe("tray connect request", () => {
  it("connects the picked machine server, over udp when it has no TCP", async () => {
    await startSignedIn();
    act(() => seen.panel!.onProtocolChange("tcp"));
    act(() => seen.panel!.onRegionSelect("eu-west-1"));
    await act(async () => bridge.emit("tray-connect-request"));
    await waitFor(() => expect(bridge.named("connect_vpn")).toHaveLength(1));
    expect(bridge.named("get_vpn_config")[0].args).toEqual({ serverName: "eu-west-1", serverType: "machines", protocol: "udp" });
    expect(bridge.named("connect_vpn")[0].args).toEqual({
      config: { name: "eu-west-1", config_path: CONFIG.config_path, username: null, password: null },
    });
    expect(seen.help!.configContent).toBe("client\n");
  });

  it("asks for tcp on a server that has it", async () => {
    await startSignedIn();
    act(() => seen.panel!.onProtocolChange("tcp"));
    act(() => seen.panel!.onRegionSelect("us-east-1"));
    await act(async () => bridge.emit("tray-connect-request"));
    await waitFor(() => expect(bridge.named("get_vpn_config")).toHaveLength(1));
    expect(bridge.named("get_vpn_config")[0].args).toEqual({ serverName: "us-east-1", serverType: "machines", protocol: "tcp" });
  });

  it("a pick that names no machine server cannot be resolved; a failed fetch says why", async () => {
    await startSignedIn({ get_vpn_config: { err: "Failed to get VPN config: 404 Not Found" } });
    act(() => seen.panel!.onRegionSelect("ap-south-1"));
    await act(async () => bridge.emit("tray-connect-request"));
    await waitFor(() => expect(toastTexts()).toEqual(["Could not resolve the selected VPN server."]));
    act(() => seen.panel!.onRegionSelect("eu-west-1"));
    await act(async () => bridge.emit("tray-connect-request"));
    await waitFor(() => expect(toastTexts()).toContain("Connection failed: Failed to get VPN config: 404 Not Found"));
    expect(bridge.named("connect_vpn")).toHaveLength(0);
  });
});

describe("events", () => {
  it("vpn-logs keeps each id once; ids going backwards (a restarted helper) start a fresh set", async () => {
    await startSignedIn();
    const line = (id: number) => ({ id, timestamp: "2026-01-05 10:00:00", level: "INFO", message: `line ${id}` });
    await act(async () => bridge.emit("vpn-logs", [line(1), line(2)]));
    await act(async () => bridge.emit("vpn-logs", [line(2), line(3)]));
    await act(async () => bridge.emit("vpn-logs", []));
    expect(seen.help!.logs.map((l) => l.id)).toEqual([1, 2, 3]);
    await act(async () => bridge.emit("vpn-logs", [line(1)]));
    expect(seen.help!.logs.map((l) => l.message)).toEqual(["line 1", "line 2", "line 3", "line 1"]);
    act(() => seen.help!.onClearLogs());
    expect(seen.help!.logs).toEqual([]);
  });

  it("a restarted helper already past the last id seen: every line of its run shows, none twice", async () => {
    await startSignedIn();
    const at = (id: number, run: string, second: number) => ({
      id,
      timestamp: `2026-01-05 10:00:${String(second).padStart(2, "0")}`,
      level: "INFO",
      message: `${run} ${id}`,
    });
    const messages = () => seen.help!.logs.map((l) => l.message);
    await act(async () => bridge.emit("vpn-logs", [at(1, "old", 1), at(2, "old", 2), at(3, "old", 3)]));
    // The streamer lost the helper for a moment and sends all it holds again: nothing new.
    await act(async () => bridge.emit("vpn-logs", [at(1, "old", 1), at(2, "old", 2), at(3, "old", 3), at(4, "old", 4)]));
    expect(messages()).toEqual(["old 1", "old 2", "old 3", "old 4"]);
    // The helper restarted and logged five lines before the streamer looked again.
    const run = [1, 2, 3, 4, 5].map((id) => at(id, "new", 30 + id));
    await act(async () => bridge.emit("vpn-logs", run));
    expect(messages()).toEqual(["old 1", "old 2", "old 3", "old 4", "new 1", "new 2", "new 3", "new 4", "new 5"]);
    await act(async () => bridge.emit("vpn-logs", [at(6, "new", 36)]));
    await act(async () => bridge.emit("vpn-logs", [...run, at(6, "new", 36)]));
    expect(messages().slice(4)).toEqual(["new 1", "new 2", "new 3", "new 4", "new 5", "new 6"]);
    // Cleared lines stay seen.
    act(() => seen.help!.onClearLogs());
    await act(async () => bridge.emit("vpn-logs", [at(6, "new", 36), at(7, "new", 37)]));
    expect(messages()).toEqual(["new 7"]);
  });

  it("keeps only the newest lines of a long session", async () => {
    await startSignedIn();
    const batch = (from: number, count: number) =>
      Array.from({ length: count }, (_, i) => ({ id: from + i, timestamp: "2026-01-05 10:00:00", level: "INFO", message: `line ${from + i}` }));
    for (let from = 1; from <= 6000; from += 1000) await act(async () => bridge.emit("vpn-logs", batch(from, 1000)));
    expect(seen.help!.logs).toHaveLength(LOG_KEEP_LIMIT);
    expect(seen.help!.logs[0].id).toBe(6001 - LOG_KEEP_LIMIT);
    expect(seen.help!.logs.at(-1)!.id).toBe(6000);
  });

  it("tray-open-help closes Settings and opens Help; backend-log goes to the console", async () => {
    await startSignedIn();
    const log = vi.spyOn(console, "log").mockImplementation(() => {});
    act(() => screen.getByRole("button", { name: "Settings" }).click());
    expect(seen.settings!.open).toBe(true);
    await act(async () => bridge.emit("tray-open-help"));
    expect(seen.settings!.open).toBe(false);
    expect(seen.help!.open).toBe(true);
    await act(async () => bridge.emit("backend-log", "Helper source: /opt/vantory/resources/vantory-helper"));
    expect(log).toHaveBeenCalledWith("[backend]", "Helper source: /opt/vantory/resources/vantory-helper");
    log.mockRestore();
  });
});

describe("sign-out", () => {
  it("clears the account and lists, opens sign-in, and a refresh that ends afterwards writes nothing", async () => {
    await startSignedIn();
    bridge.set("get_vpn_servers", { defer: true });
    act(() => seen.panel!.onRegionSelect("eu-west-1"));
    act(() => screen.getByRole("button", { name: "Refresh Brackmoor data" }).click());
    await waitFor(() => expect(bridge.deferred.some((d) => d.name === "get_vpn_servers")).toBe(true));
    const panelBefore = seen.panel;
    act(() => seen.settings!.onLogout());
    expect(bridge.named("tray_clear_selection")).toHaveLength(1);
    await waitFor(() => expect(screen.getByRole("dialog", { name: "Sign in to Vantory VPN" })).toBeTruthy());
    expect(seen.settings!.currentUser).toBeNull();
    await act(async () => bridge.take("get_vpn_servers").resolve({ machines: MACHINES, networks: [] }));
    expect(document.querySelector("[data-testid=server-panel-column]")!.childElementCount).toBe(0);
    expect(panelBefore).toBeDefined();
  });
});

describe("start-up", () => {
  function renderRoot(answers: ConstructorParameters<typeof UnitBridge>[0]) {
    bridge = new UnitBridge(answers);
    window.alert = vi.fn();
    render(
      <ToastHost>
        <TooltipProvider>
          <AppRoot />
        </TooltipProvider>
      </ToastHost>,
    );
  }

  it("tells the tray the protocol before it asks for the account", async () => {
    renderRoot({ auth_get_self: { defer: true } });
    await waitFor(() => expect(bridge.named("auth_get_self")).toHaveLength(1));
    const names = bridge.calls.map((c) => c.name);
    expect(names.slice(0, 2)).toEqual(["tray_set_protocol", "auth_get_self"]);
    expect(bridge.named("tray_set_protocol")[0].args).toEqual({ protocol: "udp" });
  });

  it("stops behind the overlay, saying what to do, when both account requests answer that the version is deprecated", async () => {
    const deprecated = { err: "API request failed: 400 - API version 1.1.0 is deprecated" };
    renderRoot({ auth_get_self: deprecated, get_user_self: deprecated });
    await waitFor(() =>
      expect(screen.getByTestId("blocked-notice").textContent).toBe(
        "Your account could not be loaded because this version of Vantory VPN is deprecated. Please download the latest version to continue.",
      ),
    );
    expect(screen.getByTestId("deprecation-banner")).toBeTruthy();
    expect(toastTexts()).toEqual([]);
    for (const name of ["check_environment", "get_user_self", "tray_clear_selection"] as const) expect(bridge.named(name)).toHaveLength(0);
    expect(seen.panel).toBeUndefined();
  });
});

describe("account refresh", () => {
  it("keeps handing the same server lists when a refresh brings the same", async () => {
    handedLists.length = 0;
    await startSignedIn();
    // The start-up loads the account twice (its own refresh and the periodic one at sign-in).
    await waitFor(() => expect(bridge.named("get_running_instances").length).toBe(2));
    await act(async () => {});
    expect(bridge.named("get_vpn_servers").length).toBe(2);
    expect(handedLists).toHaveLength(1);
  });
});

describe("status poll", () => {
  it("keeps handing the same status while polls answer the same", async () => {
    await startSignedIn({ get_vpn_status: { ok: { ...STATUS_DISCONNECTED, state: "connected", ip_address: "10.8.0.2" } } });
    await waitFor(() => expect(seen.panel?.vpnStatus?.state).toBe("connected"), { timeout: 10_000 });
    const first = seen.panel?.vpnStatus;
    const polls = bridge.named("get_vpn_status").length;
    await waitFor(() => expect(bridge.named("get_vpn_status").length).toBeGreaterThanOrEqual(polls + 2), {
      timeout: 10_000,
    });
    await act(async () => {});
    expect(seen.panel?.vpnStatus).toBe(first);
  }, 20_000);
});

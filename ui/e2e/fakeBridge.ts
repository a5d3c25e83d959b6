// A stand-in for the window shell's bridge, injected into the page before its own scripts by an
// init script. It answers commands from a script the test writes, records every call, holds
// answers back until the test settles them, and delivers events as the shell does (held until
// the page says it listens). Its timers are the page's, so Playwright's clock drives them.
//
// Answers and events are typed by the page's contract: a script for a command that does not
// exist, or an answer of the wrong shape, does not compile.
import type { Page } from "playwright-core";

import type { BridgeName, BridgeResult, EventName, EventTypes } from "../src/lib/contract";
import { ENVIRONMENT_READY, STATUS_DISCONNECTED } from "../src/test/records";

export { ENVIRONMENT_READY, STATUS_DISCONNECTED };

// How a command's call is settled: its answer or its sentence.
export type Settlement<N extends BridgeName> = { ok: BridgeResult<N> } | { err: string };

export type Answer<N extends BridgeName> =
  | (Settlement<N> & { afterMs?: number })
  // Left pending until the test settles it with FakeBridge.settle.
  | { defer: true };

export type Answers = { [N in BridgeName]?: Answer<N> | Answer<N>[] };

// The id of a held-back call of the command N.
declare const heldCall: unique symbol;
export type Held<N extends BridgeName> = number & { readonly [heldCall]: N };

// Calls the fake records besides the bridge's: the page's message boxes.
export type CallName = BridgeName | "window.alert";

type Payload<E extends EventName> = EventTypes[E] extends null ? [payload?: null] : [payload: EventTypes[E]];

export interface Call {
  name: string;
  args: Record<string, unknown>;
  at: number;
}

export interface FakeSetup {
  // Per command: one answer for every call, or a list used in turn (the last one then stays).
  answers?: Answers;
  localStorage?: Record<string, string>;
  // Sent as soon as the page starts loading, before it listens (the shell holds them).
  eventsAtStart?: Array<{ [E in EventName]: { event: E; payload: EventTypes[E] } }[EventName]>;
}

export const NOT_SIGNED_IN = "You are not authenticated. Please login to continue.";

export const USER = { username: "fake-user", avatar: "", local: { vmRegion: "eu-west-1" } };

// What an application with nobody signed in answers.
export const DEFAULT_ANSWERS: Answers = {
  auth_get_self: { err: NOT_SIGNED_IN },
  get_user_self: { ok: USER },
  auth_login_browser: { ok: null },
  auth_logout: { ok: null },
  check_environment: { ok: ENVIRONMENT_READY },
  get_vpn_servers: { ok: { machines: [], networks: [] } },
  get_running_instances: { ok: [] },
  get_vpn_status: { ok: STATUS_DISCONNECTED },
  validate_vpn_connection: {
    ok: { is_connected: false, has_vpn_interface: false, has_vpn_routes: false, vpn_ip: null, default_route_interface: null, details: [] },
  },
  get_vpn_config: { ok: { config_path: "/tmp/vantory-vpn-0/eu-west-1-udp.ovpn", config_content: "client\n", filename: "eu-west-1-udp.ovpn" } },
  get_bkm_base_url: { ok: "https://brackmoor.test" },
  connect_vpn: { ok: null },
  disconnect_vpn: { ok: null },
  send_analytic_event: { ok: null },
  tray_set_protocol: { ok: null },
  tray_clear_selection: { ok: null },
  tray_set_selection: { ok: null },
  "plugin:event|ready": { ok: null },
  "plugin:app|version": { ok: "1.0.0" },
};

// Runs inside the page (serialised by Playwright): no references to anything outside.
function installFake(setup: {
  answers: Record<string, unknown>;
  localStorage: Record<string, string>;
  eventsAtStart: Array<{ event: string; payload: unknown }>;
}) {
  type Held = { event: string; payload: unknown };
  const answers: Record<string, unknown[]> = {};
  for (const [name, a] of Object.entries(setup.answers)) answers[name] = Array.isArray(a) ? [...a] : [a];
  const calls: Array<{ name: string; args: unknown; at: number }> = [];
  const deferred = new Map<number, { name: string; resolve: (v: unknown) => void; reject: (e: unknown) => void }>();
  const listeners = new Map<string, Map<number, (e: unknown) => void>>();
  const held: Held[] = [];
  let ready = false;
  let nextId = 1;
  const consoleLines: string[] = [];

  try {
    for (const [k, v] of Object.entries(setup.localStorage)) window.localStorage.setItem(k, v);
  } catch {
    /* no storage on about:blank */
  }

  function nextAnswer(name: string): Record<string, unknown> | undefined {
    const queue = answers[name];
    if (!queue || queue.length === 0) return undefined;
    return (queue.length > 1 ? queue.shift() : queue[0]) as Record<string, unknown>;
  }

  function deliver(event: string, payload: unknown) {
    const group = listeners.get(event);
    if (!group) return;
    for (const [id, handler] of Array.from(group)) {
      try {
        handler({ event, id, payload: JSON.parse(JSON.stringify(payload ?? null)) });
      } catch (e) {
        console.error(e);
      }
    }
  }

  function invoke(name: string, args?: Record<string, unknown>): Promise<unknown> {
    const copy = JSON.parse(JSON.stringify(args === undefined ? {} : args));
    calls.push({ name: String(name), args: copy, at: Date.now() });
    if (name === "plugin:event|ready" && !ready) {
      ready = true;
      setTimeout(() => held.splice(0).forEach((h) => deliver(h.event, h.payload)), 0);
    }
    const answer = nextAnswer(String(name));
    if (!answer) return Promise.reject(`Command ${name} not found`);
    if (answer.defer) {
      const id = nextId++;
      return new Promise((resolve, reject) => deferred.set(id, { name: String(name), resolve, reject }));
    }
    const settle = (resolve: (v: unknown) => void, reject: (e: unknown) => void) =>
      "err" in answer ? reject(answer.err) : resolve(JSON.parse(JSON.stringify(answer.ok ?? null)));
    return new Promise((resolve, reject) => {
      if (typeof answer.afterMs === "number") setTimeout(() => settle(resolve, reject), answer.afterMs);
      else settle(resolve, reject);
    });
  }

  function listen(event: string, handler: (e: unknown) => void) {
    const id = nextId++;
    if (!listeners.has(event)) listeners.set(event, new Map());
    listeners.get(event)!.set(id, handler);
    return Promise.resolve(() => {
      listeners.get(event)?.delete(id);
    });
  }

  const fake = {
    calls,
    consoleLines,
    setAnswers(name: string, list: unknown[]) {
      answers[name] = [...list];
    },
    emit(event: string, payload: unknown) {
      if (ready) deliver(event, payload);
      else held.push({ event, payload });
    },
    isReady: () => ready,
    listenerCount: (event: string) => listeners.get(event)?.size ?? 0,
    pending: (name?: string) =>
      Array.from(deferred.entries())
        .filter(([, d]) => !name || d.name === name)
        .map(([id]) => id),
    settle(id: number, answer: { ok?: unknown; err?: string }) {
      const d = deferred.get(id);
      if (!d) throw new Error(`no deferred answer ${id}`);
      deferred.delete(id);
      if ("err" in answer) d.reject(answer.err);
      else d.resolve(answer.ok ?? null);
    },
  };
  Object.defineProperty(window, "__fake", { value: fake });
  for (const e of setup.eventsAtStart) fake.emit(e.event, e.payload);
  Object.defineProperty(window, "__VANTORY__", {
    value: Object.freeze({ invoke, listen, unlisten: () => {} }),
  });
  const log = console.log.bind(console);
  console.log = (...parts: unknown[]) => {
    consoleLines.push(parts.map(String).join(" "));
    log(...parts);
  };
  window.alert = (text?: unknown) => {
    calls.push({ name: "window.alert", args: { text: String(text) }, at: Date.now() });
  };
}

export class FakeBridge {
  constructor(readonly page: Page) {}

  static async install(page: Page, setup: FakeSetup = {}): Promise<FakeBridge> {
    await page.addInitScript(installFake, {
      answers: { ...DEFAULT_ANSWERS, ...(setup.answers ?? {}) } as Record<string, unknown>,
      localStorage: setup.localStorage ?? {},
      eventsAtStart: setup.eventsAtStart ?? [],
    });
    return new FakeBridge(page);
  }

  // Replaces a command's answers from now on.
  async answer<N extends BridgeName>(name: N, answer: Answer<N> | Answer<N>[]): Promise<void> {
    await this.page.evaluate(([n, list]) => (window as any).__fake.setAnswers(n, list), [
      name,
      Array.isArray(answer) ? answer : [answer],
    ] as const);
  }

  async calls(name?: CallName): Promise<Call[]> {
    const all: Call[] = await this.page.evaluate(() => JSON.parse(JSON.stringify((window as any).__fake.calls)));
    return name ? all.filter((c) => c.name === name) : all;
  }

  async callNames(): Promise<string[]> {
    return (await this.calls()).map((c) => c.name);
  }

  async count(name: CallName): Promise<number> {
    return (await this.calls(name)).length;
  }

  async emit<E extends EventName>(event: E, ...payload: Payload<E>): Promise<void> {
    await this.emitUnchecked(event, payload[0] ?? null);
  }

  // Sends a payload the application never sends, to see the page turn it away.
  async emitUnchecked(event: EventName, payload: unknown): Promise<void> {
    await this.page.evaluate(([e, p]) => (window as any).__fake.emit(e, p), [event, payload] as const);
  }

  async isReady(): Promise<boolean> {
    return this.page.evaluate(() => (window as any).__fake.isReady());
  }

  // Ids of answers held back, oldest first.
  async pending<N extends BridgeName>(name?: N): Promise<Held<N>[]> {
    return this.page.evaluate((n) => (window as any).__fake.pending(n), name);
  }

  async settle<N extends BridgeName>(id: Held<N>, answer: Settlement<N>): Promise<void> {
    await this.page.evaluate(([i, a]) => (window as any).__fake.settle(i, a), [id, answer] as const);
  }

  async consoleLines(): Promise<string[]> {
    return this.page.evaluate(() => [...(window as any).__fake.consoleLines]);
  }
}

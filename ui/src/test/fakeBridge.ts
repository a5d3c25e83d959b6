// A small stand-in for the shell's bridge in jsdom: scripted answers, deferred answers, recorded
// calls and emitted events. Answers and events are typed by the page's contract, so a script for
// a command that does not exist, or an answer of the wrong shape, does not compile.
import type { BridgeName, BridgeResult, EventName, EventTypes } from "../lib/contract";

export type Answer<N extends BridgeName> = { ok: BridgeResult<N> } | { err: string } | { defer: true };
export type Answers = { [N in BridgeName]?: Answer<N> | Answer<N>[] };

export interface Deferred<N extends BridgeName = BridgeName> {
  name: N;
  resolve: (v: BridgeResult<N>) => void;
  reject: (e: unknown) => void;
}

// An event without a payload may be emitted without one.
type Payload<E extends EventName> = EventTypes[E] extends null ? [payload?: null] : [payload: EventTypes[E]];

export class UnitBridge {
  private answers = new Map<string, Array<Answer<BridgeName>>>();
  calls: Array<{ name: string; args: Record<string, unknown> }> = [];
  deferred: Deferred[] = [];
  private listeners = new Map<string, Set<(e: unknown) => void>>();

  constructor(answers: Answers = {}) {
    for (const [k, v] of Object.entries(answers)) this.set(k as BridgeName, v as Answer<BridgeName>);
    window.__VANTORY__ = {
      invoke: (name, args) => this.invoke(name, args ?? {}) as Promise<never>,
      listen: (event, handler) => {
        if (!this.listeners.has(event)) this.listeners.set(event, new Set());
        this.listeners.get(event)!.add(handler as (e: unknown) => void);
        return Promise.resolve(() => this.listeners.get(event)?.delete(handler as (e: unknown) => void));
      },
      unlisten: () => {},
    };
  }

  set<N extends BridgeName>(name: N, answer: Answer<N> | Answer<N>[]) {
    this.answers.set(name, (Array.isArray(answer) ? [...answer] : [answer]) as Array<Answer<BridgeName>>);
  }

  private invoke(name: string, args: Record<string, unknown>): Promise<unknown> {
    this.calls.push({ name, args: JSON.parse(JSON.stringify(args)) });
    const queue = this.answers.get(name) ?? [{ ok: null }];
    const answer = (queue.length > 1 ? queue.shift() : queue[0])!;
    if ("defer" in answer)
      return new Promise((resolve, reject) => this.deferred.push({ name: name as BridgeName, resolve, reject }));
    return "err" in answer ? Promise.reject(answer.err) : Promise.resolve(structuredClone(answer.ok));
  }

  named(name: BridgeName) {
    return this.calls.filter((c) => c.name === name);
  }

  take<N extends BridgeName>(name: N): Deferred<N> {
    const i = this.deferred.findIndex((d) => d.name === name);
    if (i < 0) throw new Error(`no deferred ${name}`);
    return this.deferred.splice(i, 1)[0] as unknown as Deferred<N>;
  }

  emit<E extends EventName>(event: E, ...payload: Payload<E>) {
    for (const handler of this.listeners.get(event) ?? []) handler({ event, id: 0, payload: payload[0] ?? null });
  }
}

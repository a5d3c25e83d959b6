// A small stand-in for the shell's bridge in jsdom: scripted answers, deferred answers, recorded
// calls and emitted events.
type Answer = { ok: unknown } | { err: string } | { defer: true };

interface Deferred {
  name: string;
  resolve: (v: unknown) => void;
  reject: (e: unknown) => void;
}

export class UnitBridge {
  answers = new Map<string, Answer[]>();
  calls: Array<{ name: string; args: Record<string, unknown> }> = [];
  deferred: Deferred[] = [];
  private listeners = new Map<string, Set<(e: unknown) => void>>();

  constructor(answers: Record<string, Answer | Answer[]> = {}) {
    for (const [k, v] of Object.entries(answers)) this.set(k, v);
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

  set(name: string, answer: Answer | Answer[]) {
    this.answers.set(name, Array.isArray(answer) ? [...answer] : [answer]);
  }

  private invoke(name: string, args: Record<string, unknown>): Promise<unknown> {
    this.calls.push({ name, args: JSON.parse(JSON.stringify(args)) });
    const queue = this.answers.get(name) ?? [{ ok: null }];
    const answer = (queue.length > 1 ? queue.shift() : queue[0])!;
    if ("defer" in answer) return new Promise((resolve, reject) => this.deferred.push({ name, resolve, reject }));
    return "err" in answer ? Promise.reject(answer.err) : Promise.resolve(structuredClone(answer.ok));
  }

  named(name: string) {
    return this.calls.filter((c) => c.name === name);
  }

  take(name: string): Deferred {
    const i = this.deferred.findIndex((d) => d.name === name);
    if (i < 0) throw new Error(`no deferred ${name}`);
    return this.deferred.splice(i, 1)[0];
  }

  emit(event: string, payload: unknown = null) {
    for (const handler of this.listeners.get(event) ?? []) handler({ event, id: 0, payload });
  }
}

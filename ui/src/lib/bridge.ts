// The page's only way to the application: named commands and named events, through the bridge
// object the window shell injects. Errors arrive as one sentence (a string).

export type Json = null | boolean | number | string | Json[] | { [key: string]: Json };

export interface BridgeEvent<T = Json> {
  event: string;
  id: number;
  payload: T;
}

export type UnlistenFn = () => void;

interface Bridge {
  invoke(name: string, args?: Record<string, unknown>): Promise<Json>;
  listen(event: string, handler: (event: BridgeEvent) => void): Promise<UnlistenFn>;
  unlisten(event: string, id: number): void;
}

declare global {
  interface Window {
    __VANTORY__?: Bridge;
  }
}

function bridge(): Bridge {
  const b = window.__VANTORY__;
  if (!b) throw new Error("The application bridge is not available.");
  return b;
}

// The one unchecked step: the answer is taken to be what the caller's type says. Code outside the
// contract (lib/contract.ts) and the shell operations below does not call this.
export function invoke<T = Json>(name: string, args: object = {}): Promise<T> {
  return bridge().invoke(name, args as Record<string, unknown>) as Promise<T>;
}

export function listen<T = Json>(event: string, handler: (event: BridgeEvent<T>) => void): Promise<UnlistenFn> {
  return bridge().listen(event, handler as (event: BridgeEvent) => void);
}

// The shell's own operations (its extensions, not the application's registry): arguments as the
// page sends them and what each answers.
export interface DialogFilter {
  name: string;
  extensions: string[];
}

export interface OpenDialogOptions {
  title?: string;
  defaultPath?: string;
  filters?: DialogFilter[];
  multiple?: boolean;
  directory?: boolean;
}

export interface SaveDialogOptions {
  title?: string;
  defaultPath?: string;
  filters?: DialogFilter[];
}

export interface ShellOperationTypes {
  "plugin:app|version": { args: { [key: string]: never }; result: string };
  "plugin:opener|open_url": { args: { url: string }; result: null };
  "plugin:dialog|open": { args: OpenDialogOptions; result: string | string[] | null };
  "plugin:dialog|save": { args: SaveDialogOptions; result: string | null };
  "plugin:event|ready": { args: { [key: string]: never }; result: null };
}

export type ShellOperation = keyof ShellOperationTypes;

function shell<N extends ShellOperation>(name: N, args?: ShellOperationTypes[N]["args"]): Promise<ShellOperationTypes[N]["result"]> {
  return invoke<ShellOperationTypes[N]["result"]>(name, args ?? {});
}

export function getVersion(): Promise<string> {
  return shell("plugin:app|version");
}

export function openUrl(url: string): Promise<null> {
  return shell("plugin:opener|open_url", { url });
}

export function openDialog(options: OpenDialogOptions = {}): Promise<string | string[] | null> {
  return shell("plugin:dialog|open", options);
}

export function saveDialog(options: SaveDialogOptions = {}): Promise<string | null> {
  return shell("plugin:dialog|save", options);
}

// Tells the shell that the page listens now: events it held since the page loaded are delivered.
export function pageReady(): Promise<null> {
  return shell("plugin:event|ready");
}

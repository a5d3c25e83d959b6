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

export function invoke<T = Json>(name: string, args: Record<string, unknown> = {}): Promise<T> {
  return bridge().invoke(name, args) as Promise<T>;
}

export function listen<T = Json>(event: string, handler: (event: BridgeEvent<T>) => void): Promise<UnlistenFn> {
  return bridge().listen(event, handler as (event: BridgeEvent) => void);
}

// The shell's own operations.
export function getVersion(): Promise<string> {
  return invoke<string>("plugin:app|version");
}

export function openUrl(url: string): Promise<null> {
  return invoke<null>("plugin:opener|open_url", { url });
}

export interface DialogFilter {
  name: string;
  extensions: string[];
}

export function openDialog(options: {
  title?: string;
  defaultPath?: string;
  filters?: DialogFilter[];
  multiple?: boolean;
  directory?: boolean;
} = {}): Promise<string | string[] | null> {
  return invoke<string | string[] | null>("plugin:dialog|open", options);
}

export function saveDialog(options: { title?: string; defaultPath?: string; filters?: DialogFilter[] } = {}): Promise<
  string | null
> {
  return invoke<string | null>("plugin:dialog|save", options);
}

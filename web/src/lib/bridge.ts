// The shell injects this object into every page before the page's own scripts run.
export interface BridgeEvent<T = unknown> {
  event: string;
  payload: T;
  id: number;
}

export interface DravikBridge {
  invoke(cmd: string, args?: Record<string, unknown>): Promise<unknown>;
  listen<T = unknown>(event: string, handler: (e: BridgeEvent<T>) => void): Promise<() => void>;
}

declare global {
  interface Window {
    __DRAVIK__?: DravikBridge;
  }
}

export function bridge(): DravikBridge {
  const b = window.__DRAVIK__;
  // Outside the desktop shell there is no bridge; the caller turns this into E_INTERNAL.
  if (!b) throw new TypeError("window.__DRAVIK__ is undefined: the desktop bridge is not available");
  return b;
}

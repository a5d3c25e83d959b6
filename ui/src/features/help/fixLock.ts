import { createContext, useContext } from "react";

// Only one fix runs at a time across the whole report: rows ask the troubleshooter for the lock.
export interface FixLock {
  busy: boolean;
  acquire: () => boolean;
  release: () => void;
}

export const FixLockContext = createContext<FixLock>({ busy: false, acquire: () => true, release: () => undefined });

export function useFixLock(): FixLock {
  return useContext(FixLockContext);
}

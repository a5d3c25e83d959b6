// Polls bring a new status object every 2 s; the page keeps the one it has while every field
// is the same, so an idle connection re-renders nothing. Fields are compared by value when they
// are plain values and by identity otherwise (a nested value counts as changed).
import type { VpnStatus } from "../lib/types";

export function sameStatus(a: VpnStatus | null, b: VpnStatus | null): boolean {
  if (a === b) return true;
  if (!a || !b) return false;
  const left = a as unknown as Record<string, unknown>;
  const right = b as unknown as Record<string, unknown>;
  const keys = Object.keys(left);
  if (keys.length !== Object.keys(right).length) return false;
  return keys.every((key) => Object.prototype.hasOwnProperty.call(right, key) && left[key] === right[key]);
}

// The status to keep: the current object when the new one says the same.
export function keepIfSame(current: VpnStatus | null, next: VpnStatus): VpnStatus {
  return current && sameStatus(current, next) ? current : next;
}

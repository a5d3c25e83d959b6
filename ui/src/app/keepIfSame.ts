// Polls and refreshes bring new objects that mostly say what the page already has. Keeping the
// object it has when the new one holds the same data means an idle page re-renders nothing, and
// the map does not fly its camera again to the same servers every minute.

// Whether two values of the bridge's JSON data are the same: plain values by value, arrays and
// objects member by member (a missing member differs from one that is null).
export function sameData(a: unknown, b: unknown): boolean {
  if (a === b) return true;
  if (typeof a !== "object" || typeof b !== "object" || a === null || b === null) return false;
  if (Array.isArray(a) !== Array.isArray(b)) return false;
  if (Array.isArray(a) && Array.isArray(b)) return a.length === b.length && a.every((v, i) => sameData(v, b[i]));
  const left = a as Record<string, unknown>;
  const right = b as Record<string, unknown>;
  const keys = Object.keys(left);
  if (keys.length !== Object.keys(right).length) return false;
  return keys.every((key) => Object.prototype.hasOwnProperty.call(right, key) && sameData(left[key], right[key]));
}

// The value to keep: the current one when the new one holds the same data.
export function keepIfSame<T>(current: T | null, next: T): T {
  return current !== null && sameData(current, next) ? current : next;
}

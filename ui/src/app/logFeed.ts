// Which entries of a vpn-logs batch are new to the page. The streamer sends a helper's entries
// oldest first and otherwise only ones newer than the last it sent; after a lost connection or a
// restarted helper it sends everything the helper holds, from the start. A restarted helper
// counts its ids from 1 again and may already be past the last id seen, so an id alone cannot
// tell a repeat from a new line: the entry last taken must come back unchanged for the batch to
// be the same helper run.
import type { LogEntry } from "../lib/types";

// The page keeps at most this many of the newest lines (the log box draws fewer).
export const LOG_KEEP_LIMIT = 5000;

function sameEntry(a: LogEntry, b: LogEntry): boolean {
  return Number(a.id) === Number(b.id) && a.timestamp === b.timestamp && a.level === b.level && a.message === b.message;
}

// The entries of `batch` not taken before, given the entry taken last (none at first).
export function unseenEntries(batch: LogEntry[], last: LogEntry | null): LogEntry[] {
  if (batch.length === 0 || !last) return batch;
  if (Number(batch[0].id) > Number(last.id)) return batch;
  const at = batch.findIndex((entry) => Number(entry.id) === Number(last.id));
  // The last entry is still there, unchanged: the same run re-sent, only what follows it is new.
  if (at >= 0 && sameEntry(batch[at], last)) return batch.slice(at + 1);
  // Gone or changed: another run, every line of it unseen.
  return batch;
}

// `list` with `fresh` appended, trimmed to the newest `limit` entries.
export function appendBounded(list: LogEntry[], fresh: LogEntry[], limit = LOG_KEEP_LIMIT): LogEntry[] {
  if (fresh.length === 0) return list;
  const joined = list.length === 0 ? fresh : [...list, ...fresh];
  return joined.length > limit ? joined.slice(joined.length - limit) : joined;
}

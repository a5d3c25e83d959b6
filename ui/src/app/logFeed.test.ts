import { describe, expect, it } from "vitest";

import type { LogEntry } from "../lib/types";
import { appendBounded, unseenEntries } from "./logFeed";

const entry = (id: number, message = `line ${id}`, timestamp = "10:00:00"): LogEntry => ({ id, timestamp, level: "INFO", message });
const ids = (list: LogEntry[]) => list.map((e) => `${e.id}:${e.message}`);

describe("unseenEntries", () => {
  it.each<[string, LogEntry[], LogEntry | null, string[]]>([
    ["the first batch", [entry(1), entry(2)], null, ["1:line 1", "2:line 2"]],
    ["newer ids only", [entry(3), entry(4)], entry(2), ["3:line 3", "4:line 4"]],
    ["a batch that starts at the last entry", [entry(2), entry(3)], entry(2), ["3:line 3"]],
    ["the same run re-sent from the start", [entry(1), entry(2), entry(3)], entry(2), ["3:line 3"]],
    ["the same run re-sent, nothing new", [entry(1), entry(2)], entry(2), []],
    ["a restarted run that stays below the last id", [entry(1, "again")], entry(3), ["1:again"]],
    ["a restarted run past the last id", [entry(1, "a"), entry(2, "b"), entry(3, "c")], entry(2), ["1:a", "2:b", "3:c"]],
    ["a restarted run with the same message at the last id", [entry(1), entry(2, "line 2", "10:05:00")], entry(2), ["1:line 1", "2:line 2"]],
    ["a ring emptied for a new connection (ids go on)", [entry(9), entry(10)], entry(4), ["9:line 9", "10:line 10"]],
  ])("%s", (_name, batch, last, expected) => {
    expect(ids(unseenEntries(batch, last))).toEqual(expected);
  });
});

describe("appendBounded", () => {
  it("appends and keeps the newest entries within the limit", () => {
    expect(ids(appendBounded([entry(1)], [entry(2), entry(3)], 5))).toEqual(["1:line 1", "2:line 2", "3:line 3"]);
    expect(ids(appendBounded([entry(1), entry(2)], [entry(3), entry(4)], 3))).toEqual(["2:line 2", "3:line 3", "4:line 4"]);
    expect(ids(appendBounded([], [entry(1), entry(2), entry(3)], 2))).toEqual(["2:line 2", "3:line 3"]);
    const list = [entry(1)];
    expect(appendBounded(list, [], 2)).toBe(list);
  });
});

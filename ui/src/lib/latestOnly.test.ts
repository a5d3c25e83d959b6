import { renderHook } from "@testing-library/react";
import { describe, expect, it } from "vitest";

import { LatestOnly, useLatestOnly, type Ticket } from "./latestOnly";

// A step takes ticket `name` of a kind, expires a kind, or unmounts or mounts the owner.
type Step = ["take", string, string] | ["expire", string] | ["unmount"] | ["mount"];

describe("LatestOnly", () => {
  it.each<[string, Step[], string[]]>([
    ["a lone ticket is current", [["take", "a", "plan"]], ["a"]],
    ["a newer ticket of the kind supersedes an older one", [["take", "a", "plan"], ["take", "b", "plan"]], ["b"]],
    ["kinds do not touch each other", [["take", "a", "plan"], ["take", "b", "run"]], ["a", "b"]],
    ["an expired kind has no current ticket", [["take", "a", "plan"], ["take", "b", "run"], ["expire", "plan"]], ["b"]],
    ["a ticket taken after the expiry is current", [["take", "a", "plan"], ["expire", "plan"], ["take", "b", "plan"]], ["b"]],
    ["nothing is current while unmounted", [["take", "a", "plan"], ["take", "b", "run"], ["unmount"]], []],
    ["mounted again, the newest tickets count again", [["take", "a", "plan"], ["unmount"], ["mount"]], ["a"]],
    ["the default kind is a kind of its own", [["take", "a", ""], ["take", "b", "plan"], ["take", "c", ""]], ["b", "c"]],
  ])("%s", (_, steps, current) => {
    const latest = new LatestOnly();
    const tickets = new Map<string, Ticket>();
    for (const step of steps) {
      if (step[0] === "take") tickets.set(step[1], latest.take(step[2]));
      else if (step[0] === "expire") latest.expire(step[1]);
      else if (step[0] === "unmount") latest.unmount();
      else latest.mount();
    }
    expect([...tickets].filter(([, ticket]) => ticket()).map(([name]) => name)).toEqual(current);
  });

  it("the hook keeps one instance across renders and unmounts it with the component", () => {
    const { result, rerender, unmount } = renderHook(() => useLatestOnly());
    const first = result.current;
    const ticket = first.take("plan");
    rerender();
    expect(result.current).toBe(first);
    expect(ticket()).toBe(true);
    expect(first.mounted()).toBe(true);
    unmount();
    expect(ticket()).toBe(false);
    expect(first.mounted()).toBe(false);
  });
});

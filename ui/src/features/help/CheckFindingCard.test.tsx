import { cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";

import { CheckFindingCard } from "./CheckFindingCard";
import type { CheckResult } from "../../lib/types";

afterEach(cleanup);

const base: CheckResult = {
  code: "VT-NET-001",
  category: "connectivity",
  name: "Internet Connectivity",
  status: "passed",
  severity: "info",
  confidence: "confirmed",
  message: "Internet is reachable.",
  detail: null,
  evidence: [],
  remediation: [],
  duration_ms: 0,
  platform: null,
};

describe("a finding card", () => {
  it.each(["passed", "failed"] as const)("of a %s check with nothing underneath is no toggle", (status) => {
    render(<CheckFindingCard check={{ ...base, status }} />);
    expect(screen.queryByRole("button")).toBeNull();
    expect(document.querySelector("[aria-expanded]")).toBeNull();
    fireEvent.click(screen.getByText("Internet is reachable."));
    expect(document.querySelector("[aria-expanded]")).toBeNull();
    expect(screen.queryByTestId("finding-chevron")).toBeNull();
  });

  it("with a detail toggles, starting open when the check failed", () => {
    render(<CheckFindingCard check={{ ...base, status: "failed", detail: "No route." }} />);
    const head = screen.getByRole("button", { name: /Internet Connectivity/ });
    expect(head.getAttribute("aria-expanded")).toBe("true");
    expect(screen.getByText("No route.")).toBeTruthy();
    fireEvent.click(head);
    expect(head.getAttribute("aria-expanded")).toBe("false");
    expect(screen.queryByText("No route.")).toBeNull();
  });
});

// The drawer's tab list follows the tab pattern: one Tab stop, arrows and Home/End move and
// choose.
import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";

import { ToastHost } from "../../components/toast/ToastHost";
import { UnitBridge } from "../../test/fakeBridge";
import { HelpDrawer } from "./HelpDrawer";

beforeEach(() => {
  new UnitBridge({ get_diagnostic_plan: { defer: true } });
});
afterEach(() => {
  cleanup();
  delete window.__VANTORY__;
});

function open() {
  render(
    <ToastHost>
      <HelpDrawer
      open
      onClose={() => {}}
      configContent={null}
      configFilename={null}
      configPath={null}
      logs={[]}
      onClearLogs={() => {}}
      lastVpnError={null}
      />
    </ToastHost>,
  );
}

const tab = (name: string) => screen.getByRole("tab", { name });
const selected = () => screen.getAllByRole("tab").filter((t) => t.getAttribute("aria-selected") === "true").map((t) => t.textContent);

describe("the help drawer's tabs", () => {
  it("give one Tab stop, the active tab", () => {
    open();
    expect(screen.getAllByRole("tab").map((t) => t.tabIndex)).toEqual([0, -1, -1, -1]);
    expect(screen.getByRole("tablist").getAttribute("aria-orientation")).toBe("horizontal");
  });

  it.each([
    ["FAQ", "ArrowRight", "Troubleshoot"],
    ["FAQ", "ArrowLeft", "Config"],
    ["Config", "ArrowRight", "FAQ"],
    ["Logs", "ArrowLeft", "Troubleshoot"],
    ["Logs", "Home", "FAQ"],
    ["Troubleshoot", "End", "Config"],
  ])("from %s, %s moves to and chooses %s", async (from, key, to) => {
    open();
    fireEvent.click(tab(from));
    tab(from).focus();
    await act(async () => {
      fireEvent.keyDown(tab(from), { key });
    });
    expect(document.activeElement).toBe(tab(to));
    expect(selected()).toEqual([to]);
    expect(tab(to).tabIndex).toBe(0);
    expect(screen.getAllByRole("tab").filter((t) => t.tabIndex === 0)).toHaveLength(1);
    expect(screen.getByRole("tabpanel").id).toBe(`help-tabpanel-${to.toLowerCase()}`);
  });

  it("other keys change nothing", () => {
    open();
    tab("FAQ").focus();
    fireEvent.keyDown(tab("FAQ"), { key: "ArrowDown" });
    fireEvent.keyDown(tab("FAQ"), { key: "a" });
    expect(selected()).toEqual(["FAQ"]);
    expect(document.activeElement).toBe(tab("FAQ"));
  });
});

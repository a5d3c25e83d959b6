// The help drawer: frame, tabs, FAQ links, logs, and the troubleshooter's run, fixes and bundle.
import type { Page } from "playwright-core";
import { afterAll, describe, expect, it } from "vitest";

import { STATUS_DISCONNECTED, type FakeBridge, type Held } from "./fakeBridge";
import { animationsDone, closeBrowser, expectCalled, ORIGIN, seriousViolations, settle, startPage, startSignedIn, toasts } from "./harness";
import { BUNDLE, PASSED, PLAN, REPORT } from "./recorded";

afterAll(closeBrowser);

// The symptom the reports were recorded with.
const ERROR = REPORT.symptom_summary as string;

type Check = (typeof REPORT.checks)[number];
const check = (code: string): Check => {
  const found = REPORT.checks.find((c: Check) => c.code === code);
  if (!found) throw new Error(`the recorded report has no ${code}`);
  return found;
};
// The recorded findings the fix flow uses: no helper running, and a server name no lookup finds.
const HELPER = check("VT-ENV-001");
const DNS = check("VT-NET-002");
const fixOf = (c: Check, id: string) => c.remediation.find((r: { command_id: string | null }) => r.command_id === id);
const RESTART = fixOf(HELPER, "fix-restart-helper");
const FLUSH = fixOf(DNS, "fix-flush-dns");
// The helper's own words after a restart that worked (as the bundle was recorded with).
const RESTARTED = "Helper service restarted successfully.";

// The real checks mark no evidence sensitive; the page must still hide a value that is.
const SECRET = { label: "Auth token", value: "abc123secret", is_sensitive: true };
const WITH_SECRET = structuredClone(REPORT);
for (const holder of [
  WITH_SECRET.checks.find((c: Check) => c.code === HELPER.code),
  WITH_SECRET.hypotheses.find((h: { check_code: string }) => h.check_code === HELPER.code),
]) {
  (holder.evidence ?? holder.supporting_evidence).push(SECRET);
}
const SKIPPED = REPORT.checks.filter((c: Check) => c.status === "skipped");
// A passed check with nothing more to show.
const BARE = REPORT.checks.find((c: Check) => c.status === "passed" && !c.detail && c.evidence.length === 0 && c.remediation.length === 0);

const drawer = (page: Page) => page.getByTestId("help-drawer");

async function openHelp(page: Page) {
  await page.getByRole("button", { name: "Help and Troubleshooting" }).click();
  await drawer(page).waitFor();
}

async function withError(extra: Record<string, unknown> = {}) {
  const started = await startSignedIn({
    answers: {
      get_vpn_status: { ok: { ...STATUS_DISCONNECTED, last_error: ERROR } },
      get_diagnostic_plan: { ok: PLAN },
      run_diagnostics: { defer: true },
      ...extra,
    },
  });
  // The status poll brings the connection's last error.
  await started.page.clock.runFor(2000);
  await expectCalled(started.fake, "get_vpn_status");
  await settle(started.page);
  return started;
}

describe("help drawer frame and tabs", () => {
  it("opens from the tray above the sign-in dialog, with four tabs, FAQ links through the shell, and closes on Escape", async () => {
    const { page, fake, errors } = await startPage({ answers: { get_diagnostic_plan: { ok: PLAN }, "plugin:opener|open_url": { ok: null } } });
    await page.getByTestId("sign-in-dialog").waitFor();
    await fake.emit("tray-open-help");
    await drawer(page).getByRole("heading", { name: "Help & Troubleshooting" }).waitFor();
    const tabs = drawer(page).getByRole("tablist", { name: "Help sections" }).getByRole("tab");
    expect(await tabs.allTextContents()).toEqual(["FAQ", "Troubleshoot", "Logs", "Config"]);
    expect(await tabs.evaluateAll((n) => n.map((t) => [t.id, t.getAttribute("aria-controls"), t.getAttribute("aria-selected")]))).toEqual([
      ["help-tab-faq", "help-tabpanel-faq", "true"],
      ["help-tab-troubleshoot", "help-tabpanel-troubleshoot", "false"],
      ["help-tab-logs", "help-tabpanel-logs", "false"],
      ["help-tab-config", "help-tabpanel-config", "false"],
    ]);
    // The troubleshooter starts with the panel, whatever tab shows.
    await expectCalled(fake, "get_diagnostic_plan");
    expect((await fake.calls("get_diagnostic_plan"))[0].args).toEqual({ mode: "quick", configPath: null, lastError: null });
    await animationsDone(drawer(page));
    const box = await drawer(page).boundingBox();
    expect(box).toMatchObject({ width: 672, height: 816 });
    expect(box!.x + box!.width).toBe(1496);

    await drawer(page).getByRole("button", { name: "Having trouble?" }).click();
    await drawer(page).getByRole("link", { name: "👉 Contact Tech Support" }).click();
    await drawer(page).getByRole("link", { name: "Vantory VPN FAQ page" }).click();
    const opened = (await fake.calls("plugin:opener|open_url")).map((c) => c.args.url);
    expect(opened).toEqual(["https://www.brackmoor.com/contact", "https://help.brackmoor.com/en/articles/vantory-vpn-faq"]);
    expect(page.url()).toBe(`${ORIGIN}/index.html`);
    expect(await seriousViolations(page)).toEqual([]);

    await page.keyboard.press("Escape");
    await drawer(page).waitFor({ state: "detached" });
    await fake.emit("tray-open-help");
    // The expanded FAQ entry stays from one opening to the next.
    await drawer(page).getByText("If you're unsure what's going wrong:").waitFor();
    await animationsDone(drawer(page));
    await page.mouse.click(100, 400);
    await drawer(page).waitFor({ state: "detached" });
    expect(errors).toEqual([]);
  });

  it("opens on Troubleshoot while a connection error stands, with the symptom and the run button", async () => {
    const { page, fake } = await withError();
    await openHelp(page);
    expect(await drawer(page).getByRole("tab", { name: "Troubleshoot" }).getAttribute("aria-selected")).toBe("true");
    await drawer(page).getByText("Current symptom").waitFor();
    await drawer(page).getByText("We can turn that failure into a ranked diagnosis.").waitFor();
    await expectCalled(fake, "get_diagnostic_plan");
    expect((await fake.calls("get_diagnostic_plan"))[0].args).toEqual({ mode: "quick", configPath: null, lastError: ERROR });
  });
});

describe("logs tab", () => {
  it("shows overlapping batches once, a restarted helper's lines, copies exact lines and clears", async () => {
    const { page, fake, context } = await startPage({ answers: { get_diagnostic_plan: { ok: PLAN } } });
    await context.grantPermissions(["clipboard-read", "clipboard-write"], { origin: ORIGIN });
    await fake.emit("tray-open-help");
    await drawer(page).getByRole("tab", { name: "Logs" }).click();
    await drawer(page).getByText("No logs available").waitFor();
    expect(await drawer(page).getByRole("button", { name: "Copy" }).isDisabled()).toBe(true);
    const line = (id: number, level: string, message: string) => ({ id, timestamp: `10:00:0${id}`, level, message });
    await fake.emit("vpn-logs", [line(1, "INFO", "starting"), line(2, "WARN", "slow")]);
    await fake.emit("vpn-logs", [line(2, "WARN", "slow"), line(3, "ERROR", "failed")]);
    await fake.emit("vpn-logs", [line(1, "NOTE", "helper restarted")]);
    const lines = drawer(page).getByTestId("help-log-line");
    await expect.poll(() => lines.count()).toBe(4);
    expect(await lines.allInnerTexts()).toEqual([
      "10:00:01\n[INFO]\nstarting",
      "10:00:02\n[WARN]\nslow",
      "10:00:03\n[ERROR]\nfailed",
      "10:00:01\n[NOTE]\nhelper restarted",
    ].map((t) => expect.stringMatching(t.replace(/[[\]]/g, "\\$&").replace(/\n/g, "\\s*"))));
    // The box keeps its last line in view.
    const scrolled = await drawer(page).getByTestId("help-log-box").evaluate((el) => el.scrollTop + el.clientHeight >= el.scrollHeight - 1);
    expect(scrolled).toBe(true);
    await drawer(page).getByRole("button", { name: "Copy" }).click();
    await expect.poll(() => toasts(page)).toEqual([{ type: "success", text: "Logs copied to clipboard" }]);
    expect(await page.evaluate(() => navigator.clipboard.readText())).toBe(
      "[10:00:01] [INFO] starting\n[10:00:02] [WARN] slow\n[10:00:03] [ERROR] failed\n[10:00:01] [NOTE] helper restarted",
    );
    // A notice above the drawer takes presses without closing it.
    await page.locator("[data-toast-type]").first().click();
    expect(await drawer(page).isVisible()).toBe(true);
    await drawer(page).getByRole("button", { name: "Clear" }).click();
    await drawer(page).getByText("No logs available").waitFor();
  });

  it("every level tag fits its column, clear of the message", async () => {
    const { page, fake } = await startPage({ answers: { get_diagnostic_plan: { ok: PLAN } } });
    await fake.emit("tray-open-help");
    await drawer(page).getByRole("tab", { name: "Logs" }).click();
    const levels = ["SUCCESS", "WARNING", "ERROR", "NOTE", "INFO"];
    await fake.emit("vpn-logs", levels.map((level, i) => ({ id: i + 1, timestamp: "10:00:01", level, message: "Initialization Sequence Completed" })));
    const lines = drawer(page).getByTestId("help-log-line");
    await expect.poll(() => lines.count()).toBe(levels.length);
    const boxes = await lines.evaluateAll((nodes) =>
      nodes.map((line) => {
        const tag = line.children[1];
        const text = document.createRange();
        text.selectNodeContents(tag);
        return { text: text.getBoundingClientRect().right, column: tag.getBoundingClientRect().right, message: line.lastElementChild!.getBoundingClientRect().left };
      }),
    );
    // One column for every line, each tag inside it and a gap before the message.
    expect(Math.max(...boxes.map((b) => b.column)) - Math.min(...boxes.map((b) => b.column)), JSON.stringify(boxes)).toBeLessThan(0.5);
    for (const b of boxes) {
      expect(b.text).toBeLessThanOrEqual(b.column + 0.5);
      expect(b.message - b.text).toBeGreaterThanOrEqual(6);
    }
  });

  it("shows the empty configuration", async () => {
    const { page, fake } = await startPage({ answers: { get_diagnostic_plan: { ok: PLAN } } });
    await fake.emit("tray-open-help");
    await drawer(page).getByRole("tab", { name: "Config" }).click();
    await drawer(page).getByText("No VPN configuration loaded").waitFor();
    await drawer(page).getByText("Connect to a VPN server to view its config").waitFor();
    expect(await drawer(page).getByRole("button", { name: "Copy" }).isDisabled()).toBe(true);
  });
});

describe("troubleshooter", () => {
  it("runs with progress, shows the report, fixes, reruns a second later, copies and saves the bundle", async () => {
    const { page, fake, context, errors } = await withError({
      execute_remediation: { ok: { success: true, message: RESTARTED } },
      generate_support_bundle: { ok: BUNDLE },
      "plugin:dialog|save": [{ ok: "/home/u/bundle.json" }, { ok: null }],
      save_support_bundle: { ok: null },
    });
    await context.grantPermissions(["clipboard-read", "clipboard-write"], { origin: ORIGIN });
    await openHelp(page);
    await expectCalled(fake, "get_diagnostic_plan");
    await drawer(page).getByRole("button", { name: "Run Diagnostics" }).click();
    const progress = drawer(page).getByTestId("diagnostics-progress");
    expect(PLAN.total_checks).toBe(16);
    await progress.getByText("Running 16 diagnostic checks...").waitFor();
    expect(await progress.locator("li").allTextContents()).toEqual(PLAN.checks.slice(0, 8).map((c: { name: string }) => c.name));
    await progress.getByText("And 8 more checks...").waitFor();
    expect(await drawer(page).getByRole("button", { name: "Run Check" }).isDisabled()).toBe(true);
    const [run] = await fake.pending("run_diagnostics");
    expect((await fake.calls("run_diagnostics"))[0].args).toEqual({ mode: "quick", configPath: null, lastError: ERROR });
    await fake.settle(run, { ok: WITH_SECRET });

    const lead = REPORT.hypotheses[0];
    await drawer(page).getByText(REPORT.summary.verdict).waitFor();
    await drawer(page).getByText(`Leading diagnosis: ${lead.why_it_fits}`).waitFor();
    await drawer(page).getByText(`Likely fixes: ${lead.likely_fixes.join(", ")}`).waitFor();
    expect(await drawer(page).getByTestId("hypothesis-card").count()).toBe(REPORT.hypotheses.length);
    // Every failed finding opens by itself, the helper's among them.
    expect(HELPER.status).toBe("failed");
    const failed = drawer(page).getByTestId(`finding-${HELPER.code}`);
    expect(await failed.getByRole("button", { name: new RegExp(HELPER.name) }).getAttribute("aria-expanded")).toBe("true");
    expect(await drawer(page).getByText("[redacted]").count()).toBe(2);
    expect(await drawer(page).getByText("abc123secret").count()).toBe(0);
    // A passed check with nothing more to show has no chevron.
    expect(BARE).toBeDefined();
    expect(await drawer(page).getByTestId(`finding-${BARE.code}`).getByTestId("finding-chevron").count()).toBe(0);
    const skipped = drawer(page).getByTestId("skipped-checks");
    expect(SKIPPED.length).toBeGreaterThan(0);
    expect(await skipped.locator("summary").textContent()).toBe(`${SKIPPED.length} check(s) skipped`);
    expect(await drawer(page).getByTestId(`finding-${SKIPPED[0].code}`).isVisible()).toBe(false);
    await drawer(page).getByText(`${REPORT.summary.total_checks} checks in ${REPORT.duration_ms}ms`).waitFor();
    await drawer(page).getByText(`${REPORT.platform.os} ${REPORT.platform.os_version} (${REPORT.platform.arch})`).waitFor();

    expect(RESTART).toMatchObject({ auto_fixable: true, requires_elevation: true });
    await failed.getByRole("button", { name: "Fix (Admin)" }).click();
    await expect.poll(() => toasts(page)).toEqual([
      { type: "success", text: RESTARTED },
      { type: "success", text: "Fix applied. Running diagnostics again..." },
    ]);
    expect((await fake.calls("execute_remediation"))[0].args).toEqual({ commandId: "fix-restart-helper" });
    await drawer(page)
      .getByTestId("remediation-attempts")
      .getByText(new RegExp(`^Success: ${RESTART.label} \\(2026-01-05T10:00:\\d\\d\\.\\d{3}Z\\)$`))
      .waitFor();
    expect(await fake.count("run_diagnostics")).toBe(1);
    await page.clock.runFor(1000);
    await expectCalled(fake, "run_diagnostics", 2);
    const [rerun] = await fake.pending("run_diagnostics");
    await fake.settle(rerun, { ok: REPORT });
    await drawer(page).getByText(REPORT.summary.verdict).waitFor();
    expect(await drawer(page).getByText("[redacted]").count()).toBe(0);

    await drawer(page).getByRole("button", { name: "Copy Summary" }).first().click();
    await expect.poll(() => page.evaluate(() => navigator.clipboard.readText())).toBe(BUNDLE.content);
    const bundleCall = (await fake.calls("generate_support_bundle"))[0].args;
    expect(bundleCall.configPath).toBeNull();
    expect(bundleCall.lastError).toBe(ERROR);
    expect(bundleCall.remediationAttempts).toEqual([
      expect.objectContaining({ command_id: "fix-restart-helper", label: RESTART.label, success: true, message: RESTARTED }),
    ]);
    await drawer(page).getByRole("button", { name: "Save Bundle" }).click();
    await expectCalled(fake, "save_support_bundle");
    expect((await fake.calls("plugin:dialog|save"))[0].args).toEqual({
      defaultPath: BUNDLE.json_filename,
      filters: [{ name: "JSON", extensions: ["json"] }],
    });
    expect((await fake.calls("save_support_bundle"))[0].args).toEqual({ path: "/home/u/bundle.json", content: BUNDLE.json_content });
    await expect.poll(async () => (await toasts(page)).map((t) => t.text)).toContain("Diagnostic bundle saved");
    // A cancelled dialog saves nothing and says nothing.
    expect(await drawer(page).getByRole("button", { name: "Save JSON Bundle" }).count()).toBe(1);
    await drawer(page).getByRole("button", { name: "Save Bundle", exact: true }).click();
    await expectCalled(fake, "plugin:dialog|save", 2);
    await settle(page);
    expect(await fake.count("save_support_bundle")).toBe(1);
    expect(errors).toEqual([]);
  });

  it("Run Again in the second after a fix runs once; closing the drawer cancels the rerun", async () => {
    const { page, fake } = await withError({ execute_remediation: { ok: { success: true, message: "DNS cache flushed" } } });
    await openHelp(page);
    await drawer(page).getByRole("button", { name: "Run Diagnostics" }).click();
    let [id] = await waitPending(fake);
    await fake.settle(id, { ok: REPORT });
    // The failed lookup's card is open; its fix needs no root.
    expect(DNS.status).toBe("failed");
    expect(FLUSH).toMatchObject({ auto_fixable: true, requires_elevation: false });
    const dns = drawer(page).getByTestId(`finding-${DNS.code}`);
    expect(await dns.getByRole("button", { name: new RegExp(DNS.name) }).getAttribute("aria-expanded")).toBe("true");
    await dns.getByRole("button", { name: "Fix this" }).click();
    expect((await fake.calls("execute_remediation"))[0].args).toEqual({ commandId: "fix-flush-dns" });
    await expect.poll(async () => (await toasts(page)).length).toBe(2);
    await drawer(page).getByRole("button", { name: "Run Again" }).click();
    [id] = await waitPending(fake);
    expect(await fake.count("run_diagnostics")).toBe(2);
    await page.clock.runFor(1500);
    await settle(page);
    expect(await fake.count("run_diagnostics")).toBe(2);
    await fake.settle(id, { ok: REPORT });

    await dns.getByRole("button", { name: "Fix this" }).click();
    await expect.poll(() => drawer(page).getByTestId("remediation-attempts").locator("li").count()).toBe(2);
    await page.keyboard.press("Escape");
    await drawer(page).waitFor({ state: "detached" });
    await page.clock.runFor(1500);
    await settle(page);
    expect(await fake.count("run_diagnostics")).toBe(2);
  });

  // The fix's row goes with the report that Run Again takes away; the fix's answer still counts.
  it.each([
    [true, "DNS cache flushed", "success", "Success"],
    [false, "The DNS cache could not be flushed.", "error", "Failed"],
  ] as const)("a fix answering (success %j) after Run Again took its row away is shown, listed and bundled", async (success, message, type, word) => {
    const { page, fake, context } = await withError({ execute_remediation: { defer: true }, generate_support_bundle: { ok: BUNDLE } });
    await context.grantPermissions(["clipboard-read", "clipboard-write"], { origin: ORIGIN });
    await openHelp(page);
    await drawer(page).getByRole("button", { name: "Run Diagnostics" }).click();
    let [run] = await waitPending(fake);
    await fake.settle(run, { ok: REPORT });
    const dns = drawer(page).getByTestId(`finding-${DNS.code}`);
    await dns.getByRole("button", { name: "Fix this" }).click();
    await expectCalled(fake, "execute_remediation");
    await dns.getByRole("button", { name: "Fixing..." }).waitFor();
    await drawer(page).getByRole("button", { name: "Run Again" }).click();
    await dns.waitFor({ state: "detached" });
    [run] = await waitPending(fake);
    const [fix] = await fake.pending("execute_remediation");
    await fake.settle(fix, { ok: { success, message } });
    const shown = success ? [{ type, text: message }, { type: "success", text: "Fix applied. Running diagnostics again..." }] : [{ type, text: message }];
    await expect.poll(() => toasts(page)).toEqual(shown);
    // The run going now began before the fix acted: a successful fix's rerun follows it.
    await page.clock.runFor(1000);
    await settle(page);
    expect(await fake.count("run_diagnostics")).toBe(2);
    await fake.settle(run, { ok: REPORT });
    if (success) {
      await expectCalled(fake, "run_diagnostics", 3);
      [run] = await waitPending(fake);
      await fake.settle(run, { ok: REPORT });
    }
    const listed = drawer(page).getByTestId("remediation-attempts").locator("li");
    await expect.poll(() => listed.allTextContents()).toEqual([expect.stringMatching(new RegExp(`^${word}: ${FLUSH.label} \\(2026-01-05T10:00:\\d\\d\\.\\d{3}Z\\)$`))]);
    await settle(page);
    expect(await fake.count("run_diagnostics")).toBe(success ? 3 : 2);
    await drawer(page).getByRole("button", { name: "Copy Summary" }).first().click();
    await expectCalled(fake, "generate_support_bundle");
    expect((await fake.calls("generate_support_bundle"))[0].args.remediationAttempts).toEqual([
      expect.objectContaining({ command_id: "fix-flush-dns", label: FLUSH.label, success, message }),
    ]);
  });

  it("a failed run, a failed fix and a report with every check passed", async () => {
    const { page, fake } = await withError({ execute_remediation: { err: "boom" } });
    await openHelp(page);
    await drawer(page).getByRole("button", { name: "Run Diagnostics" }).click();
    let [id] = await waitPending(fake);
    await fake.settle(id, { err: "engine failed" });
    await expect.poll(() => toasts(page)).toEqual([{ type: "error", text: "Failed to run diagnostics" }]);
    await drawer(page).getByRole("button", { name: "Run Diagnostics" }).click();
    [id] = await waitPending(fake);
    await fake.settle(id, { ok: REPORT });
    await drawer(page).getByTestId(`finding-${HELPER.code}`).getByRole("button", { name: "Fix (Admin)" }).click();
    await expect.poll(async () => (await toasts(page)).map((t) => t.text)).toContain("Remediation failed");
    expect(await drawer(page).getByTestId("remediation-attempts").count()).toBe(0);
    await drawer(page).getByRole("button", { name: "Run Again" }).click();
    [id] = await waitPending(fake);
    await fake.settle(id, { ok: PASSED });
    await drawer(page).getByText("All checks passed").waitFor();
    expect(PASSED.summary).toMatchObject({ failed: 0, warnings: 0, total_checks: PASSED.summary.passed });
    await drawer(page).getByText(PASSED.summary.verdict).waitFor();
    expect(await drawer(page).getByRole("button", { name: "Save JSON Bundle" }).count()).toBe(0);
  });
});

async function waitPending(fake: FakeBridge): Promise<Held<"run_diagnostics">[]> {
  const end = Date.now() + 10_000;
  for (;;) {
    const ids = await fake.pending("run_diagnostics");
    if (ids.length > 0) return ids;
    if (Date.now() > end) throw new Error("run_diagnostics was not invoked");
    await new Promise((r) => setTimeout(r, 50));
  }
}

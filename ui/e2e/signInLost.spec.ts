// Signed in, then a command answers that nobody is signed in (the sign-in expired at the
// service): the page signs out as a sign-out does and shows the sign-in dialog, once, without a
// notice of its own, wherever the answer came from.
import type { Page } from "playwright-core";
import { afterAll, describe, expect, it } from "vitest";

import { NOT_SIGNED_IN, USER, type Answers, type FakeBridge } from "./fakeBridge";
import { closeBrowser, expectCalled, settle, startSignedIn, toasts } from "./harness";
import { SERVERS, configFor } from "./serverFixture";

afterAll(closeBrowser);

const pickRow = (page: Page, key: string) => page.locator(`[data-testid=server-row][data-key="${key}"] button[aria-pressed]`).click();

interface Site {
  answers: Answers;
  // Brings the failing answer once the page is signed in and its first refresh has ended.
  act: (page: Page, fake: FakeBridge) => Promise<void>;
}

const SITES: Record<string, Site> = {
  "the account record of the minute's refresh": {
    answers: { get_user_self: [{ ok: USER }, { ok: USER }, { err: NOT_SIGNED_IN }] },
    act: async (page, fake) => {
      // Settings open, saying who is signed in, when the answer comes.
      await page.getByRole("button", { name: "Settings" }).click();
      await page.getByText("Logged in as").waitFor();
      await page.clock.runFor(60_000);
      await expectCalled(fake, "get_user_self", 3);
    },
  },
  "the server lists": {
    answers: { get_vpn_servers: [{ ok: SERVERS }, { ok: SERVERS }, { err: NOT_SIGNED_IN }] },
    act: async (page, fake) => {
      await page.clock.runFor(60_000);
      await expectCalled(fake, "get_vpn_servers", 3);
    },
  },
  "the running machines": {
    answers: { get_running_instances: [{ ok: [] }, { ok: [] }, { err: NOT_SIGNED_IN }] },
    act: async (page, fake) => {
      await page.clock.runFor(60_000);
      await expectCalled(fake, "get_running_instances", 3);
    },
  },
  "a configuration download": {
    answers: { get_vpn_config: { err: NOT_SIGNED_IN } },
    act: async (page, fake) => {
      await pickRow(page, "eu-west-1");
      await expectCalled(fake, "get_vpn_config");
    },
  },
  "the header's refresh": {
    answers: { get_user_self: [{ ok: USER }, { ok: USER }, { err: NOT_SIGNED_IN }] },
    act: async (page, fake) => {
      await page.getByRole("button", { name: "Refresh Brackmoor data" }).click();
      await expectCalled(fake, "get_user_self", 3);
    },
  },
  "the tray's connect request": {
    answers: { get_vpn_config: [{ ok: configFor("eu-west-1", "udp") }, { err: NOT_SIGNED_IN }] },
    act: async (page, fake) => {
      await pickRow(page, "eu-west-1");
      await expectCalled(fake, "tray_set_selection");
      await fake.emit("tray-connect-request");
      await expectCalled(fake, "get_vpn_config", 2);
    },
  },
};

// The signed-out state as a sign-out leaves it: the dialog (one), no list, no account in
// Settings, no notice, the tray's pick cleared once since the failure, and no sign-out request.
async function expectSignedOut(page: Page, fake: FakeBridge, clearsBefore: number) {
  const dialog = page.getByTestId("sign-in-dialog");
  await dialog.waitFor();
  await settle(page);
  expect(await dialog.count()).toBe(1);
  expect(await page.getByRole("heading", { name: "Sign in to Vantory VPN" }).count()).toBe(1);
  expect(await page.getByTestId("server-row").count()).toBe(0);
  expect(await page.getByText("Logged in as").count()).toBe(0);
  expect(await toasts(page)).toEqual([]);
  expect(await fake.count("tray_clear_selection")).toBe(clearsBefore + 1);
  expect(await fake.count("auth_logout")).toBe(0);
  // The poll and the refresh have stopped, as after a sign-out; nothing shows up later either.
  const polls = await fake.count("get_vpn_status");
  const records = await fake.count("get_user_self");
  await page.clock.runFor(61_000);
  await settle(page);
  expect(await fake.count("get_vpn_status")).toBe(polls);
  expect(await fake.count("get_user_self")).toBe(records);
  expect(await toasts(page)).toEqual([]);
}

describe("a command answering that nobody is signed in after sign-in", () => {
  it.each(Object.entries(SITES))("%s brings the sign-in dialog as at start-up", async (_name, site) => {
    const { page, fake } = await startSignedIn({ answers: { get_vpn_servers: { ok: SERVERS }, ...site.answers } as Answers });
    await page.getByTestId("server-row").first().waitFor();
    await expectCalled(fake, "get_running_instances", 2); // the start-up's refresh and the first periodic one
    const clears = await fake.count("tray_clear_selection");
    await site.act(page, fake);
    await expectSignedOut(page, fake, clears);
    // Signing in again goes on as at start-up.
    await fake.answer("get_user_self", { ok: USER });
    await fake.answer("get_vpn_servers", { ok: SERVERS });
    await fake.answer("get_running_instances", { ok: [] });
    await fake.answer("get_vpn_config", { ok: configFor("eu-west-1", "udp") });
    await page.getByRole("button", { name: "Log in with browser" }).click();
    await page.getByTestId("sign-in-dialog").waitFor({ state: "detached" });
    await page.getByTestId("server-row").first().waitFor();
  });

  it("several answering at once give one dialog and one sign-out", async () => {
    const { page, fake } = await startSignedIn({ answers: { get_vpn_servers: { ok: SERVERS } } });
    await page.getByTestId("server-row").first().waitFor();
    await expectCalled(fake, "get_running_instances", 2);
    const clears = await fake.count("tray_clear_selection");
    await fake.answer("get_vpn_config", { defer: true });
    await fake.answer("get_vpn_servers", { defer: true });
    await pickRow(page, "eu-west-1");
    await page.getByRole("button", { name: "Refresh Brackmoor data" }).click();
    await expectCalled(fake, "get_vpn_config");
    await expectCalled(fake, "get_vpn_servers", 3);
    const held = [...(await fake.pending("get_vpn_config")), ...(await fake.pending("get_vpn_servers"))];
    expect(held.length).toBe(2);
    // Settled in one go, so the page meets both answers before it has drawn anything.
    await page.evaluate(([ids, err]) => ids.forEach((id) => (window as any).__fake.settle(id, { err })), [held as number[], NOT_SIGNED_IN] as const);
    await expectSignedOut(page, fake, clears);
  });
});

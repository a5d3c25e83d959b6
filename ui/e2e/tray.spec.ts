// The tray's events: protocol changes and connect requests the page answers.
import { afterAll, describe, expect, it } from "vitest";

import { closeBrowser, expectCalled, settle, startPage, startSignedIn, toasts } from "./harness";

afterAll(closeBrowser);

describe("tray events", () => {
  it("a protocol change in another case is ignored; \"tcp\" is taken and mirrored back", async () => {
    const { page, fake } = await startSignedIn();
    await expectCalled(fake, "tray_set_protocol");
    await fake.emitUnchecked("tray-protocol-change", "TCP");
    await fake.emitUnchecked("tray-protocol-change", "quic");
    await settle(page);
    expect((await fake.calls("tray_set_protocol")).map((c) => c.args)).toEqual([{ protocol: "udp" }]);
    await fake.emit("tray-protocol-change", "tcp");
    await expectCalled(fake, "tray_set_protocol", 2);
    expect((await fake.calls("tray_set_protocol")).map((c) => c.args)).toEqual([{ protocol: "udp" }, { protocol: "tcp" }]);
  });

  it("a connect request before sign-in asks to sign in first", async () => {
    const { page, fake } = await startPage();
    await page.getByTestId("sign-in-dialog").waitFor();
    await fake.emit("tray-connect-request");
    await expect.poll(() => toasts(page)).toEqual([{ type: "warning", text: "Sign in and complete setup before connecting." }]);
  });

  it("a connect request with nothing picked asks for a pick", async () => {
    const { page, fake } = await startSignedIn();
    await fake.emit("tray-connect-request");
    await expect.poll(() => toasts(page)).toEqual([{ type: "warning", text: "Select a VPN server in the app first." }]);
    expect(await fake.count("get_vpn_config")).toBe(0);
    expect(await fake.count("connect_vpn")).toBe(0);
  });
});

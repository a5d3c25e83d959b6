import { cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";

import { ToastHost, ToastStack } from "../../components/toast/ToastHost";
import { ConfigTab } from "./ConfigTab";
import { MASK_TEXT, hasSecrets, maskConfig } from "./configMask";

const PRIVATE = "-----BEGIN PRIVATE KEY-----\nMIIEvQIBADANBgkqhkiG9w0BAQEFAASC\n-----END PRIVATE KEY-----";
const CONFIG = [
  "client",
  "remote 10.0.0.1 1194",
  "<ca>\nCA-CERT\n</ca>",
  `<key>\n${PRIVATE}\n</key>`,
  "<tls-auth>\nSTATIC-TA\n</tls-auth>",
  "<TLS-CRYPT>\nSTATIC-TC\n</TLS-CRYPT>",
  "<tls-crypt-v2>\nV2-KEY\n</tls-crypt-v2>",
  "verb 3",
].join("\n");

afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

describe("configuration masking", () => {
  it.each([
    ["<key>", "MIIEvQIBADANBgkqhkiG9w0BAQEFAASC"],
    ["<tls-auth>", "STATIC-TA"],
    ["<TLS-CRYPT>", "STATIC-TC"],
    ["<tls-crypt-v2>", "V2-KEY"],
  ])("hides the body of %s", (_block, secret) => {
    expect(CONFIG).toContain(secret);
    expect(maskConfig(CONFIG)).not.toContain(secret);
  });

  it("keeps everything else verbatim", () => {
    const masked = maskConfig(CONFIG);
    for (const kept of ["client", "remote 10.0.0.1 1194", "<ca>\nCA-CERT\n</ca>", "verb 3", `<key>\n${MASK_TEXT}\n</key>`]) expect(masked).toContain(kept);
    expect(hasSecrets("client\n<ca>\nX\n</ca>\n")).toBe(false);
    expect(maskConfig("client\n<ca>\nX\n</ca>\n")).toBe("client\n<ca>\nX\n</ca>\n");
  });
});

function renderTab(content: string | null) {
  return render(
    <ToastHost>
      <ConfigTab configContent={content} configFilename="eu-west-1-udp.ovpn" />
      <ToastStack />
    </ToastHost>,
  );
}

describe("Config tab", () => {
  it("shows and copies the masked text until the keys are revealed on purpose", async () => {
    const writeText = vi.fn().mockResolvedValue(undefined);
    Object.defineProperty(navigator, "clipboard", { value: { writeText }, configurable: true });
    renderTab(CONFIG);
    expect(screen.getByText("File: eu-west-1-udp.ovpn")).toBeTruthy();
    const box = screen.getByTestId("help-config-box");
    expect(box.textContent).not.toContain("MIIEvQ");
    expect(box.textContent).toContain("remote 10.0.0.1 1194");
    fireEvent.click(screen.getByRole("button", { name: "Copy" }));
    await waitFor(() => expect(writeText).toHaveBeenCalledTimes(1));
    expect(writeText.mock.calls[0][0]).not.toContain("MIIEvQ");
    await screen.findByText("Config copied to clipboard");

    fireEvent.click(screen.getByRole("button", { name: "Reveal keys" }));
    expect(box.textContent).toContain("MIIEvQ");
    fireEvent.click(screen.getByRole("button", { name: "Copy" }));
    await waitFor(() => expect(writeText).toHaveBeenCalledTimes(2));
    expect(writeText.mock.calls[1][0]).toBe(CONFIG);
    fireEvent.click(screen.getByRole("button", { name: "Hide keys" }));
    expect(box.textContent).not.toContain("MIIEvQ");
  });

  it("offers no reveal without secrets, and shows the empty state without content", () => {
    renderTab("client\nverb 3\n");
    expect(screen.queryByRole("button", { name: "Reveal keys" })).toBeNull();
    cleanup();
    renderTab(null);
    expect(screen.getByText("No VPN configuration loaded")).toBeTruthy();
    expect((screen.getByRole("button", { name: "Copy" }) as HTMLButtonElement).disabled).toBe(true);
  });
});

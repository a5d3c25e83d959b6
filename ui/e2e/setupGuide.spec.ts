// The OpenVPN setup guide against the fake bridge: opened from Settings, copy confirmations, the
// per-system commands and links.
import type { Page } from "playwright-core";
import { afterAll, expect, it } from "vitest";

import { closeBrowser, seriousViolations, settle, startSignedIn } from "./harness";

afterAll(closeBrowser);

async function openGuide() {
  const started = await startSignedIn({
    answers: {
      check_openvpn_installed: { ok: "UNINSTALLED" },
      get_openvpn_path: { ok: null },
      check_helper_status: { ok: true },
      get_helper_version: { ok: { expected_version: "0.10.0", features: [], is_outdated: false, version: "0.10.0" } },
    },
  });
  const { page } = started;
  await page.getByRole("button", { name: "Settings" }).click();
  await page.getByRole("button", { name: "View Guide" }).click();
  const guide = page.getByRole("dialog", { name: "⚙️ OpenVPN Setup Required" });
  await guide.waitFor();
  return { ...started, guide };
}

// Records what is put on the clipboard, or refuses it.
async function fakeClipboard(page: Page, refuse: boolean) {
  await page.evaluate((refuse) => {
    const copied: string[] = [];
    (window as unknown as { copied: string[] }).copied = copied;
    Object.defineProperty(navigator, "clipboard", {
      configurable: true,
      value: {
        writeText: (text: string) => (refuse ? Promise.reject(new Error("denied")) : (copied.push(text), Promise.resolve())),
      },
    });
    if (refuse) document.execCommand = () => false;
  }, refuse);
}

const copied = (page: Page) => page.evaluate(() => (window as unknown as { copied: string[] }).copied);

it("opens from Settings in place of the drawer and shows every system's way", async () => {
  const { page, fake, guide, errors } = await openGuide();
  expect(await page.getByRole("dialog", { name: "Settings" }).count()).toBe(0);
  const text = await guide.textContent();
  for (const line of [
    "OpenVPN CLI not found.",
    "We detected you might have OpenVPN GUI installed, but we need the command-line version.",
    "📋 Installation Steps:",
    'Click "Check Again" in Settings when done',
    "brew install openvpn",
    "💡 Don't have Homebrew?",
    "sudo apt install openvpn",
    "sudo dnf install openvpn",
    "sudo pacman -S openvpn",
    "https://openvpn.net/community-downloads/",
  ])
    expect(text).toContain(line);
  // No command that pipes a downloaded script into a shell.
  expect(text).not.toMatch(/curl|\| *(ba)?sh|bash -c/);
  await guide.getByRole("link", { name: "https://openvpn.net/community-downloads/" }).click();
  await guide.getByRole("link", { name: "https://brew.sh/" }).click();
  expect((await fake.calls("plugin:opener|open_url")).map((c) => c.args.url)).toEqual([
    "https://openvpn.net/community-downloads/",
    "https://brew.sh/",
  ]);
  expect(await seriousViolations(page)).toEqual([]);
  expect(errors).toEqual([]);
});

it("moves the confirmation to the second copy and clears it two seconds after the first", async () => {
  const { page, guide } = await openGuide();
  await fakeClipboard(page, false);
  const brewRow = guide.getByRole("button", { name: "Copy brew install openvpn" });
  const homebrewRow = guide.getByRole("button", { name: "Copy the Homebrew address" });
  await brewRow.click();
  await guide.getByText("✓ Copied to clipboard!").waitFor();
  await page.clock.runFor(1000);
  await homebrewRow.click();
  await settle(page);
  expect(await copied(page)).toEqual(["brew install openvpn", "https://brew.sh/"]);
  expect(await guide.getByText("✓ Copied to clipboard!").count()).toBe(1);
  // The second confirmation sits under the Homebrew row.
  const row = guide.getByText("✓ Copied to clipboard!").locator("xpath=preceding-sibling::*[1]");
  expect(await row.getByRole("button", { name: "Copy the Homebrew address" }).count()).toBe(1);
  await page.clock.runFor(1000);
  await settle(page);
  expect(await guide.getByText("✓ Copied to clipboard!").count()).toBe(0);
});

it("shows nothing when the clipboard refuses, and closing leaves Settings closed", async () => {
  const { page, guide, errors } = await openGuide();
  await fakeClipboard(page, true);
  await guide.getByRole("button", { name: "Copy brew install openvpn" }).click();
  await settle(page);
  expect(await guide.getByText("✓ Copied to clipboard!").count()).toBe(0);
  expect(await page.locator("[data-toast-type]").count()).toBe(0);
  await page.keyboard.press("Escape");
  await guide.waitFor({ state: "detached" });
  expect(await page.getByRole("dialog").count()).toBe(0);
  expect(errors).toEqual([]);
});

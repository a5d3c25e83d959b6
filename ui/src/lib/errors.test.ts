import { describe, expect, it } from "vitest";

import { classifyCommandError, describeCommandError } from "./errors";

describe("classifyCommandError", () => {
  it.each([
    ["This version of Vantory VPN is no longer supported. Please upgrade to the latest version.", "VersionTooOld"],
    ["API request failed: 410 - Gone", "VersionTooOld"],
    ["API request failed: 410 - whatever the service says", "VersionTooOld"],
    ["API request failed: 410 - You are banned", "VersionTooOld"],
    ["API request failed: 400 - Please upgrade, you are banned", "VersionTooOld"],
    ["API request failed: 426 - Client version too old", "VersionTooOld"],
    ["API request failed: 400 - This client is no longer compatible", "VersionTooOld"],
    ["You are banned from using Vantory VPN", "UserBanned"],
    ["API request failed: 403 - Account banned", "UserBanned"],
    ["You need an active BKM subscription to use Vantory VPN", "NoSubscription"],
    ["API request failed: 403 - Subscription expired", "NoSubscription"],
    ["API request failed: 403 - BKM plan missing", "NoSubscription"],
    ["API request failed: 400 - API version 1.1.0 is deprecated", "ApiDeprecated"],
    ["Failed to load: API request failed: 410 - Gone", "VersionTooOld"],
  ])("%j is %s", (text, kind) => {
    expect(classifyCommandError(text)).toEqual({ kind, message: text });
  });

  it.each([
    "You are not authenticated. Please login to continue.",
    "Request failed: Connection refused (127.0.0.1:4100)",
    "Request failed: tls handshake with upgrade.example failed",
    "Config file not found: /home/u/BKM/410/upgrade.ovpn",
    "Failed to get VPN config: 410 Gone",
    "OpenVPN binary not found at: /opt/openvpn-410/sbin/openvpn",
    "API request failed: 500 - Internal Server Error",
    "API request failed: 4100 - Gone",
    "The helper was banned? no: Helper is not running",
    "",
  ])("%j is nothing", (text) => {
    expect(classifyCommandError(text)).toBeNull();
  });

  it("takes a raised error's message and any other value's text form", () => {
    expect(classifyCommandError(new Error("You are banned from using Vantory VPN"))?.kind).toBe("UserBanned");
    expect(classifyCommandError({ toString: () => "API request failed: 410 - Gone" })?.kind).toBe("VersionTooOld");
    expect(classifyCommandError(410)).toBeNull();
  });

  it("has the page's own wording for each kind", () => {
    expect(describeCommandError("VersionTooOld")).toBe("This version of Vantory VPN is outdated. Please download the latest version.");
    expect(describeCommandError("UserBanned")).toBe("Your account has been banned from using Vantory VPN.");
    expect(describeCommandError("NoSubscription")).toBe("An active BKM subscription is required to use Vantory VPN.");
    expect(describeCommandError("ApiDeprecated")).toBe("A newer version of Vantory VPN is available. Consider updating soon.");
  });
});

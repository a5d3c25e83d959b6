#pragma once
// The names of the events the application sends to the page, each written here once. Every
// emitter takes its name from this list, and the registry's test holds the list against the
// page's own (ui/src/lib/contract.ts): an event renamed on either side fails there.
#include <array>
#include <string_view>

namespace vantory::app::events {

// A progress line of the environment check or the helper installation (a string).
inline constexpr std::string_view kLoadingEvent = "loading-event";
// A diagnostic line of a helper installation, for the page's console (a string).
inline constexpr std::string_view kBackendLog = "backend-log";
// New helper log entries, oldest first (a list of entries).
inline constexpr std::string_view kVpnLogs = "vpn-logs";
// The sign-in address the browser is opened on (a string).
inline constexpr std::string_view kAuthLoginUrl = "auth-login-url";
// The tray's Help item (null).
inline constexpr std::string_view kTrayOpenHelp = "tray-open-help";
// The tray's protocol choice ("udp" or "tcp").
inline constexpr std::string_view kTrayProtocolChange = "tray-protocol-change";
// The tray's Connect with no server chosen yet (null).
inline constexpr std::string_view kTrayConnectRequest = "tray-connect-request";

inline constexpr std::array kPageEvents{kLoadingEvent,       kBackendLog,         kVpnLogs,
                                        kAuthLoginUrl,       kTrayOpenHelp,       kTrayProtocolChange,
                                        kTrayConnectRequest};

}  // namespace vantory::app::events

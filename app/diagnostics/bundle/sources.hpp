#pragma once
// What the support bundle reads from the machine besides the diagnostics run: the clock, the
// routing table, the resolver set-up, the running helper's version and the OpenVPN program.
// Tests hand in their own.
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "helper/protocol/helper_client.hpp"

namespace vantory::app::diagnostics::bundle {

// A program's snapshot larger than this is cut: a bundle is for reading, not for a whole table
// dump. The cut snapshot ends with the note.
inline constexpr std::size_t kSnapshotCap = 256 * 1024;
inline constexpr std::string_view kSnapshotCutNote =
    "[Cut here: the output was longer than 256 KiB; the rest is not in this bundle.]";

struct BundleSources {
  std::function<std::chrono::system_clock::time_point()> now;
  std::function<std::optional<std::string>()> route_snapshot;  // not yet redacted
  std::function<std::optional<std::string>()> dns_snapshot;    // not yet redacted
  std::function<std::optional<std::string>()> helper_version;
  std::function<std::optional<std::string>()> openvpn_binary;
};

// The system clock; `ip route show`; `resolvectl status`, else /etc/resolv.conf when resolvectl
// cannot be started; one GetVersion exchange (through diagnostics_client); the fixed OpenVPN
// places. Programs are bounded.
BundleSources machine_sources(protocol::HelperClient helper);

// The first of the fixed OpenVPN places that exists (links followed).
std::optional<std::string> first_openvpn_binary();

}  // namespace vantory::app::diagnostics::bundle

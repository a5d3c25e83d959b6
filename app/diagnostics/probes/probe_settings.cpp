#include "app/diagnostics/probes/probe_settings.hpp"

#ifdef VANTORY_TESTING
#include <cstdlib>
#include <optional>
#include <string_view>

#include "common/text/number.hpp"
#endif

namespace vantory::app::diagnostics::probes {
namespace {

#ifdef VANTORY_TESTING
std::optional<std::string> test_override(const char* name) {
  const char* raw = std::getenv(name);
  if (raw == nullptr || *raw == '\0') return std::nullopt;
  return std::string(raw);
}
#endif

}  // namespace

std::vector<ProbeTarget> connectivity_probe_targets() {
#ifdef VANTORY_TESTING
  if (auto raw = test_override("VANTORY_TEST_PROBE_TARGETS")) {
    std::vector<ProbeTarget> targets;
    std::string_view rest(*raw);
    while (!rest.empty()) {
      auto comma = rest.find(',');
      auto item = rest.substr(0, comma);
      rest = comma == std::string_view::npos ? std::string_view{} : rest.substr(comma + 1);
      auto eq = item.find('=');
      if (eq == std::string_view::npos) continue;
      targets.push_back({std::string(item.substr(0, eq)), std::string(item.substr(eq + 1))});
    }
    return targets;
  }
#endif
  return {{"1.1.1.1:53", "Cloudflare DNS"}, {"8.8.8.8:53", "Google DNS"}, {"9.9.9.9:53", "Quad9 DNS"}};
}

std::string public_dns_probe() {
#ifdef VANTORY_TESTING
  if (auto raw = test_override("VANTORY_TEST_PUBLIC_DNS_PROBE")) return *raw;
#endif
  return "one.one.one.one:443";
}

std::string captive_portal_probe_url() {
#ifdef VANTORY_TESTING
  if (auto raw = test_override("VANTORY_TEST_CAPTIVE_PORTAL_URL")) return *raw;
#endif
  return "http://connectivitycheck.gstatic.com/generate_204";
}

std::string clock_reference_url() {
#ifdef VANTORY_TESTING
  if (auto raw = test_override("VANTORY_TEST_CLOCK_REFERENCE_URL")) return *raw;
#endif
  return "https://www.google.com/generate_204";
}

std::uint16_t default_openvpn_port() {
#ifdef VANTORY_TESTING
  if (auto raw = test_override("VANTORY_TEST_DEFAULT_OPENVPN_PORT")) {
    if (auto port = text::parse_unsigned<std::uint16_t>(*raw)) return *port;
  }
#endif
  return 1194;
}

std::string default_protocol() {
#ifdef VANTORY_TESTING
  if (auto raw = test_override("VANTORY_TEST_DEFAULT_PROTOCOL")) return *raw;
#endif
  return "udp";
}

}  // namespace vantory::app::diagnostics::probes

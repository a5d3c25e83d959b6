/*
 * Supplies the endpoints and defaults that the checks probe. In a test build each getter first
 * asks test_override and returns the built-in value only when that yields nothing usable;
 * otherwise the built-in value is all there is. Nothing is cached, so a changed variable takes
 * effect at the next call.
 */
#include "app/diagnostics/probes/probe_settings.hpp"

#include "app/bkm_client/bkm_client.hpp"
#include "app/bkm_client/url.hpp"
#include "app/diagnostics/probes/net_probes.hpp"

#ifdef VANTORY_TESTING
#include <cstdlib>
#include <optional>
#include <string_view>

#include "common/text/number.hpp"
#include "common/text/words.hpp"
#endif

namespace vantory::app::diagnostics::probes {
namespace {

constexpr const char* kPublicWebTarget = "www.google.com:443";

#ifdef VANTORY_TESTING
// An unset and an empty variable count the same, so an empty one cannot be used to ask for an
// empty list.
std::optional<std::string> test_override(const char* name) {
  const char* raw = std::getenv(name);
  if (raw == nullptr || *raw == '\0') return std::nullopt;
  return std::string(raw);
}
#endif

// "host:443" for the web service's address; an IPv6 host keeps its brackets.
std::optional<std::string> service_target(const std::string& base_url) {
  auto url = bkm::parse_url(base_url);
  if (!url || url->host.empty()) return std::nullopt;
  return host_port(url->host, 443);
}

}  // namespace

std::vector<ProbeTarget> connectivity_probe_targets() {
#ifdef VANTORY_TESTING
  if (auto raw = test_override("VANTORY_TEST_PROBE_TARGETS")) {
    std::vector<ProbeTarget> targets;
    for (auto item : text::split_at(*raw, ',')) {
      auto eq = item.find('=');
      if (eq == std::string_view::npos) continue;
      targets.push_back({std::string(item.substr(0, eq)), std::string(item.substr(eq + 1))});
    }
    return targets;
  }
#endif
  // Literal addresses, so these probes need no working name lookup.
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
  // Plain http lets a captive portal answer in the site's place, which is what shows that there is
  // one.
  return "http://connectivitycheck.gstatic.com/generate_204";
}

std::string clock_reference_url() {
#ifdef VANTORY_TESTING
  if (auto raw = test_override("VANTORY_TEST_CLOCK_REFERENCE_URL")) return *raw;
#endif
  return "https://www.google.com/generate_204";
}

std::vector<std::string> post_connect_dns_targets() {
#ifdef VANTORY_TESTING
  if (auto raw = test_override("VANTORY_TEST_POST_CONNECT_DNS_TARGETS")) {
    std::vector<std::string> targets;
    for (auto item : text::split_at(*raw, ','))
      if (!item.empty()) targets.emplace_back(item);
    // A value of "," alone returns an empty list, not the built-in targets.
    return targets;
  }
#endif
  std::vector<std::string> targets;
  // Left out when the base URL does not parse or has no host; the public site is added in either
  // case.
  if (auto service = service_target(bkm::service_base_url())) targets.push_back(*service);
  targets.emplace_back(kPublicWebTarget);
  return targets;
}

std::uint16_t default_openvpn_port() {
#ifdef VANTORY_TESTING
  if (auto raw = test_override("VANTORY_TEST_DEFAULT_OPENVPN_PORT")) {
    // A value that does not parse as a port falls through to the built-in one.
    if (auto port = text::parse_unsigned<std::uint16_t>(*raw)) return *port;
  }
#endif
  return 1194;
}

std::string default_protocol() {
#ifdef VANTORY_TESTING
  // Passed on as it stands, without a check that it names a protocol.
  if (auto raw = test_override("VANTORY_TEST_DEFAULT_PROTOCOL")) return *raw;
#endif
  return "udp";
}

}  // namespace vantory::app::diagnostics::probes

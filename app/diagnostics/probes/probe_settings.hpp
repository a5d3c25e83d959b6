#pragma once
// The public endpoints and defaults the checks probe. A release build compiles these in; a test
// build (VANTORY_TESTING) may point each elsewhere through an environment variable, read at
// every call so one test process can try several worlds:
//   VANTORY_TEST_PROBE_TARGETS            "addr=label,addr=label,..."
//   VANTORY_TEST_PUBLIC_DNS_PROBE         "host:port"
//   VANTORY_TEST_CAPTIVE_PORTAL_URL       an http address
//   VANTORY_TEST_CLOCK_REFERENCE_URL      an https address
//   VANTORY_TEST_POST_CONNECT_DNS_TARGETS "host:port,host:port,..."
//   VANTORY_TEST_DEFAULT_OPENVPN_PORT     a port number
//   VANTORY_TEST_DEFAULT_PROTOCOL         a protocol word
// The probe time limits live in the timing table (diag_probe_timeout_ms and its neighbours).
#include <cstdint>
#include <string>
#include <vector>

namespace vantory::app::diagnostics::probes {

struct ProbeTarget {
  std::string address;  // a socket address in text form, "1.1.1.1:53"
  std::string label;    // "Cloudflare DNS"
};

// Cloudflare, Google and Quad9 DNS on port 53, in this order.
std::vector<ProbeTarget> connectivity_probe_targets();
// A public DNS service's host name and port 443, resolved as the reference lookup.
std::string public_dns_probe();
// A plain-http connectivity-check address ending in "/generate_204".
std::string captive_portal_probe_url();
// An https address ending in "/generate_204" whose answers carry a Date header.
std::string clock_reference_url();
// "host:443" of the platform's web service, then of a well-known public site: the names resolved
// once the tunnel is up.
std::vector<std::string> post_connect_dns_targets();
// Used when the profile names no port or no protocol.
std::uint16_t default_openvpn_port();
std::string default_protocol();

}  // namespace vantory::app::diagnostics::probes

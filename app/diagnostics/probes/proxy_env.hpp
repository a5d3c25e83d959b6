#pragma once
// The proxy variables of the environment, read the one way both the proxy check reports them
// and the HTTP probes use them: HTTP_PROXY, HTTPS_PROXY, ALL_PROXY, http_proxy, https_proxy,
// all_proxy, in this order. The probes hand the chosen proxy to the HTTP client explicitly, so
// a request goes where the check says it does (libcurl alone would skip upper-case HTTP_PROXY).
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantory::app::diagnostics::probes {

struct ProxyVariable {
  std::string name;
  std::string value;
};

// The six variables in order, each that exists with a valid UTF-8 value (an empty value
// included).
std::vector<ProxyVariable> proxy_variables();

// The proxy for a request with this scheme ("http" or "https"): the first non-empty value, in
// the order above, among the variables for that scheme and the ALL_PROXY ones. Absent: none.
std::optional<std::string> proxy_for_scheme(std::string_view scheme);

// A proxy value fit to show: the user information (name and password before '@') removed,
// with or without a scheme; a value holding '@' that cannot be read as a proxy address is
// "[redacted]" as a whole.
std::string redact_proxy_value(std::string_view value);

}  // namespace vantory::app::diagnostics::probes

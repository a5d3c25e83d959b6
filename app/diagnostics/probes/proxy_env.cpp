/*
 * Reads the proxy settings from the process environment, picks the one that applies to a request's
 * scheme, and strips credentials from a value before it is shown. One table of names drives the
 * reading, and its order is also the precedence, because the lookup by scheme takes the first
 * match from the list built in that order. The environment is read again for each lookup, so
 * nothing is cached between calls. Redaction needs no lookup first: it works on the text it is
 * given and falls back to a fixed placeholder when that text does not parse.
 */
#include "app/diagnostics/probes/proxy_env.hpp"

#include <array>
#include <cstdlib>

#include "common/process/run_program.hpp"
#include "common/text/utf8.hpp"

namespace vantory::app::diagnostics::probes {
namespace {

// The order decides which proxy wins: with ALL_PROXY=a and http_proxy=b both set, an "http"
// request gets a, since ALL_PROXY stands earlier.
constexpr std::array<std::string_view, 6> kNames{"HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY",
                                                 "http_proxy", "https_proxy", "all_proxy"};


// The comparison is exact, so the scheme must come in lower case; with another scheme only the two
// ALL_PROXY spellings apply.
bool applies_to(std::string_view name, std::string_view scheme) {
  if (name == "ALL_PROXY" || name == "all_proxy") return true;
  if (scheme == "http") return name == "HTTP_PROXY" || name == "http_proxy";
  if (scheme == "https") return name == "HTTPS_PROXY" || name == "https_proxy";
  return false;
}

bool is_scheme_char(char c, bool first) {
  bool alpha = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  if (first) return alpha;
  return alpha || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

// host, [v6], host:port or [v6]:port, with the characters a host name or address may hold.
bool is_host_port(std::string_view text) {
  if (text.empty()) return false;
  std::string_view port;
  if (text.front() == '[') {
    auto close = text.find(']');
    // A bracket closing at index 1 is "[]", an address with nothing in it.
    if (close == std::string_view::npos || close == 1) return false;
    for (char c : text.substr(1, close - 1))
      if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == ':' || c == '.'))
        return false;
    auto rest = text.substr(close + 1);
    if (rest.empty()) return true;
    if (rest.front() != ':') return false;
    port = rest.substr(1);
  } else {
    // The first colon ends the host, so an IPv6 address without brackets fails: "fe80::1" leaves
    // ":1" as its port.
    auto colon = text.find(':');
    auto host = text.substr(0, colon);
    if (host.empty()) return false;
    for (char c : host) {
      bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                c == '-' || c == '_' || c == '%' || static_cast<unsigned char>(c) >= 0x80;
      if (!ok) return false;
    }
    if (colon == std::string_view::npos) return true;
    port = text.substr(colon + 1);
  }
  // Once a colon is there, one to five digits must follow, so "host:" is refused.
  if (port.empty() || port.size() > 5) return false;
  for (char c : port)
    if (c < '0' || c > '9') return false;
  return true;
}

}  // namespace

std::vector<ProxyVariable> proxy_variables() {
  std::vector<ProxyVariable> out;
  for (auto name : kNames) {
    // getenv needs a terminated string, which a string_view does not promise, hence the temporary
    // std::string.
    const char* raw = std::getenv(std::string(name).c_str());
    if (raw == nullptr) continue;
    std::string_view value(raw);
    if (!vantory::text::valid_utf8(value)) continue;
    // Name and value are copied, so the list does not depend on the environment's own storage,
    // which a later change may overwrite.
    out.push_back({std::string(name), std::string(value)});
  }
  return out;
}

std::optional<std::string> proxy_for_scheme(std::string_view scheme) {
  for (const auto& variable : proxy_variables())
    if (applies_to(variable.name, scheme) && !variable.value.empty()) return variable.value;
  return std::nullopt;
}

std::string redact_proxy_value(std::string_view value) {
  if (value.find('@') == std::string_view::npos) return std::string(value);
  const std::string redacted = "[redacted]";

  // An optional scheme ("http://"), then the authority up to the first '/', '?' or '#'.
  std::size_t start = 0;
  auto marker = value.find("://");
  // A text that starts with "://" gets no scheme: its authority is then just ":", and the '@' in
  // the tail makes the whole value redacted.
  if (marker != std::string_view::npos && marker > 0) {
    bool scheme = true;
    for (std::size_t i = 0; i < marker; ++i) scheme = scheme && is_scheme_char(value[i], i == 0);
    if (!scheme) return redacted;
    start = marker + 3;
  }
  auto end = value.find_first_of("/?#", start);
  if (end == std::string_view::npos) end = value.size();
  std::string_view authority = value.substr(start, end - start);
  std::string_view tail = value.substr(end);
  // An '@' past the authority means we cannot tell where a password would end.
  if (tail.find('@') != std::string_view::npos) return redacted;
  auto at = authority.rfind('@');
  if (at == std::string_view::npos) return redacted;
  std::string_view host = authority.substr(at + 1);
  if (!is_host_port(host)) return redacted;
  std::string out(value.substr(0, start));
  out.append(host);
  out.append(tail);
  return out;
}

}  // namespace vantory::app::diagnostics::probes

#pragma once
// Absolute addresses: parsing, resolving a reference against a base (RFC 3986), origins and
// the encoders that keep outside values inside one path segment or one query value.
#include <expected>
#include <string>
#include <string_view>

namespace vantory::bkm {

struct Url {
  std::string text;    // normalised form
  std::string scheme;  // lower case
  std::string host;    // lower case; IPv6 without brackets
  int port = 0;        // explicit or the scheme's default
  std::string path;    // "/" at least
  std::string query;   // without "?"; empty when none

  // scheme://host:port, the unit that session material never leaves.
  std::string origin() const;
  // The origin as a browser writes it in an Origin header: an IPv6 host in brackets, the port
  // only when it is not the scheme's default ("http://[::1]:8080", "https://svc.example").
  std::string browser_origin() const;
};

std::expected<Url, std::string> parse_url(std::string_view text);

// Resolves reference against base; the normalised absolute address.
std::expected<std::string, std::string> resolve_url(std::string_view base, std::string_view reference);

// Percent-encodes everything but the unreserved characters, so the value stays one segment.
std::string encode_path_segment(std::string_view value);

// application/x-www-form-urlencoded form of one value (blank as "+").
std::string encode_query_value(std::string_view value);

// The text without its query (and fragment), for messages about an address that may not parse.
std::string strip_query(std::string_view address);

}  // namespace vantory::bkm

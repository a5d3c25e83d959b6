/*
 * Splits, resolves and encodes web addresses, leaving most of the URL syntax to libcurl. Parsing
 * stores the host without brackets and the port as a number, and the origin builders rely on that
 * form when they join the pieces again. Calls share no state.
 */
#include "app/bkm_client/url.hpp"

#include <memory>

#include <curl/curl.h>
#include <fmt/format.h>

#include "common/text/words.hpp"

namespace vantory::bkm {
namespace {

// Owns one curl handle for the length of a call, so early returns free it too. It must not be
// copied, as both copies would clean up the same handle.
struct UrlHandle {
  CURLU* handle = curl_url();
  ~UrlHandle() { curl_url_cleanup(handle); }
};

// Any failure gives an empty string, so an absent component and one that could not be fetched look
// alike.
std::string part(CURLU* handle, CURLUPart which, unsigned flags = 0) {
  char* value = nullptr;
  if (curl_url_get(handle, which, &value, flags) != CURLUE_OK || value == nullptr) return {};
  std::string out(value);
  curl_free(value);
  return out;
}

using text::ascii_lower;

bool unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~';
}

}  // namespace

std::string Url::origin() const {
  // The port is kept apart, so a colon in the host means IPv6. Without brackets, "::1:443" would
  // not show where the port begins.
  const bool v6 = host.find(':') != std::string::npos;
  return fmt::format("{}://{}{}{}:{}", scheme, v6 ? "[" : "", host, v6 ? "]" : "", port);
}

std::string Url::browser_origin() const {
  const bool v6 = host.find(':') != std::string::npos;
  const bool default_port = (scheme == "https" && port == 443) || (scheme == "http" && port == 80);
  const std::string shown = v6 ? "[" + host + "]" : host;
  return default_port ? fmt::format("{}://{}", scheme, shown) : fmt::format("{}://{}:{}", scheme, shown, port);
}

std::expected<Url, std::string> parse_url(std::string_view text) {
  UrlHandle url;
  if (url.handle == nullptr) return std::unexpected(std::string("out of memory"));
  // curl needs NUL-terminated text, which a string_view does not promise. With flags 0 it does not
  // guess a scheme, so "host/path" is refused.
  std::string input(text);
  if (auto rc = curl_url_set(url.handle, CURLUPART_URL, input.c_str(), 0); rc != CURLUE_OK)
    return std::unexpected(std::string(curl_url_strerror(rc)));
  Url out;
  out.text = part(url.handle, CURLUPART_URL);
  out.scheme = ascii_lower(part(url.handle, CURLUPART_SCHEME));
  out.host = ascii_lower(part(url.handle, CURLUPART_HOST));
  if (out.host.size() >= 2 && out.host.front() == '[' && out.host.back() == ']')
    out.host = out.host.substr(1, out.host.size() - 2);
  // The flag makes curl supply the scheme's default, so https without a port gives 443.
  auto port = part(url.handle, CURLUPART_PORT, CURLU_DEFAULT_PORT);
  out.port = port.empty() ? 0 : std::atoi(port.c_str());
  out.path = part(url.handle, CURLUPART_PATH);
  if (out.path.empty()) out.path = "/";
  out.query = part(url.handle, CURLUPART_QUERY);
  if (out.host.empty()) return std::unexpected(std::string("empty host"));
  return out;
}

std::expected<std::string, std::string> resolve_url(std::string_view base, std::string_view reference) {
  UrlHandle url;
  if (url.handle == nullptr) return std::unexpected(std::string("out of memory"));
  std::string base_text(base), ref_text(reference);
  // The base must be set first, because the second curl_url_set resolves a relative reference
  // against it: base path "/a/b" with "c" gives "/a/c".
  if (auto rc = curl_url_set(url.handle, CURLUPART_URL, base_text.c_str(), 0); rc != CURLUE_OK)
    return std::unexpected(std::string(curl_url_strerror(rc)));
  if (auto rc = curl_url_set(url.handle, CURLUPART_URL, ref_text.c_str(), 0); rc != CURLUE_OK)
    return std::unexpected(std::string(curl_url_strerror(rc)));
  auto out = part(url.handle, CURLUPART_URL);
  if (out.empty()) return std::unexpected(std::string("unusable address"));
  return out;
}

std::string encode_path_segment(std::string_view value) {
  // curl escapes every byte but the unreserved ones, as %XX in upper case.
  char* escaped = curl_easy_escape(nullptr, value.data(), static_cast<int>(value.size()));
  if (escaped == nullptr) return {};
  std::string out(escaped);
  curl_free(escaped);
  return out;
}

std::string encode_query_value(std::string_view value) {
  std::string out;
  // Bytes are taken as unsigned so that those from 0x80 up give two hex digits: "é" becomes
  // "%C3%A9". A literal "+" becomes "%2B", distinct from a blank.
  for (unsigned char c : value) {
    if (unreserved(c))
      out += static_cast<char>(c);
    else if (c == ' ')
      out += '+';
    else
      out += fmt::format("%{:02X}", c);
  }
  return out;
}

std::string strip_query(std::string_view address) {
  // The first of the two characters cuts: "/p?x=1#top" gives "/p". With neither, cut is npos and
  // the whole text stays.
  auto cut = address.find_first_of("?#");
  return std::string(address.substr(0, cut));
}

}  // namespace vantory::bkm

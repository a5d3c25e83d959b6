/*
 * Plain string checks that decide which addresses count as the app's own, which request paths name
 * an asset, and which links are web addresses.
 */
#include "shell/web_origin.hpp"

#include <glib.h>

namespace vantory::shell::detail {

bool starts_with_app_origin(const char* uri) {
  if (uri == nullptr) return false;
  std::string_view u(uri);
  return u.size() > kOrigin.size() && u.substr(0, kOrigin.size()) == kOrigin && u[kOrigin.size()] == '/';
}

std::optional<std::string> asset_key(const char* path) {
  if (path == nullptr || path[0] != '/') return std::nullopt;
  std::string key(path);
  if (key == "/") return std::string("/index.html");
  if (key.find("..") != std::string::npos || key.find("//") != std::string::npos || key.find('\\') != std::string::npos)
    return std::nullopt;
  return key;
}

bool is_web_address(std::string_view url) {
  GUri* uri = g_uri_parse(std::string(url).c_str(), G_URI_FLAGS_NONE, nullptr);
  if (uri == nullptr) return false;
  std::string scheme = g_uri_get_scheme(uri) != nullptr ? g_uri_get_scheme(uri) : "";
  const char* host = g_uri_get_host(uri);
  bool ok = (scheme == "http" || scheme == "https") && host != nullptr && host[0] != '\0';
  g_uri_unref(uri);
  // Scans the whole view, so a NUL, where the parser's C string ends, is refused too.
  for (unsigned char c : url)
    if (c < 0x21 || c == 0x7f) ok = false;  // no blanks or control characters
  return ok;
}

}  // namespace vantory::shell::detail

/*
 * Picks a media type from the key's last extension, ignoring case, and falls back to
 * "application/octet-stream" for an unknown or missing one.
 */
#include <array>
#include <utility>

#include "common/text/words.hpp"
#include "shell/shell.hpp"

namespace vantory::shell {

std::string media_type_for(std::string_view key) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 17> kTypes{{
      {".html", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".json", "application/json"},
      {".map", "application/json"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".gif", "image/gif"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".webp", "image/webp"},
      {".ico", "image/x-icon"},
      {".woff", "font/woff"},
      {".woff2", "font/woff2"},
      {".txt", "text/plain; charset=utf-8"},
      {".wasm", "application/wasm"},
  }};
  auto slash = key.rfind('/');
  auto dot = key.rfind('.');
  // A dot before the last slash belongs to a folder: "/v1.2/readme" has no extension.
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash))
    return "application/octet-stream";
  const std::string ext = text::ascii_lower(key.substr(dot));
  // The whole extension must match, so ".woff2" is not taken for ".woff", and "/app.js.map" is
  // looked up as ".map".
  for (const auto& [suffix, type] : kTypes)
    if (suffix == ext) return std::string(type);
  return "application/octet-stream";
}

}  // namespace vantory::shell

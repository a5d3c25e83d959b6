/*
 * Splits os-release text into key and value lines and keeps two fields, reading the text through
 * the bounded reader that refuses links.
 */
#include "common/fs/os_release.hpp"

#include "common/fs/private_files.hpp"
#include "common/text/words.hpp"

namespace vantory::fs {

OsRelease parse_os_release(std::string_view text) {
  OsRelease out;
  for (auto line : text::split_at(text, '\n')) {
    auto eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    std::string_view key = line.substr(0, eq), value = line.substr(eq + 1);
    // The length check keeps a lone quote from counting as both ends.
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
      value = value.substr(1, value.size() - 2);
    if (value.empty()) continue;
    if (key == "NAME") out.name = std::string(value);
    if (key == "VERSION_ID") out.version_id = std::string(value);
  }
  return out;
}

OsRelease read_os_release() {
  // Where /etc/os-release is a link, the reader refuses it and the second path serves.
  for (const char* path : {"/etc/os-release", "/usr/lib/os-release"})
    if (auto text = read_file_nofollow(path, 64 * 1024)) return parse_os_release(*text);
  return {};
}

}  // namespace vantory::fs

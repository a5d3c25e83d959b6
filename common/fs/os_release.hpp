#pragma once
// The distribution's release file (os-release): the first of /etc/os-release and
// /usr/lib/os-release that reads (no link followed, at most 64 KiB), and the fields the
// application names the system by, as the distribution writes them.
#include <optional>
#include <string>
#include <string_view>

namespace vantory::fs {

struct OsRelease {
  std::optional<std::string> name;        // NAME
  std::optional<std::string> version_id;  // VERSION_ID
};

// The fields of one os-release text: a value in matching single or double quotes loses them,
// an empty value counts as absent, and of a field written twice the last one holds.
OsRelease parse_os_release(std::string_view text);

// The fields of the system's release file; none when neither file reads.
OsRelease read_os_release();

}  // namespace vantory::fs

#include "app/diagnostics/bundle/save.hpp"

#include <cerrno>

#include <sys/stat.h>

#include <fmt/format.h>

#include "common/fs/private_files.hpp"
#include "common/text/os_error.hpp"

namespace vantory::app::diagnostics::bundle {

using text::os_error;

std::expected<void, std::string> save_bundle_file(const std::filesystem::path& path, std::string_view content,
                                                  const std::function<bool(const std::filesystem::path&)>& granted) {
  if (path.empty() || !granted || !granted(path)) return std::unexpected(std::string(kNotChosenInDialog));
  struct stat info {};
  if (::lstat(path.c_str(), &info) == 0) {
    if (S_ISLNK(info.st_mode))
      return std::unexpected(fmt::format(
          "The support bundle was not saved: {} is a symbolic link. Please choose another file.", path.string()));
    if (S_ISDIR(info.st_mode)) return std::unexpected(os_error(EISDIR));
  } else if (errno != ENOENT) {
    return std::unexpected(os_error(errno));
  }
  // A private file (0600) beside the path, renamed over it: a link put there meanwhile is
  // replaced, never written through. The error text is the system's own description.
  if (auto written = fs::replace_file_atomic(path, content, 0600); !written)
    return std::unexpected(os_error(written.error().error));
  return {};
}

}  // namespace vantory::app::diagnostics::bundle

#include "app/helper_install/helper_copy.hpp"

#include <cerrno>
#include <cstdint>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>
#include <openssl/evp.h>

#include "app/helper_install/paths.hpp"
#include "app/helper_install/privileged.hpp"
#include "app/helper_install/root_scripts.hpp"
#include "app/helper_install/shipped_helper.hpp"
#include "app/helper_install/system_programs.hpp"
#include "common/text/os_error.hpp"

namespace vantory::app::helper_install {

std::expected<std::string, std::string> sha256_of_file(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return std::unexpected(fmt::format("Cannot open {}: {}", path.string(), text::os_error(errno)));
  auto hash = sha256_of_descriptor(fd);
  ::close(fd);
  if (!hash) return std::unexpected(fmt::format("Cannot read {}: {}", path.string(), hash.error()));
  return hash;
}

std::expected<std::string, std::string> sha256_of_descriptor(int fd) {
  EVP_MD_CTX* context = EVP_MD_CTX_new();
  EVP_DigestInit_ex(context, EVP_sha256(), nullptr);
  char buffer[65536];
  off_t offset = 0;
  for (;;) {
    // pread: the descriptor's own position is left where it was.
    ssize_t n = ::pread(fd, buffer, sizeof buffer, offset);
    if (n < 0) {
      if (errno == EINTR) continue;
      int error = errno;
      EVP_MD_CTX_free(context);
      return std::unexpected(text::os_error(error));
    }
    if (n == 0) break;
    offset += n;
    EVP_DigestUpdate(context, buffer, static_cast<std::size_t>(n));
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_DigestFinal_ex(context, digest, &length);
  EVP_MD_CTX_free(context);
  std::string hex;
  for (unsigned int i = 0; i < length; ++i) hex += fmt::format("{:02x}", digest[i]);
  return hex;
}

std::expected<ShippedHelper, std::string> ShippedHelper::open(const std::string& path) {
  const std::string missing = fmt::format("Helper binary not found at: {}. Please rebuild the application.", path);
  int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::unexpected(missing);
  ShippedHelper helper(fd);
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) return std::unexpected(missing);
  // Nobody but root or the user running the application may have been able to write it.
  if ((info.st_uid != 0 && info.st_uid != ::geteuid()) || (info.st_mode & 022) != 0)
    return std::unexpected(fmt::format(
        "Helper binary {} may be changed by other users; refusing to install it as root.", path));
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) return std::unexpected(missing);
  // Checked here too, so that a wrong file is refused before anybody is asked for a password;
  // root checks its own copy again. The size first: a huge file is not read at all.
  const std::string foreign = fmt::format(
      "Helper binary {} is not the helper program this application was built with; refusing to install it.", path);
  if (static_cast<std::uint64_t>(info.st_size) != kShippedHelperSize) return std::unexpected(foreign);
  auto hash = sha256_of_descriptor(fd);
  if (!hash || *hash != kShippedHelperSha256) return std::unexpected(foreign);
  if (::lseek(fd, 0, SEEK_SET) != 0) return std::unexpected(missing);
  return helper;
}

// Root's own copy: made from the descriptor, private until root has checked its hash, removed
// on every failure, then made 0755 and moved into place.
std::expected<void, std::string> install_copy(const AskpassScript& script, const ShippedHelper& source) {
  auto copied = run_askpass(script,
                            {system_program(kShellProgram), "-c", std::string(install_helper_script()),
                             "vantory-install-helper", std::string(kShippedHelperSha256),
                             std::to_string(kShippedHelperSize), std::string(kTemporaryCopyPath),
                             std::string(kInstalledHelperPath)},
                            {source.fd()});
  if (copied) return {};
  if (copied.error().started && copied.error().exit_code == kCopyMismatchStatus)
    return std::unexpected(std::string(
        "Failed to install helper: the copy does not match the helper program this application was built with; "
        "nothing was installed."));
  return std::unexpected(fmt::format("Failed to install helper: {}", copied.error().text));
}

}  // namespace vantory::app::helper_install

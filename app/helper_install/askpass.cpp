#include "app/helper_install/askpass.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "common/text/os_error.hpp"

namespace vantory::app::helper_install {
namespace {

// No read -s and no echo of the password: dash has neither safely. The terminal branch turns
// echo off with stty and restores it on every way out. With no terminal to ask on it ends at
// once and says nothing: what sudo then says is the whole account of the refusal (the shell's
// own "cannot open /dev/tty" would stand before sudo's lines).
constexpr std::string_view kScript =
    "#!/bin/sh\n"
    "# Asks for the computer password on behalf of sudo; the prompt comes from the environment.\n"
    "prompt=\"${VANTORY_ASKPASS_PROMPT:-Vantory VPN needs administrator privileges.}\"\n"
    "if command -v zenity >/dev/null 2>&1; then\n"
    "    zenity --password --title=\"Vantory VPN\" --text=\"$prompt\"\n"
    "elif command -v kdialog >/dev/null 2>&1; then\n"
    "    kdialog --password \"$prompt\" --title \"Vantory VPN\"\n"
    "else\n"
    "    (: < /dev/tty) 2>/dev/null || exit 1\n"
    "    exec < /dev/tty\n"
    "    printf '%s' 'Vantory VPN needs administrator privileges. Enter your computer login password: ' > /dev/tty\n"
    "    trap 'stty echo 2>/dev/null' EXIT\n"
    "    trap 'exit 1' INT TERM HUP\n"
    "    stty -echo 2>/dev/null\n"
    "    IFS= read -r password || exit 1\n"
    "    stty echo 2>/dev/null\n"
    "    printf '\\n' > /dev/tty\n"
    "    printf '%s\\n' \"$password\"\n"
    "fi\n";

std::string random_hex() {
  unsigned char bytes[8];
  std::size_t got = 0;
  while (got < sizeof bytes) {
    ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      // getrandom cannot fail on supported kernels; mkdtemp already made the name unique.
      break;
    }
    got += static_cast<std::size_t>(n);
  }
  std::string out;
  for (unsigned char b : bytes) out += fmt::format("{:02x}", b);
  return out;
}

bool usable_runtime_dir(const char* value) {
  if (value == nullptr || value[0] != '/') return false;
  struct stat info {};
  if (::lstat(value, &info) != 0) return false;
  return S_ISDIR(info.st_mode) && info.st_uid == ::geteuid() && (info.st_mode & 022) == 0;
}

}  // namespace

std::string_view askpass_script_text() { return kScript; }

std::filesystem::path private_scratch_base() {
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); usable_runtime_dir(runtime)) return runtime;
  if (const char* tmp = std::getenv("TMPDIR"); tmp != nullptr && tmp[0] == '/') return tmp;
  return "/tmp";
}

std::expected<AskpassScript, std::string> AskpassScript::create(std::string prompt) {
  std::string pattern = (private_scratch_base() / "vantory-askpass-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr)
    return std::unexpected(fmt::format("Failed to create askpass script: {}", text::os_error(errno)));
  std::filesystem::path directory = pattern;
  AskpassScript script(directory, directory / fmt::format("askpass-{}.sh", random_hex()), std::move(prompt));

  int fd = ::open(script.path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0700);
  if (fd < 0) return std::unexpected(fmt::format("Failed to create askpass script: {}", text::os_error(errno)));
  std::string_view text = kScript;
  while (!text.empty()) {
    ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      int error = errno;
      ::close(fd);
      return std::unexpected(fmt::format("Failed to create askpass script: {}", text::os_error(error)));
    }
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    int error = errno;
    ::close(fd);
    return std::unexpected(fmt::format("Failed to get metadata: {}", text::os_error(error)));
  }
  // The umask may have narrowed the mode; owner read, write and execute is what sudo needs.
  if (::fchmod(fd, 0700) != 0) {
    int error = errno;
    ::close(fd);
    return std::unexpected(fmt::format("Failed to set permissions: {}", text::os_error(error)));
  }
  if (::close(fd) != 0)
    return std::unexpected(fmt::format("Failed to create askpass script: {}", text::os_error(errno)));
  return script;
}

AskpassScript::AskpassScript(AskpassScript&& other) noexcept
    : directory_(std::move(other.directory_)), path_(std::move(other.path_)), prompt_(std::move(other.prompt_)) {
  other.directory_.clear();
  other.path_.clear();
}

AskpassScript& AskpassScript::operator=(AskpassScript&& other) noexcept {
  if (this != &other) {
    remove();
    directory_ = std::move(other.directory_);
    path_ = std::move(other.path_);
    prompt_ = std::move(other.prompt_);
    other.directory_.clear();
    other.path_.clear();
  }
  return *this;
}

AskpassScript::~AskpassScript() { remove(); }

std::vector<std::pair<std::string, std::string>> AskpassScript::environment() const {
  return {{"SUDO_ASKPASS", path_.string()}, {kAskpassPromptVariable, prompt_}};
}

void AskpassScript::remove() {
  if (!path_.empty()) ::unlink(path_.c_str());
  if (!directory_.empty()) {
    // Anything else that landed in our private directory goes with it.
    std::error_code ec;
    std::filesystem::remove_all(directory_, ec);
  }
  path_.clear();
  directory_.clear();
}

}  // namespace vantory::app::helper_install

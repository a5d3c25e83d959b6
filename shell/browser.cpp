/*
 * Opens an address by starting xdg-open as a detached process with a filtered copy of this
 * process's environment. The program path, arguments and environment are all prepared before the
 * fork. A second fork separates the launcher from this process, and a pipe carries back the error
 * number if it cannot be executed. Success therefore means that xdg-open was started, not that a
 * page was shown.
 */
#include "shell/browser.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string_view>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "common/text/os_error.hpp"

extern char** environ;

namespace vantory::shell {
namespace {

bool launcher_variable(std::string_view name) {
  static constexpr std::string_view kExact[] = {"LD_LIBRARY_PATH", "APPDIR", "APPIMAGE", "ARGV0", "OWD",
                                                "GDK_BACKEND", "GIO_LAUNCHED_DESKTOP_FILE", "BAMF_DESKTOP_FILE_HINT"};
  for (auto exact : kExact)
    if (name == exact) return true;
  return name.starts_with("APPDIR_") || name.starts_with("APPIMAGE_");
}

// PATH lookup done before forking, so the child only calls execve.
std::expected<std::string, std::string> find_program(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string_view dirs = path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin";
  while (true) {
    // Without a further colon this takes the whole rest. An empty entry means the current
    // directory, so "/usr/bin::/bin" is searched as /usr/bin, "." and /bin.
    auto colon = dirs.find(':');
    std::string dir(dirs.substr(0, colon));
    if (dir.empty()) dir = ".";
    std::string candidate = dir + "/" + name;
    // Directories can pass the X_OK test too, hence the check for a regular file.
    if (::access(candidate.c_str(), X_OK) == 0 && std::filesystem::is_regular_file(candidate)) return candidate;
    if (colon == std::string_view::npos) break;
    dirs.remove_prefix(colon + 1);
  }
  return std::unexpected(name + " was not found (No such file or directory)");
}

}  // namespace

std::vector<std::string> browser_environment(const std::vector<std::string>& environment) {
  std::vector<std::string> out;
  for (const auto& entry : environment) {
    std::string_view name(entry);
    // An entry without "=" counts as a name in full, because substr then runs to the end.
    name = name.substr(0, name.find('='));
    if (!launcher_variable(name)) out.push_back(entry);
  }
  return out;
}

std::expected<void, std::string> open_in_browser(const std::string& address) {
  auto program = find_program("xdg-open");
  if (!program) return std::unexpected(program.error());

  std::vector<std::string> current;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) current.emplace_back(*e);
  auto cleaned = browser_environment(current);
  std::vector<char*> envp;
  // These pointers reach into cleaned, which must stay unchanged until execve.
  for (auto& entry : cleaned) envp.push_back(entry.data());
  envp.push_back(nullptr);
  std::string arg0 = "xdg-open";
  std::string arg1 = address;
  char* argv[] = {arg0.data(), arg1.data(), nullptr};

  // The grandchild reports a failed exec through this pipe; a successful exec closes it.
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return std::unexpected(text::os_error(errno));
  pid_t child = ::fork();
  if (child < 0) {
    // Saved first, as close may overwrite errno.
    int error = errno;
    ::close(report[0]);
    ::close(report[1]);
    return std::unexpected(text::os_error(error));
  }
  if (child == 0) {
    ::close(report[0]);
    ::setsid();
    pid_t grandchild = ::fork();
    if (grandchild < 0) {
      int error = errno;
      (void)!::write(report[1], &error, sizeof error);
      ::_exit(1);
    }
    // Leaving at once lets the parent's waitpid return quickly; the orphaned grandchild is later
    // reaped by the system, not by us.
    if (grandchild > 0) ::_exit(0);
    int devnull = ::open("/dev/null", O_RDONLY);
    if (devnull >= 0) {
      ::dup2(devnull, STDIN_FILENO);
      // If standard input was closed, open may itself return 0, and closing that would undo the
      // redirection.
      if (devnull != STDIN_FILENO) ::close(devnull);
    }
    ::execve(program->c_str(), argv, envp.data());
    int error = errno;
    (void)!::write(report[1], &error, sizeof error);
    ::_exit(127);
  }
  ::close(report[1]);
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  int error = 0;
  ssize_t n;
  do {
    // Blocks until the write ends are closed: no bytes means the exec succeeded, a full int is the
    // errno of a failed step.
    n = ::read(report[0], &error, sizeof error);
  } while (n < 0 && errno == EINTR);
  ::close(report[0]);
  if (n == static_cast<ssize_t>(sizeof error)) return std::unexpected(text::os_error(error));
  return {};
}

}  // namespace vantory::shell

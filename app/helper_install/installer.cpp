#include "app/helper_install/installer.hpp"

#include <cerrno>
#include <cstring>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>
#include <openssl/evp.h>

#include "app/helper_install/askpass.hpp"
#include "app/helper_install/paths.hpp"
#include "app/helper_install/privileged.hpp"
#include "app/helper_install/status.hpp"
#include "app/validation/path_validation.hpp"
#include "common/fs/private_files.hpp"
#include "common/log/log.hpp"
#include "common/timing/timing.hpp"

namespace vantory::app::helper_install {
namespace {

using timing::Key;


std::string trim(std::string_view text) {
  const char* space = " \t\r\n\f\v";
  auto begin = text.find_first_not_of(space);
  if (begin == std::string_view::npos) return {};
  auto end = text.find_last_not_of(space);
  return std::string(text.substr(begin, end - begin + 1));
}

// The shipped helper may be installed as root only when nobody but root or the user running
// the application could have written it.
std::expected<void, std::string> check_source_owner_and_mode(const std::filesystem::path& source) {
  struct stat info {};
  if (::stat(source.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
    return std::unexpected(fmt::format("Helper binary not found at: {}. Please rebuild the application.", source.string()));
  if ((info.st_uid != 0 && info.st_uid != ::geteuid()) || (info.st_mode & 022) != 0)
    return std::unexpected(fmt::format(
        "Helper binary {} may be changed by other users; refusing to install it as root.", source.string()));
  return {};
}

// The copy under the temporary name is root's now; it is installed only when it is exactly
// the program the application ships.
std::expected<void, std::string> verify_root_copy(std::string_view copy, const std::string& expected_hash) {
  struct stat info {};
  const std::string path(copy);
  bool good = ::lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == 0 &&
              info.st_gid == 0 && (info.st_mode & 07777) == 0755;
  if (good) {
    auto hash = sha256_of_file(path);
    good = hash && *hash == expected_hash;
  }
  if (!good)
    return std::unexpected(fmt::format(
        "Failed to install helper: the copy at {} does not match the application's helper program.", copy));
  return {};
}

std::string failure_text(const RunFailure& failure) { return failure.text; }

void pause(Key key) { std::this_thread::sleep_for(timing::ms(key)); }

}  // namespace

void emit_text(EventSink* events, std::string_view event, std::string_view text) {
  if (events == nullptr) return;
  try {
    events->emit(event, nlohmann::ordered_json(std::string(text)));
  } catch (...) {
    // The page not receiving one progress line is no reason to stop the operation.
  }
}

std::expected<std::string, std::string> sha256_of_file(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return std::unexpected(fmt::format("Cannot open {}: {}", path.string(), std::strerror(errno)));
  EVP_MD_CTX* context = EVP_MD_CTX_new();
  EVP_DigestInit_ex(context, EVP_sha256(), nullptr);
  char buffer[65536];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      int error = errno;
      ::close(fd);
      EVP_MD_CTX_free(context);
      return std::unexpected(fmt::format("Cannot read {}: {}", path.string(), std::strerror(error)));
    }
    if (n == 0) break;
    EVP_DigestUpdate(context, buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_DigestFinal_ex(context, digest, &length);
  EVP_MD_CTX_free(context);
  std::string hex;
  for (unsigned int i = 0; i < length; ++i) hex += fmt::format("{:02x}", digest[i]);
  return hex;
}

std::expected<std::string, std::string> install_helper_internal(const InstallContext& context) {
  auto source = get_helper_source_bin_path(context.resource_dir);
  if (!source) return std::unexpected(source.error());
  log::debug(kLogTarget, "Looking for helper binary at: {}", source->string());
  emit_text(context.events, "backend-log", fmt::format("Helper binary: {}", source->string()));

  auto canonical = validation::validate_path(source->string(), true);
  if (!canonical) return std::unexpected(fmt::format("Invalid helper binary path: {}", canonical.error()));
  const std::string source_path = *canonical;
  if (!validation::path_exists(source_path))
    return std::unexpected(fmt::format("Helper binary not found at: {}. Please rebuild the application.", source_path));
  if (auto checked = check_source_owner_and_mode(source_path); !checked) return std::unexpected(checked.error());
  auto source_hash = sha256_of_file(source_path);
  if (!source_hash) return std::unexpected(fmt::format("Failed to install helper: {}", source_hash.error()));

  emit_text(context.events, "loading-event", fmt::format("Installing helper to: {}", kInstalledHelperPath));

  auto lock = PrivilegedLock::acquire();
  if (!lock) return std::unexpected(lock.error());
  auto script = AskpassScript::create(std::string(kInstallPrompt));
  if (!script) return std::unexpected(script.error());
  // From here every way out removes the script (the AskpassScript destructor).

  const std::string install_dir(kInstallDirectory);
  if (!validation::path_exists(install_dir)) {
    log::info(kLogTarget, "Install directory {} does not exist, creating it", install_dir);
    auto made = run_askpass(*script, {"mkdir", "-p", install_dir});
    if (!made) {
      if (!made.error().started)
        return std::unexpected(fmt::format("Failed to create install directory: {}", made.error().text));
      return std::unexpected(fmt::format("Failed to create install directory {}: {}", install_dir, made.error().text));
    }
  }

  // No unit yet is normal on a first installation.
  (void)run_askpass(*script, {"systemctl", "stop", std::string(kServiceName)});

  const std::string temp(kTemporaryCopyPath);
  const std::string installed(kInstalledHelperPath);
  if (auto r = run_askpass(*script, {"cp", source_path, temp}); !r)
    return std::unexpected(fmt::format("Failed to install helper: {}", failure_text(r.error())));
  if (auto r = run_askpass(*script, {"chown", "root:root", temp}); !r)
    return std::unexpected(fmt::format("Failed to set ownership: {}", failure_text(r.error())));
  if (auto r = run_askpass(*script, {"chmod", "755", temp}); !r)
    return std::unexpected(fmt::format("Failed to set permissions: {}", failure_text(r.error())));
  if (auto verified = verify_root_copy(temp, *source_hash); !verified) return std::unexpected(verified.error());
  if (auto r = run_askpass(*script, {"mv", temp, installed}); !r)
    return std::unexpected(fmt::format("Failed to install helper: {}", failure_text(r.error())));

  // The helper admits root and the user recorded here. The uid goes through a file of ours that
  // root copies, so no value ever passes through a shell.
  const auto record = script->directory() / "helper-user";
  if (auto written = fs::write_file_atomic(record, fmt::format("{}\n", ::getuid()), 0644); !written)
    return std::unexpected(fmt::format("Failed to record the helper's user: {}", written.error()));
  if (auto r = run_askpass(*script, {"install", "-d", "-m", "0755", "-o", "root", "-g", "root",
                                     std::string(kHelperUserDirectory)});
      !r)
    return std::unexpected(fmt::format("Failed to record the helper's user: {}", failure_text(r.error())));
  if (auto r = run_askpass(*script, {"install", "-m", "0644", "-o", "root", "-g", "root", record.string(),
                                     std::string(kHelperUserFile)});
      !r)
    return std::unexpected(fmt::format("Failed to record the helper's user: {}", failure_text(r.error())));

  // Both values are compiled-in constants; the quoted delimiter keeps the text literal.
  const std::string unit_script =
      fmt::format("cat > {} <<'EOFSERVICE'\n{}\nEOFSERVICE", kUnitFilePath, unit_text(installed));
  if (auto r = run_askpass(*script, {"sh", "-c", unit_script}); !r)
    return std::unexpected(fmt::format("Failed to create systemd service: {}", failure_text(r.error())));
  if (auto r = run_askpass(*script, {"systemctl", "daemon-reload"}); !r)
    return std::unexpected(fmt::format("Failed to reload systemd: {}", failure_text(r.error())));
  (void)run_askpass(*script, {"systemctl", "enable", std::string(kServiceName)});
  (void)run_askpass(*script, {"systemctl", "start", std::string(kServiceName)});
  return fmt::format("Helper installed successfully to {}", installed);
}

std::expected<void, std::string> start_helper_internal() {
  const std::string installed(kInstalledHelperPath);
  if (!validation::path_exists(installed)) return std::unexpected(std::string("Helper not installed. Please install it first."));
  auto lock = PrivilegedLock::acquire();
  if (!lock) return std::unexpected(lock.error());
  auto script = AskpassScript::create(std::string(kStartPrompt));
  if (!script) return std::unexpected(script.error());
  log::info(kLogTarget, "Starting helper with elevated privileges");

  if (validation::path_exists(kUnitFilePath)) {
    log::info(kLogTarget, "Systemd unit exists, starting via systemctl");
    auto started = run_askpass(*script, {"systemctl", "start", std::string(kServiceName)});
    if (started) {
      log::info(kLogTarget, "Helper started via systemctl");
      pause(Key::helper_systemctl_start_pause_ms);
      return {};
    }
    if (started.error().started)
      log::warn(kLogTarget, "systemctl start failed ({}), falling back to direct spawn", trim(started.error().text));
    else
      log::warn(kLogTarget, "systemctl start error: {}, falling back to direct spawn", started.error().text);
  }

  // Direct start: the password is asked (and waited for) first; the helper itself is then
  // started without a prompt and reaped when it ends.
  if (auto validated = run_askpass(*script, {"-v"}); !validated)
    return std::unexpected(fmt::format("Failed to start helper: {}", validated.error().text));
  auto child = process::spawn_reaped({"sudo", "-n", installed});
  if (!child) return std::unexpected(fmt::format("Failed to start helper: {}", child.error()));
  pause(Key::helper_direct_start_pause_ms);
  return {};
}

std::expected<void, std::string> wait_for_helper_running() {
  const auto start = std::chrono::steady_clock::now();
  const auto limit = timing::ms(Key::helper_running_wait_limit_ms);
  for (;;) {
    auto elapsed = std::chrono::steady_clock::now() - start;
    if (elapsed >= limit)
      return std::unexpected(fmt::format("Helper did not start within {} seconds", limit.count() / 1000));
    log::info(kLogTarget, "Waiting for helper to be running... {} seconds elapsed",
              std::chrono::duration_cast<std::chrono::seconds>(elapsed).count());
    if (is_helper_running()) return {};
    pause(Key::helper_running_poll_ms);
  }
}

std::expected<std::string, std::string> uninstall_helper_internal() {
  // The helper ends without replying; the outcome does not matter.
  send_shutdown();
  auto lock = PrivilegedLock::acquire();
  if (!lock) return std::unexpected(lock.error());
  auto script = AskpassScript::create(std::string(kUninstallPrompt));
  if (!script) return std::unexpected(script.error());

  const std::string service(kServiceName);
  if (validation::path_exists(kUnitFilePath)) {
    (void)run_askpass(*script, {"systemctl", "stop", service});
    (void)run_askpass(*script, {"systemctl", "disable", service});
    (void)run_askpass(*script, {"rm", "-f", std::string(kUnitFilePath)});
    (void)run_askpass(*script, {"systemctl", "daemon-reload"});
  }
  auto removed = run_askpass(*script, {"rm", "-f", std::string(kInstalledHelperPath), std::string(kHelperSocketPath),
                                       std::string(kHelperUserFile)});
  if (!removed) return std::unexpected(fmt::format("Failed to uninstall: {}", removed.error().text));
  return std::string("Helper uninstalled successfully");
}

}  // namespace vantory::app::helper_install

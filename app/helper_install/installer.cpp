/*
 * Installs and removes the helper as a fixed series of sudo commands. Both operations take the
 * privileged lock, then make one askpass script that serves all their commands and is removed on
 * return. Installing first checks the shipped binary as the user, then hands root the open
 * descriptor instead of the path. Steps the result depends on end the operation with their own
 * error text, while the systemctl stop, enable, start and disable calls are best effort.
 */
#include "app/helper_install/installer.hpp"

#include <cerrno>
#include <cstring>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "app/events/event_names.hpp"
#include "app/helper_install/askpass.hpp"
#include "app/helper_install/helper_copy.hpp"
#include "app/helper_install/paths.hpp"
#include "app/helper_install/privileged.hpp"
#include "app/helper_install/root_scripts.hpp"
#include "app/helper_install/status.hpp"
#include "app/helper_install/system_programs.hpp"
#include "app/validation/path_validation.hpp"
#include "common/log/log.hpp"

namespace vantory::app::helper_install {
namespace {

std::string failure_text(const RunFailure& failure) { return failure.text; }

}  // namespace

void emit_text(EventSink* events, std::string_view event, std::string_view text) {
  if (events == nullptr) return;
  // The text copy and the JSON value are made inside the try as well, so a failed allocation is
  // swallowed like a throwing sink.
  try {
    events->emit(event, nlohmann::ordered_json(std::string(text)));
  } catch (...) {
    // The page not receiving one progress line is no reason to stop the operation.
  }
}

std::expected<std::string, std::string> install_helper_internal(const InstallContext& context) {
  auto source = get_helper_source_bin_path(context.resource_dir);
  if (!source) return std::unexpected(source.error());
  log::debug(kLogTarget, "Looking for helper binary at: {}", source->string());
  emit_text(context.events, app::events::kBackendLog, fmt::format("Helper binary: {}", source->string()));

  auto canonical = validation::validate_path(source->string(), true);
  if (!canonical) return std::unexpected(fmt::format("Invalid helper binary path: {}", canonical.error()));
  const std::string source_path = *canonical;
  if (!validation::path_exists(source_path))
    return std::unexpected(fmt::format("Helper binary not found at: {}. Please rebuild the application.", source_path));
  // Opened before the lock and the script, so an unsuitable file is refused without a password
  // prompt. The object must live until install_copy returns, because root reads its descriptor.
  auto shipped = ShippedHelper::open(source_path);
  if (!shipped) return std::unexpected(shipped.error());

  emit_text(context.events, app::events::kLoadingEvent, fmt::format("Installing helper to: {}", kInstalledHelperPath));

  // Declared before the script, so it is destroyed after it: the script is gone before another
  // operation can begin.
  auto lock = PrivilegedLock::acquire();
  if (!lock) return std::unexpected(lock.error());
  auto script = AskpassScript::create(std::string(kInstallPrompt));
  if (!script) return std::unexpected(script.error());
  // From here every way out removes the script (the AskpassScript destructor).

  const std::string install_dir(kInstallDirectory);
  if (!validation::path_exists(install_dir)) {
    log::info(kLogTarget, "Install directory {} does not exist, creating it", install_dir);
    auto made = run_askpass(*script, {system_program(kMkdirProgram), "-p", install_dir});
    if (!made) {
      // With started false, sudo never ran and the text describes the system error; otherwise the
      // text is what sudo's run reported, and the directory is named too.
      if (!made.error().started)
        return std::unexpected(fmt::format("Failed to create install directory: {}", made.error().text));
      return std::unexpected(fmt::format("Failed to create install directory {}: {}", install_dir, made.error().text));
    }
  }

  // The stop matters on a reinstallation: systemctl start does nothing for an active unit, so
  // without it the old program would keep running after the copy.
  const std::string systemctl = system_program(kSystemctlProgram);
  const std::string service(kServiceName);
  // No unit yet is normal on a first installation.
  (void)run_askpass(*script, {systemctl, "stop", service});

  if (auto copied = install_copy(*script, *shipped); !copied) return std::unexpected(copied.error());

  // The helper admits root and the user recorded here. Root writes the number itself: no file
  // of the user's is copied and no link is followed.
  if (auto r = run_askpass(*script, {system_program(kShellProgram), "-c", std::string(record_user_script()),
                                     "vantory-record-user", std::to_string(::getuid()),
                                     std::string(kHelperUserDirectory), std::string(kHelperUserFile),
                                     std::string(kHelperUserTemporaryPath)});
      !r)
    return std::unexpected(fmt::format("Failed to record the helper's user: {}", failure_text(r.error())));

  const std::string installed(kInstalledHelperPath);
  // With sh -c, the word after the script becomes $0 and the rest $1 to $3: the unit's place, its
  // temporary path and its text. The text is thus data, not shell code.
  if (auto r = run_askpass(*script, {system_program(kShellProgram), "-c", std::string(write_file_script()),
                                     "vantory-write-unit", std::string(kUnitFilePath),
                                     std::string(kUnitTemporaryPath), unit_text(installed)});
      !r)
    return std::unexpected(fmt::format("Failed to create systemd service: {}", failure_text(r.error())));
  // systemd keeps loaded units in memory, so enable and start must come after this to act on the
  // new text.
  if (auto r = run_askpass(*script, {systemctl, "daemon-reload"}); !r)
    return std::unexpected(fmt::format("Failed to reload systemd: {}", failure_text(r.error())));
  (void)run_askpass(*script, {systemctl, "enable", service});
  (void)run_askpass(*script, {systemctl, "start", service});
  // Success means the files are in place and systemd has reloaded; whether the helper answers is
  // for wait_for_helper_running to find out.
  return fmt::format("Helper installed successfully to {}", installed);
}

std::expected<std::string, std::string> uninstall_helper_internal() {
  // The helper ends without replying; the outcome does not matter.
  send_shutdown();
  auto lock = PrivilegedLock::acquire();
  if (!lock) return std::unexpected(lock.error());
  auto script = AskpassScript::create(std::string(kUninstallPrompt));
  if (!script) return std::unexpected(script.error());

  const std::string service(kServiceName);
  const std::string systemctl = system_program(kSystemctlProgram);
  const std::string rm = system_program(kRmProgram);
  // Stop and disable come while systemd can still find the unit file; the reload after its removal
  // makes systemd forget it.
  if (validation::path_exists(kUnitFilePath)) {
    (void)run_askpass(*script, {systemctl, "stop", service});
    (void)run_askpass(*script, {systemctl, "disable", service});
    (void)run_askpass(*script, {rm, "-f", std::string(kUnitFilePath)});
    (void)run_askpass(*script, {systemctl, "daemon-reload"});
  }
  // rm -f accepts missing files, so a partial installation or a second uninstall also succeeds.
  // This is the one command here whose result decides the outcome.
  auto removed = run_askpass(*script, {rm, "-f", std::string(kInstalledHelperPath), std::string(kHelperSocketPath),
                                       std::string(kHelperUserFile)});
  if (!removed) return std::unexpected(fmt::format("Failed to uninstall: {}", removed.error().text));
  return std::string("Helper uninstalled successfully");
}

}  // namespace vantory::app::helper_install

#include "helper/program/daemon_main.hpp"

#include <cerrno>
#include <cstring>
#include <string>

#include <unistd.h>

#include "common/log/log.hpp"
#include "helper/daemon/openvpn_intake.hpp"
#include "helper/daemon/openvpn_leftover.hpp"
#include "helper/program/daemon_logging.hpp"
#include "helper/program/listener.hpp"
#include "helper/program/peer_policy.hpp"
#include "helper/program/socket_server.hpp"
#include "helper/program/watchdog.hpp"
#include "common/text/os_error.hpp"

namespace vantory::helper {
namespace {

std::string rule() {
  std::string line;
  for (int i = 0; i < 59; ++i) line += "═";
  return line;
}

}  // namespace

int run_daemon() {
  setup_daemon_logging();
  // However it was started (through sudo from a user's folder, say), nothing the daemon or
  // its programs do may depend on a directory someone else controls. The fallback log file
  // was placed first, where the daemon was started, and is held by its directory.
  if (::chdir("/") != 0)
    log::warn(kProgramTarget, "Could not change the working directory to /: {}", text::os_error(errno));
  log::info(kProgramTarget, "{}", rule());
  log::info(kProgramTarget, "   Vantory VPN Helper v{}", protocol::kHelperVersion);
  log::info(kProgramTarget, "   Mode: Standalone");
  log::info(kProgramTarget, "{}", rule());

  if (::geteuid() != 0) {
    log::error(kProgramTarget, "Helper must run as root. Use sudo or install as a system service.");
    log::error(kProgramTarget, "Current effective UID: {}", ::geteuid());
    return 1;
  }
  log::info(kProgramTarget, "Running with elevated privileges (root)");

  const std::string socket_path(protocol::get_socket_path());
  // One daemon per machine: a second one must not take the socket of a live first one.
  auto instance = acquire_instance_lock(kInstanceLockPath);
  if (!instance && instance.error().held) {
    log::error(kProgramTarget, "Another vantory-helper daemon is already running; not starting a second one.");
    return 1;
  }
  if (!instance) log::warn(kProgramTarget, "{}", instance.error().text);
  if (socket_answers(socket_path)) {
    log::error(kProgramTarget, "Another vantory-helper daemon is already answering on {}; not starting a second one.",
               socket_path);
    return 1;
  }

  // Only now, as the one daemon: an OpenVPN that a killed earlier helper left is stopped before
  // anyone is served (a live helper's own OpenVPN is never another's leftover).
  daemon::stop_leftover_openvpns(daemon::private_config_dir());

  (void)::unlink(socket_path.c_str());
  log::info(kProgramTarget, "Listening on: {}", socket_path);
  auto listener = bind_listener(socket_path);
  if (!listener) {
    log::error(kProgramTarget, "Failed to bind socket: {}", listener.error());
    return 1;
  }
  log::info(kProgramTarget, "Helper listening for connections");

  PeerPolicy policy(kRecordedUserFile, sudo_uid_from_environment());
  log::info(kProgramTarget, "{}", policy.describe());

  auto daemon = std::make_shared<daemon::Locked<daemon::HelperDaemon>>();
  start_watchdog(daemon);
  run_connection_loop(listener->get(), daemon, policy);
}

}  // namespace vantory::helper

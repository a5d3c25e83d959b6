#include "helper/daemon/openvpn_launch.hpp"

#include <memory>
#include <vector>

#include <unistd.h>

#include <fmt/format.h>

#include "common/log/log.hpp"
#include "helper/daemon/helper_daemon.hpp"
#include "helper/daemon/openvpn_intake.hpp"
#include "helper/daemon/openvpn_readers.hpp"

namespace vantory::daemon {
namespace {

void set_state(HelperDaemon& daemon, ConnectionState value) {
  if (auto state = daemon.connection_state->lock()) **state = value;
}

void append(HelperDaemon& daemon, const char* level, std::string message) {
  if (auto ring = daemon.log_buffer->lock())
    append_to_ring(**ring, create_log_entry(*daemon.log_counter, level, std::move(message)), daemon.max_logs);
}

HelperResponse fail(HelperDaemon& daemon, std::string message, bool into_ring) {
  log::error(kDaemonTarget, "{}", message);
  if (into_ring) append(daemon, "ERROR", message);
  set_state(daemon, ConnectionState::Error);
  return resp::Error{std::move(message)};
}

}  // namespace

HelperResponse connect_openvpn(HelperDaemon& daemon, const std::string& openvpn_path, const std::string& config_path) {
  // Held to the end: a reader reaching the end of its run waits for this connect to finish.
  auto process = daemon.process->lock();
  if (!process) return resp::Error{kPoisonedText};

  if (**process) {
    auto ended = (**process)->try_wait();
    if (ended && !*ended) return resp::Error{"VPN already connected"};
    (*process)->reset();
    set_state(daemon, ConnectionState::Disconnected);
  }

  // A new run: from here on the readers of earlier runs touch nothing of this one.
  const std::uint64_t run = daemon.openvpn_run->fetch_add(1) + 1;

  set_state(daemon, ConnectionState::Connecting);
  if (auto ring = daemon.log_buffer->lock()) {
    (*ring)->clear();
    append_to_ring(**ring, create_log_entry(*daemon.log_counter, "INFO", fmt::format("Starting OpenVPN with config: {}", config_path)),
                   daemon.max_logs);
  }
  if (auto device = daemon.detected_vpn_device->lock()) (*device)->reset();
  if (auto ip = daemon.detected_vpn_ip->lock()) (*ip)->reset();

  log::info(kDaemonTarget, "Starting OpenVPN process");
  log::info(kDaemonTarget, "OpenVPN binary: {}", openvpn_path);
  log::debug(kDaemonTarget, "Config file: {}", config_path);

  auto program = resolve_trusted_program(openvpn_path);
  if (!program) {
    if (program.error().kind == PathFailure::Kind::Missing)
      return fail(daemon, fmt::format("OpenVPN binary not found: {}", openvpn_path), false);
    return fail(daemon, program.error().message, true);
  }

  // The configuration comes from a desktop process: it must be a file that process's user
  // could have read itself. An in-process caller is the daemon itself.
  const uid_t peer = daemon.peer_uid.value_or(::geteuid());
  auto config = read_untrusted_config(config_path, peer);
  if (!config) {
    if (config.error().kind == PathFailure::Kind::Missing)
      return fail(daemon, fmt::format("Config file not found: {}", config_path), false);
    return fail(daemon, config.error().message, true);
  }
  auto copy = write_private_config(*config, run);
  if (!copy) return fail(daemon, fmt::format("Failed to start OpenVPN: {}", copy.error()), true);

  const std::vector<std::string> args{"--config", copy->string(), "--verb", "4", "--machine-readable-output"};
  auto child = ChildProcess::spawn_file(program->string(), openvpn_path, args);
  if (!child) {
    remove_private_config(*copy);
    return fail(daemon, fmt::format("Failed to start OpenVPN: {}", child.error()), true);
  }

  log::info(kDaemonTarget, "OpenVPN process spawned with PID: {}", child->id());
  append(daemon, "INFO", fmt::format("OpenVPN process started (PID: {})", child->id()));

  auto context = std::make_shared<RunContext>();
  context->run = run;
  context->current_run = daemon.openvpn_run;
  context->fate = child->fate();
  context->log_counter = daemon.log_counter;
  context->log_buffer = daemon.log_buffer;
  context->max_logs = daemon.max_logs;
  context->connection_state = daemon.connection_state;
  context->detected_vpn_device = daemon.detected_vpn_device;
  context->detected_vpn_ip = daemon.detected_vpn_ip;
  context->process = daemon.process;
  context->private_config = *copy;

  UniqueFd err = child->take_stderr();
  UniqueFd out = child->take_stdout();
  if (err) {
    if (auto started = start_reader(context, OutputStream::Stderr, std::move(err)); !started) {
      log::error(kDaemonTarget, "Failed to spawn stderr reader thread: {}", started.error());
      append(daemon, "ERROR", fmt::format("Failed to spawn stderr reader thread: {}", started.error()));
    }
  } else {
    log::warn(kDaemonTarget, "OpenVPN stderr was not captured");
    append(daemon, "ERROR", "Failed to capture OpenVPN stderr output");
  }
  if (out) {
    if (auto started = start_reader(context, OutputStream::Stdout, std::move(out)); !started) {
      log::error(kDaemonTarget, "Failed to spawn stdout reader thread: {}", started.error());
      append(daemon, "ERROR", fmt::format("Failed to spawn stdout reader thread: {}", started.error()));
      context->mark_stdout_done();
    }
  } else {
    log::warn(kDaemonTarget, "OpenVPN stdout was not captured");
    context->mark_stdout_done();
  }

  **process = std::move(*child);
  log::info(kDaemonTarget, "OpenVPN connect command completed successfully");
  return resp::Success{};
}

}  // namespace vantory::daemon

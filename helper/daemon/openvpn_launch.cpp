#include "helper/daemon/openvpn_launch.hpp"

#include <algorithm>
#include <memory>
#include <vector>

#include <unistd.h>

#include <fmt/format.h>

#include "common/log/log.hpp"
#include "helper/daemon/openvpn_intake.hpp"
#include "helper/daemon/openvpn_leftover.hpp"
#include "helper/daemon/openvpn_readers.hpp"
#include "helper/daemon/openvpn_run_routes.hpp"
#include "common/timing/timing.hpp"

namespace vantory::daemon {
namespace {

protocol::HelperResponse fail(TunnelState& tunnel, std::string message, bool into_ring) {
  log::error(kDaemonTarget, "{}", message);
  if (into_ring) tunnel.append("ERROR", message);
  tunnel.set_state(protocol::ConnectionState::Error);
  return protocol::resp::Error{std::move(message)};
}

// OpenVPN acts on a signal only between its name lookups, and glibc's default bound on one (5 s a
// try, 2 tries, per name server) outlasts the stop's grace: the bound it gets instead.
std::string resolver_options() {
  const auto try_ms = timing::value(timing::Key::helper_openvpn_lookup_try_ms);
  const auto seconds = std::clamp<std::int64_t>((try_ms + 999) / 1000, 1, 30);
  const auto tries = std::clamp<std::int64_t>(timing::value(timing::Key::helper_openvpn_lookup_tries), 1, 5);
  return fmt::format("RES_OPTIONS=timeout:{} attempts:{}", seconds, tries);
}

}  // namespace

protocol::HelperResponse connect_openvpn(const std::shared_ptr<TunnelState>& tunnel,
                               const Shared<std::optional<ChildProcess>>& process_handle, const std::optional<Peer>& peer,
                               const std::string& openvpn_path, const std::string& config_path) {
  TunnelState& state = *tunnel;
  // Held to the end: a reader reaching the end of its run waits for this connect to finish.
  auto process = process_handle->lock();
  if (!process) return protocol::resp::Error{kPoisonedText};

  if (**process) {
    auto ended = (**process)->try_wait();
    if (ended && !*ended) return protocol::resp::Error{"VPN already connected"};
    // What the ended run left goes before this one can add the same routes.
    drop_ended_child(**process);
    state.set_state(protocol::ConnectionState::Disconnected);
  }

  // A new run: from here on the readers of earlier runs touch nothing of this one.
  const std::uint64_t run =
      state.begin_run(fmt::format("Starting OpenVPN with config: {}", config_path));
  log::info(kDaemonTarget, "Starting OpenVPN process");
  log::info(kDaemonTarget, "OpenVPN binary: {}", openvpn_path);
  log::debug(kDaemonTarget, "Config file: {}", config_path);

  // Both paths come from a desktop process: they are looked up and read with that process's
  // user's rights, and the configuration must be that user's own file. An in-process caller is
  // the daemon itself.
  const UserIdentity reader = peer ? identity_of(peer->uid, peer->gid) : identity_of(::geteuid(), ::getegid());
  auto program = resolve_trusted_program(openvpn_path, reader);
  if (!program) {
    if (program.error().kind == PathFailure::Kind::Missing)
      return fail(state, fmt::format("OpenVPN binary not found: {}", openvpn_path), false);
    return fail(state, program.error().message, true);
  }

  auto config = read_untrusted_config(config_path, reader);
  if (!config) {
    if (config.error().kind == PathFailure::Kind::Missing)
      return fail(state, fmt::format("Config file not found: {}", config_path), false);
    return fail(state, config.error().message, true);
  }
  auto copy = write_private_config(*config, run);
  if (!copy) return fail(state, fmt::format("Failed to start OpenVPN: {}", copy.error()), true);

  const std::vector<std::string> args{"--config", copy->string(), "--verb", "4", "--machine-readable-output"};
  // Started by the path that was checked, so argv[0] names the program that really runs.
  auto child = ChildProcess::spawn(program->string(), args, {resolver_options()});
  if (!child) {
    remove_private_config(*copy);
    return fail(state, fmt::format("Failed to start OpenVPN: {}", child.error()), true);
  }

  log::info(kDaemonTarget, "OpenVPN process spawned with PID: {}", child->id());
  // Should this helper be killed, the next one finds this OpenVPN by its record and stops it;
  // the record lists the run's routes as they come and goes once they have been removed.
  auto record = OpenVpnRecord::create(private_config_dir(), child->id());
  if (!record) log::warn(kDaemonTarget, "Could not record the OpenVPN process: {}", record.error());
  auto routes = std::make_shared<RunRoutes>(record ? std::optional<OpenVpnRecord>(std::move(*record)) : std::nullopt);
  child->fate()->routes = routes;
  state.append("INFO", fmt::format("OpenVPN process started (PID: {})", child->id()));

  auto context = std::make_shared<RunContext>();
  context->run = run;
  context->tunnel = tunnel;
  context->fate = child->fate();
  context->process = process_handle;
  context->private_config = *copy;

  UniqueFd err = child->take_stderr();
  UniqueFd out = child->take_stdout();
  if (err) {
    routes->expect_stream();
    if (auto started = start_reader(context, OutputStream::Stderr, std::move(err)); !started) {
      log::error(kDaemonTarget, "Failed to spawn stderr reader thread: {}", started.error());
      state.append("ERROR", fmt::format("Failed to spawn stderr reader thread: {}", started.error()));
      routes->stream_ended();
    }
  } else {
    log::warn(kDaemonTarget, "OpenVPN stderr was not captured");
    state.append("ERROR", "Failed to capture OpenVPN stderr output");
  }
  if (out) {
    routes->expect_stream();
    if (auto started = start_reader(context, OutputStream::Stdout, std::move(out)); !started) {
      log::error(kDaemonTarget, "Failed to spawn stdout reader thread: {}", started.error());
      state.append("ERROR", fmt::format("Failed to spawn stdout reader thread: {}", started.error()));
      context->mark_stdout_done();
      routes->stream_ended();
    }
  } else {
    log::warn(kDaemonTarget, "OpenVPN stdout was not captured");
    context->mark_stdout_done();
  }

  **process = std::move(*child);
  log::info(kDaemonTarget, "OpenVPN connect command completed successfully");
  return protocol::resp::Success{};
}

}  // namespace vantory::daemon

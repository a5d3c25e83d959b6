#include "app/vpn/vpn_manager.hpp"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <filesystem>
#include <functional>
#include <mutex>
#include <system_error>

#include <asio/steady_timer.hpp>
#include <fmt/format.h>

#include "app/validation/path_validation.hpp"
#include "app/vpn/openvpn_location.hpp"
#include "app/vpn/vpn_log.hpp"
#include "common/log/log.hpp"
#include "common/text/words.hpp"
#include "common/timing/timing.hpp"

namespace vantory::app::vpn {

namespace {

constexpr std::uint64_t kErrorLogLimit = 200;

constexpr const char* kHelperNotRunning =
    "Privileged helper is not running. Please install and start the helper from Settings.";
constexpr const char* kUnexpectedStart = "Unexpected response from helper when starting VPN.";
constexpr const char* kAdapterInUse =
    "OpenVPN could not acquire the TAP adapter because it appears to still be in use by a stale process. "
    "Retry once; if it persists, run Troubleshooter -> Reinstall TAP adapter.";
constexpr const char* kProcessReportedError =
    "The VPN process reported an error. Check the Logs tab in Help for details.";
constexpr const char* kValidationFailed =
    "Connection timed out and validation could not be performed. The helper may have stopped.";
constexpr const char* kNoTunnel = "Connection timed out. No VPN tunnel was established.";

constexpr std::string_view kAdapterInUseTexts[] = {"createfile failed on tap-windows6",
                                                   "all tap-windows6 adapters on this system are currently in use",
                                                   "error_gen_failure"};

using text::ascii_lower;

std::string join(const std::vector<std::string>& parts, std::string_view separator) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i) out += separator;
    out += parts[i];
  }
  return out;
}

// The helper runs in another working directory: only absolute paths may cross to it.
std::string absolute_path(const std::string& path) {
  std::error_code ec;
  auto canonical = std::filesystem::canonical(path, ec);
  if (!ec) return canonical.string();
  auto absolute = std::filesystem::absolute(path, ec);
  if (!ec) return absolute.lexically_normal().string();
  return path;
}

}  // namespace

struct VpnManager::Shared : std::enable_shared_from_this<VpnManager::Shared> {
  Shared(Runtime& rt, protocol::HelperClient c) : runtime(rt), client(std::move(c)) {}

  Runtime& runtime;
  const protocol::HelperClient client;

  // Held by connect for its whole run; by disconnect for its final reset; by a task that ends a
  // connection in error while it stops OpenVPN. Always taken before status_mutex.
  std::mutex connect_mutex;

  // Held only to copy or change the status, never across an exchange or a pause.
  mutable std::mutex status_mutex;
  VpnStatus status;
  // Which connection may write the status: raised by every connect and every disconnect.
  std::uint64_t generation = 0;

  mutable std::mutex override_mutex;
  std::optional<std::string> openvpn_override;

  std::atomic<bool> heartbeat_active{false};

  std::uint64_t current_generation() const {
    std::lock_guard lock(status_mutex);
    return generation;
  }

  // Applies change to the status when gen is still the current connection; false otherwise.
  bool update_if_current(std::uint64_t gen, const std::function<bool(VpnStatus&)>& change) {
    std::lock_guard lock(status_mutex);
    if (gen != generation) return false;
    return change(status);
  }

  std::optional<std::string> copy_override() const {
    std::lock_guard lock(override_mutex);
    return openvpn_override;
  }

  bool adapter_in_use() const {
    auto reply = client.send_command(protocol::cmd::GetLogs{kErrorLogLimit});
    if (!reply) return false;
    const auto* logs = std::get_if<protocol::resp::Logs>(&*reply);
    if (logs == nullptr) return false;
    for (const auto& entry : logs->entries) {
      auto message = ascii_lower(entry.message);
      for (auto text : kAdapterInUseTexts)
        if (message.find(text) != std::string::npos) return true;
    }
    return false;
  }

  // Ends connection gen in error (when it is still current and the status still satisfies
  // still_valid) and stops the OpenVPN that the helper may still be retrying, so no tunnel comes
  // up later behind an error status. connect_mutex keeps a newer connect from starting between
  // the check and the Disconnect.
  //
  // The error ends the connection: its generation is retired with it, so neither its watcher
  // nor its heartbeat writes again (the Disconnected the helper reports after the stop below
  // must not erase the error).
  bool end_in_error(std::uint64_t gen, const std::string& sentence,
                    const std::function<bool(const VpnStatus&)>& still_valid) {
    std::lock_guard connect_guard(connect_mutex);
    {
      std::lock_guard lock(status_mutex);
      if (gen != generation || !still_valid(status)) return false;
      status.state = ConnectionState::Error;
      status.last_error = sentence;
      ++generation;
    }
    heartbeat_active = false;
    auto reply = client.send_command(protocol::cmd::Disconnect{});
    if (!reply)
      log::debug(kTarget, "Could not stop OpenVPN after the error: {}", reply.error());
    else
      log::debug(kTarget, "Stopped OpenVPN after the error ({})", protocol::variant_name(*reply));
    return true;
  }

  // Runs fn on the blocking pool after delay; nothing runs once the runtime stops.
  void after(std::chrono::milliseconds delay, std::function<void()> fn) {
    auto timer = std::make_shared<asio::steady_timer>(runtime.io(), delay);
    timer->async_wait([self = shared_from_this(), timer, fn = std::move(fn)](const std::error_code& ec) mutable {
      if (ec) return;
      self->runtime.spawn_blocking(std::move(fn));
    });
  }

  void start_watcher(std::uint64_t gen);
  void start_heartbeat(std::uint64_t gen);
};

namespace {

// Follows one connection through the helper's state and tunnel check and writes the outcome.
struct Watcher : std::enable_shared_from_this<Watcher> {
  std::shared_ptr<VpnManager::Shared> shared;
  std::uint64_t gen = 0;
  std::int64_t attempt = 0;
  bool confirmed = false;
  const std::int64_t max_attempts = timing::value(timing::Key::watcher_attempts);
  const std::int64_t slow_after = timing::value(timing::Key::watcher_slow_after_attempt);

  bool retired() const { return shared->current_generation() != gen; }

  // A newer connect, a disconnect or an error ended this connection: the watcher writes no more.
  void stop_retired() const {
    log::debug(kTarget, "Connection watcher stopped (attempt {}): its connection has ended", attempt);
  }

  void start() {
    shared->after(timing::ms(timing::Key::watcher_initial_wait_ms), [self = shared_from_this()] { self->next(); });
  }

  void next() {
    if (retired()) return stop_retired();
    if (attempt >= max_attempts) return finish();
    ++attempt;
    shared->after(timing::ms(timing::Key::watcher_attempt_pause_ms), [self = shared_from_this()] { self->run_attempt(); });
  }

  void run_attempt() {
    if (retired()) return stop_retired();
    std::optional<protocol::ConnectionState> helper_state;
    if (auto reply = shared->client.send_command(protocol::cmd::Status{}); reply)
      if (const auto* state = std::get_if<protocol::resp::ConnectionState>(&*reply)) helper_state = state->state;

    if (helper_state == protocol::ConnectionState::Disconnected) {
      bool applied = shared->update_if_current(gen, [](VpnStatus& s) {
        s.state = ConnectionState::Disconnected;
        s.last_error.reset();
        return true;
      });
      if (!applied) return stop_retired();
      log::warn(kTarget, "VPN disconnected by helper");
      return finish();
    }
    if (helper_state == protocol::ConnectionState::Error) {
      const std::string sentence = shared->adapter_in_use() ? kAdapterInUse : kProcessReportedError;
      if (shared->end_in_error(gen, sentence, [](const VpnStatus&) { return true; }))
        log::error(kTarget, "VPN connection error detected by helper");
      return finish();
    }

    auto reply = shared->client.send_command(protocol::cmd::ValidateConnection{});
    if (!confirmed) {
      if (!reply) {
        if (helper_state)
          log::debug(kTarget, "Helper state: {}, waiting... (attempt {}/{})", protocol::to_string(*helper_state), attempt,
                     max_attempts);
        else
          log::debug(kTarget, "Still connecting... (attempt {}/{})", attempt, max_attempts);
      } else if (const auto* v = std::get_if<protocol::resp::ValidationResult>(&*reply)) {
        if (v->result.is_connected) {
          const auto& ip = v->result.vpn_ip;
          confirmed = shared->update_if_current(gen, [&](VpnStatus& s) {
            s.state = ConnectionState::Connected;
            s.connected_since = local_time_rfc3339();
            if (ip) s.ip_address = *ip;
            return true;
          });
          if (!confirmed) return stop_retired();
          if (ip)
            log::info(kTarget, "VPN Connected! IP: {}", *ip);
          else
            log::info(kTarget, "VPN Connected!");
        } else {
          log::debug(kTarget, "Waiting for VPN connection... (attempt {}/{})", attempt, max_attempts);
          shared->update_if_current(gen, [](VpnStatus& s) {
            s.state = ConnectionState::Connecting;
            return true;
          });
        }
      }
    }
    if (confirmed && attempt > slow_after) {
      shared->after(timing::ms(timing::Key::watcher_slow_extra_ms), [self = shared_from_this()] { self->next(); });
      return;
    }
    next();
  }

  // After the last attempt (or when the helper ended the connection): a connection still
  // connecting gets one final tunnel check. The check runs without the status lock; its outcome
  // is written only when nothing newer has happened meanwhile.
  void finish() {
    if (confirmed) return;
    auto still_connecting = [](const VpnStatus& s) { return s.state == ConnectionState::Connecting; };
    {
      std::lock_guard lock(shared->status_mutex);
      if (shared->generation != gen || !still_connecting(shared->status)) return;
    }
    log::warn(kTarget, "Connection timeout after {} attempts", max_attempts);
    auto reply = shared->client.send_command(protocol::cmd::ValidateConnection{});
    if (!reply) {
      if (shared->end_in_error(gen, kValidationFailed, still_connecting)) log::error(kTarget, "Failed to validate connection");
      return;
    }
    const auto* v = std::get_if<protocol::resp::ValidationResult>(&*reply);
    if (v == nullptr) return;
    if (v->result.is_connected) {
      const auto& ip = v->result.vpn_ip;
      bool applied = shared->update_if_current(gen, [&](VpnStatus& s) {
        if (!still_connecting(s)) return false;
        s.state = ConnectionState::Connected;
        s.connected_since = local_time_rfc3339();
        if (ip) s.ip_address = *ip;
        return true;
      });
      if (applied) log::info(kTarget, "Connection confirmed on final validation");
      return;
    }
    const auto& details = v->result.details;
    const std::string sentence = details.empty() ? std::string(kNoTunnel) : join(details, "; ");
    if (shared->end_in_error(gen, sentence, still_connecting)) {
      log::error(kTarget, "No VPN interface found after timeout");
      for (const auto& detail : details) log::debug(kTarget, "  - {}", detail);
    }
  }
};

// Keeps the helper's watchdog from stopping the tunnel, and notices a tunnel that drops after
// the watcher has finished: while connected it also reads the helper's state.
struct Heartbeat : std::enable_shared_from_this<Heartbeat> {
  std::shared_ptr<VpnManager::Shared> shared;
  std::uint64_t gen = 0;

  bool alive() const { return shared->heartbeat_active.load() && shared->current_generation() == gen; }

  void stop() { log::debug(kTarget, "Heartbeat task stopped"); }

  void schedule() {
    if (!alive()) return stop();
    shared->after(timing::ms(timing::Key::heartbeat_interval_ms), [self = shared_from_this()] { self->beat(); });
  }

  void beat() {
    if (!alive()) return stop();
    (void)shared->client.send_command(protocol::cmd::Ping{});
    if (shared_connected()) {
      auto reply = shared->client.send_command(protocol::cmd::Status{});
      const auto* state = reply ? std::get_if<protocol::resp::ConnectionState>(&*reply) : nullptr;
      auto is_connected = [](const VpnStatus& s) { return s.state == ConnectionState::Connected; };
      if (state != nullptr && state->state == protocol::ConnectionState::Disconnected) {
        bool applied = shared->update_if_current(gen, [&](VpnStatus& s) {
          if (!is_connected(s)) return false;
          s.state = ConnectionState::Disconnected;
          s.last_error.reset();
          return true;
        });
        if (applied) {
          log::warn(kTarget, "VPN disconnected by helper");
          return stop();
        }
      } else if (state != nullptr && state->state == protocol::ConnectionState::Error) {
        const std::string sentence = shared->adapter_in_use() ? kAdapterInUse : kProcessReportedError;
        if (shared->end_in_error(gen, sentence, is_connected)) {
          log::error(kTarget, "VPN connection error detected by helper");
          return stop();
        }
      }
    }
    schedule();
  }

  bool shared_connected() const {
    std::lock_guard lock(shared->status_mutex);
    return shared->generation == gen && shared->status.state == ConnectionState::Connected;
  }
};

}  // namespace

void VpnManager::Shared::start_watcher(std::uint64_t gen) {
  auto watcher = std::make_shared<Watcher>();
  watcher->shared = shared_from_this();
  watcher->gen = gen;
  watcher->start();
}

void VpnManager::Shared::start_heartbeat(std::uint64_t gen) {
  auto heartbeat = std::make_shared<Heartbeat>();
  heartbeat->shared = shared_from_this();
  heartbeat->gen = gen;
  heartbeat->schedule();
}

VpnManager::VpnManager(Runtime& runtime, protocol::HelperClient client)
    : shared_(std::make_shared<Shared>(runtime, std::move(client))) {}

VpnManager::~VpnManager() {
  // Retire whatever still runs; the tasks hold their own reference to the shared state.
  std::lock_guard lock(shared_->status_mutex);
  ++shared_->generation;
  shared_->heartbeat_active = false;
}

VpnStatus VpnManager::get_status() const {
  std::lock_guard lock(shared_->status_mutex);
  return shared_->status;
}

void VpnManager::set_openvpn_path(std::optional<std::string> path) {
  std::lock_guard lock(shared_->override_mutex);
  shared_->openvpn_override = std::move(path);
}

std::optional<std::string> VpnManager::get_openvpn_override() const { return shared_->copy_override(); }

bool VpnManager::heartbeat_active() const { return shared_->heartbeat_active.load(); }

const protocol::HelperClient& VpnManager::helper_client() const { return shared_->client; }

std::expected<std::string, VpnError> VpnManager::detect_openvpn() const {
  return locate_openvpn(shared_->copy_override());
}

std::expected<void, VpnError> VpnManager::connect(VpnConfig config) {
  auto& s = *shared_;
  log::info(kTarget, "Connecting to VPN with config {} found at {}", config.name, config.config_path);
  std::lock_guard connect_guard(s.connect_mutex);

  if (!validation::path_exists(config.config_path))
    return std::unexpected(VpnError::config("Config file not found: " + config.config_path));

  std::uint64_t gen = 0;
  {
    std::lock_guard lock(s.status_mutex);
    gen = ++s.generation;
    s.status.state = ConnectionState::Connecting;
    s.status.vpn_server_name = config.name;
    s.status.config_filename = final_component(config.config_path);
    s.status.last_error.reset();
    // The old tunnel's address and start time say nothing about the new one.
    s.status.connected_since.reset();
    s.status.ip_address.reset();
  }
  auto fail = [&](const std::string& sentence) {
    s.update_if_current(gen, [&](VpnStatus& st) {
      st.state = ConnectionState::Error;
      st.last_error = sentence;
      return true;
    });
  };

  if (!s.client.is_helper_running()) {
    fail(kHelperNotRunning);
    return std::unexpected(VpnError::process(kHelperNotRunning));
  }

  auto openvpn = locate_openvpn(s.copy_override());
  if (!openvpn) {
    fail(openvpn.error().display());
    return std::unexpected(openvpn.error());
  }

  // The helper may have started OpenVPN even when its answer never arrived or made no sense:
  // stop it, so no tunnel comes up unwatched behind the error status.
  auto stop_unwatched = [&] {
    auto stopped = s.client.send_command(protocol::cmd::Disconnect{});
    if (!stopped) log::debug(kTarget, "Could not stop OpenVPN after the failed start: {}", stopped.error());
  };

  auto reply = s.client.send_command(
      protocol::cmd::ForceReconnect{absolute_path(*openvpn), absolute_path(config.config_path)});
  if (!reply) {
    log::error(kTarget, "Failed to force reconnect A: {}", reply.error());
    fail(reply.error());
    stop_unwatched();
    return std::unexpected(VpnError::process(reply.error()));
  }
  if (const auto* error = std::get_if<protocol::resp::Error>(&*reply)) {
    fail("Helper reported an error: " + error->message);
    log::error(kTarget, "Failed to force reconnect B: {}", error->message);
    return std::unexpected(VpnError::process(error->message));
  }
  if (!std::holds_alternative<protocol::resp::Success>(*reply)) {
    fail(kUnexpectedStart);
    log::error(kTarget, "Failed to force reconnect C: Unexpected response from helper");
    stop_unwatched();
    return std::unexpected(VpnError::process("Unexpected response from helper"));
  }

  log::info(kTarget, "OpenVPN started via privileged helper");
  log::debug(kTarget, "Waiting for OpenVPN to establish connection");
  if (s.current_generation() != gen) {
    // A disconnect came in while the helper was starting OpenVPN; it may have reached the helper
    // first, so stop the tunnel it did not see.
    (void)s.client.send_command(protocol::cmd::Disconnect{});
    return {};
  }
  s.heartbeat_active = true;
  s.start_watcher(gen);
  s.start_heartbeat(gen);
  return {};
}

std::expected<void, std::string> VpnManager::disconnect() {
  auto& s = *shared_;
  s.heartbeat_active = false;
  std::uint64_t gen = 0;
  {
    std::lock_guard lock(s.status_mutex);
    gen = ++s.generation;
    s.status.state = ConnectionState::Disconnecting;
  }
  std::optional<std::string> failure;
  auto reply = s.client.send_command(protocol::cmd::Disconnect{});
  if (!reply) {
    log::error(kTarget, "Failed to communicate with helper: {}", reply.error());
    failure = reply.error();
  } else if (std::holds_alternative<protocol::resp::Success>(*reply)) {
    log::info(kTarget, "Disconnected via privileged helper");
  } else if (const auto* error = std::get_if<protocol::resp::Error>(&*reply)) {
    if (error->message.find("No VPN process") != std::string::npos) {
      log::debug(kTarget, "No process to disconnect (already disconnected)");
    } else {
      log::error(kTarget, "Helper disconnect error: {}", error->message);
      failure = error->message;
    }
  } else {
    log::warn(kTarget, "Unexpected response from helper during disconnect");
  }

  std::lock_guard connect_guard(s.connect_mutex);
  {
    std::lock_guard lock(s.status_mutex);
    // A connect that started after this disconnect owns the status now.
    if (s.generation == gen) s.status = VpnStatus{};
  }
  if (failure) return std::unexpected(*failure);
  return {};
}

void VpnManager::helper_stopped() {
  auto& s = *shared_;
  s.heartbeat_active = false;
  std::lock_guard lock(s.status_mutex);
  ++s.generation;
  s.status = VpnStatus{};
}

}  // namespace vantory::app::vpn

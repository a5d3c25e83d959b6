#include "helper/daemon/openvpn_readers.hpp"

#include <fmt/format.h>
#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <system_error>
#include <thread>

#include "common/log/log.hpp"
#include "common/text/utf8.hpp"
#include "common/text/words.hpp"
#include "common/timing/timing.hpp"
#include "helper/daemon/openvpn_run_routes.hpp"
#include "common/text/os_error.hpp"

namespace vantory::daemon {
namespace {

constexpr const char* kTarget = kDaemonTarget;
constexpr auto kPollStep = std::chrono::milliseconds(10);

template <class... Args>
std::string text(const char* format, Args&&... args) {
  return fmt::format(fmt::runtime(format), std::forward<Args>(args)...);
}

bool debug_enabled() { return spdlog::default_logger_raw()->should_log(spdlog::level::debug); }

// False when the state's lock is unusable (the line's device and address are then skipped).
bool apply_state(RunContext& run, OutputStream stream, const LineFacts& facts, std::string_view line) {
  const auto& texts = reader_texts(stream);
  switch (run.tunnel->observe(run.run, run.held(), facts.connected, facts.error)) {
    case TunnelState::Move::Unusable:
      log::warn(kTarget, "{}", texts.poisoned_state);
      return false;
    case TunnelState::Move::Connected:
      log::info(kTarget, "{}", texts.connected);
      break;
    case TunnelState::Move::Error:
      log::error(kTarget, "{}", text(texts.error_detected, text::trim(line, text::Spaces::Ascii)));
      break;
    case TunnelState::Move::None:
      break;
  }
  return true;
}

void apply_learning(RunContext& run, OutputStream stream, const LineFacts& facts) {
  const auto& texts = reader_texts(stream);
  const auto held = run.held();
  if (facts.device && run.tunnel->learn_device(run.run, held, *facts.device))
    log::info(kTarget, "{}", text(texts.device, *facts.device));
  if (facts.pushed_address) {
    if (run.tunnel->learn_address(run.run, held, *facts.pushed_address, false))
      log::info(kTarget, "{}", text(texts.push_address, *facts.pushed_address));
  } else if (facts.configured_address) {
    if (run.tunnel->learn_address(run.run, held, *facts.configured_address, true))
      log::info(kTarget, "{}", text(texts.ifconfig_address, *facts.configured_address));
  }
}

void read_stream(const std::shared_ptr<RunContext>& run, OutputStream stream, UniqueFd fd) {
  const auto& texts = reader_texts(stream);
  LineAssembler lines;
  char buffer[8192];
  while (true) {
    ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      log::error(kTarget, "{}", text(texts.read_error, text::os_error(errno)));
      break;
    }
    if (n == 0) break;
    for (auto& line : lines.feed(std::string_view(buffer, static_cast<std::size_t>(n))))
      handle_output_line(*run, stream, text::utf8_lossy(line));
  }
  if (auto last = lines.finish()) handle_output_line(*run, stream, text::utf8_lossy(*last));
  fd.reset();
  if (run->fate && run->fate->routes) run->fate->routes->stream_ended();
  if (stream == OutputStream::Stdout) {
    run->mark_stdout_done();
    return;
  }
  finish_run(*run);
}

// Asks, under the lock of `process`, whether the child of this run has ended. Nothing when it
// is no longer held there (or the lock is unusable).
enum class Poll { Ended, Running, NotHeld, Failed };
Poll poll_own_child(RunContext& run, std::optional<ExitStatus>& status) {
  auto process = run.process->lock();
  if (!process || !**process || (**process)->fate() != run.fate) return Poll::NotHeld;
  auto ended = (**process)->try_wait();
  if (!ended) return Poll::Failed;
  if (!*ended) return Poll::Running;
  status = **ended;
  return Poll::Ended;
}

}  // namespace

void RunContext::mark_stdout_done() {
  {
    std::lock_guard<std::mutex> lock(done_mutex_);
    stdout_done_ = true;
  }
  done_changed_.notify_all();
}

bool RunContext::wait_stdout_done(std::chrono::milliseconds limit) {
  std::unique_lock<std::mutex> lock(done_mutex_);
  return done_changed_.wait_for(lock, limit, [&] { return stdout_done_; });
}

namespace {

// An entry of this run; dropped when a later run has started.
void append_run_entry(RunContext& run, std::string level, std::string message) {
  (void)run.tunnel->append_for_run(run.run, std::move(level), std::move(message));
}

}  // namespace

void handle_output_line(RunContext& run, OutputStream stream, std::string_view line) {
  const auto& texts = reader_texts(stream);
  if (debug_enabled()) log::debug(kTarget, "{}", text(texts.echo, line));
  // The routes are the run's whatever later runs do, so they are taken in before anything else.
  if (run.fate && run.fate->routes) run.fate->routes->observe(line);
  const LineFacts facts = examine_line(line);
  // A line of an earlier run touches nothing of this one.
  if (run.tunnel->append_for_run(run.run, std::string(classify_level(line)), std::string(line)) != RunAppend::Kept)
    return;
  if (apply_state(run, stream, facts, line)) apply_learning(run, stream, facts);
}

protocol::ConnectionState state_after_exit(const ExitStatus& status, bool stop_requested) {
  if (stop_requested) return protocol::ConnectionState::Disconnected;
  if (auto code = status.code(); code && *code == 0) return protocol::ConnectionState::Disconnected;
  return protocol::ConnectionState::Error;
}

void finish_run(RunContext& run) {
  log::warn(kTarget, "OpenVPN stderr stream ended - process likely exited");
  const auto settle = timing::ms(timing::Key::helper_exit_status_wait_ms);
  run.wait_stdout_done(settle);

  // How did it end? While the child is still held in `process`, poll it there (briefly under
  // that lock each time); once someone else took it (Disconnect reaps it, Status collected
  // it), its fate tells.
  std::optional<ExitStatus> status;
  bool forced = false;
  const auto deadline = std::chrono::steady_clock::now() + settle;
  while (true) {
    Poll poll = poll_own_child(run, status);
    if (poll == Poll::Ended || poll == Poll::Failed) break;
    if (poll == Poll::NotHeld) {
      const auto taken_deadline =
          std::chrono::steady_clock::now() + timing::ms(timing::Key::helper_sigterm_grace_ms) + settle;
      while (!(status = run.fate->status()) && std::chrono::steady_clock::now() < taken_deadline)
        std::this_thread::sleep_for(kPollStep);
      break;
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      // It closed its output but goes on running unsupervised: take it out and stop it, so no
      // root OpenVPN is left that nobody can disconnect.
      std::optional<ChildProcess> child;
      if (auto process = run.process->lock(); process && **process && (**process)->fate() == run.fate) {
        child = std::move(**process);
        (*process)->reset();
      }
      if (child) {
        forced = true;
        log::warn(kTarget, "OpenVPN closed its output but kept running - stopping it (pid: {})", child->id());
        (void)child->terminate(timing::ms(timing::Key::helper_sigterm_grace_ms),
                               timing::ms(timing::Key::helper_exit_notify_allowance_ms));
        status = run.fate->status();
      }
      break;
    }
    std::this_thread::sleep_for(kPollStep);
  }

  const bool helper_stop = run.fate->stop_requested() && !forced;
  std::optional<protocol::ConnectionState> end_state;
  if (forced) {
    log::error(kTarget, "OpenVPN kept running without its output; it was stopped");
    append_run_entry(run, "ERROR", "OpenVPN closed its output while still running and was stopped");
    end_state = protocol::ConnectionState::Error;
  } else if (helper_stop) {
    std::string how = status ? status->describe() : std::string("no exit status");
    log::info(kTarget, "OpenVPN process stopped by the helper ({})", how);
    append_run_entry(run, "INFO", fmt::format("OpenVPN process stopped by the helper ({})", how));
  } else if (status && status->code()) {
    int code = *status->code();
    if (code == 0) {
      log::info(kTarget, "OpenVPN exited with code: {}", code);
    } else {
      log::error(kTarget, "OpenVPN exited with code: {}", code);
    }
    append_run_entry(run, code == 0 ? "INFO" : "ERROR",
                     fmt::format("OpenVPN process exited with code: {} (non-zero indicates error)", code));
    end_state = state_after_exit(*status, false);
  } else if (status && status->signal()) {
    int signal = *status->signal();
    log::error(kTarget, "OpenVPN killed by signal: {}", signal);
    append_run_entry(run, "ERROR",
                     fmt::format("OpenVPN process killed by signal: {} (9=SIGKILL, possibly blocked by macOS security)",
                                 signal));
    end_state = protocol::ConnectionState::Error;
  } else {
    log::warn(kTarget, "OpenVPN process ended (no exit info available)");
    append_run_entry(run, "ERROR", "OpenVPN process ended unexpectedly");
    end_state = protocol::ConnectionState::Disconnected;
  }

  // OpenVPN's own end (or a stop, which does the same first): what the run added and still
  // stands goes, before the end shows in the state.
  if (run.fate->routes) run.fate->routes->remove_standing(settle);
  if (end_state) {
    run.tunnel->end_state(run.run, run.held(), *end_state);
  }
  run.tunnel->end_run(run.run);

  // Forget the child (already collected): a later run's child is left alone.
  if (auto process = run.process->lock(); process && **process && (**process)->fate() == run.fate) (*process)->reset();
  if (!run.private_config.empty()) {
    std::error_code ec;
    std::filesystem::remove(run.private_config, ec);
  }
}

std::expected<void, std::string> start_reader(std::shared_ptr<RunContext> run, OutputStream stream, UniqueFd fd) {
  try {
    std::thread reader([run, stream, fd = std::move(fd)]() mutable { read_stream(run, stream, std::move(fd)); });
    // Thread names hold 15 characters.
    pthread_setname_np(reader.native_handle(), stream == OutputStream::Stderr ? "openvpn-stderr" : "openvpn-stdout");
    reader.detach();
  } catch (const std::system_error& e) {
    return std::unexpected(std::string(e.what()));
  }
  return {};
}

}  // namespace vantory::daemon

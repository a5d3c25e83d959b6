/*
 * Runs commands as root by putting sudo and a flag in front of them, and sorts the ways a run can
 * end into one failure record. The waiting variants differ in flag, environment and time limit and
 * share run_sudo; the spawning one builds its own command line and returns a process id at once.
 * None of them takes the privileged lock, so a caller acquires it first and keeps it for the whole
 * operation.
 */
#include "app/helper_install/privileged.hpp"

#include <fmt/format.h>

#include "app/helper_install/system_programs.hpp"
#include "common/timing/timing.hpp"

namespace vantory::app::helper_install {
namespace {

// A function-local static gives one mutex per process, built on first use even when threads race
// for it. It is not recursive: a thread that holds the lock must not acquire it again.
std::timed_mutex& privileged_mutex() {
  static std::timed_mutex mutex;
  return mutex;
}

// sudo's own flags pass; a command must be an absolute path, so no PATH ever picks it.
bool named_absolutely(const std::vector<std::string>& args) {
  if (args.empty()) return false;
  if (args.size() == 1 && args[0] == "-v") return true;
  return args[0].starts_with('/');
}

std::expected<process::ProgramOutput, RunFailure> run_sudo(const char* flag, const std::vector<std::string>& args,
                                                           const process::RunOptions& options) {
  if (!named_absolutely(args))
    return std::unexpected(RunFailure{false, "The administrator command is not named by its absolute path.", {}});
  std::vector<std::string> argv{system_program(kSudoProgram), flag};
  argv.insert(argv.end(), args.begin(), args.end());
  auto output = process::run_program(argv, options);
  if (!output) return std::unexpected(RunFailure{false, output.error(), {}});
  // Tested before timed_out, so a command left to finish is never reported as stopped.
  if (output->left_running) {
    return std::unexpected(RunFailure{true, output->stderr_text, output->stdout_text, -1, true});
  }
  if (output->timed_out) {
    // With a 120000 ms limit the sentence says "within 120 seconds", placed directly after
    // whatever the command wrote to standard error. The exit code keeps its default of -1, since
    // the command did not end by itself.
    return std::unexpected(RunFailure{
        true,
        fmt::format("{}The administrator command did not finish within {} seconds and was stopped.",
                    output->stderr_text, options.limit.count() / 1000),
        output->stdout_text});
  }
  if (!output->success)
    return std::unexpected(RunFailure{true, output->stderr_text, output->stdout_text, output->exit_code});
  return std::move(*output);
}

}  // namespace

std::expected<PrivilegedLock, std::string> PrivilegedLock::acquire() {
  // Deferred, because locking in the constructor would wait without a bound; the wait below lasts
  // at most as long as run_askpass allows one sudo run.
  std::unique_lock lock(privileged_mutex(), std::defer_lock);
  if (!lock.try_lock_for(timing::ms(timing::Key::sudo_run_limit_ms)))
    return std::unexpected(std::string("Another administrator operation is still running. Please try again later."));
  return PrivilegedLock(std::move(lock));
}

std::expected<process::ProgramOutput, RunFailure> run_askpass(const AskpassScript& script,
                                                              const std::vector<std::string>& args,
                                                              const SudoOptions& options) {
  process::RunOptions run{script.environment(), timing::ms(timing::Key::sudo_run_limit_ms)};
  run.stdin_fd = options.stdin_fd;
  return run_sudo("-A", args, run);
}

std::expected<process::ProgramOutput, RunFailure> run_noninteractive(const std::vector<std::string>& args) {
  return run_sudo("-n", args, {{}, timing::ms(timing::Key::noninteractive_sudo_limit_ms)});
}

std::expected<process::ProgramOutput, RunFailure> run_askpass_unstoppable(const AskpassScript& script,
                                                                          const std::vector<std::string>& args,
                                                                          std::chrono::milliseconds limit) {
  process::RunOptions run{script.environment(), limit};
  run.leave_running_at_limit = true;
  return run_sudo("-A", args, run);
}

// This path bypasses run_sudo, so it repeats the absolute-path check. Success means only that the
// process was started; a refused password or a failing command does not show up here.
std::expected<pid_t, std::string> spawn_askpass(const AskpassScript& script, const std::vector<std::string>& args) {
  if (!named_absolutely(args)) return std::unexpected(std::string("The administrator command is not named by its absolute path."));
  std::vector<std::string> argv{system_program(kSudoProgram), "-A"};
  argv.insert(argv.end(), args.begin(), args.end());
  return process::spawn_reaped(argv, script.environment());
}

}  // namespace vantory::app::helper_install

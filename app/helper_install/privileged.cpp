#include "app/helper_install/privileged.hpp"

#include <fmt/format.h>

#include "common/timing/timing.hpp"

namespace vantory::app::helper_install {
namespace {

std::timed_mutex& privileged_mutex() {
  static std::timed_mutex mutex;
  return mutex;
}

std::expected<process::ProgramOutput, RunFailure> run_sudo(std::vector<std::string> argv,
                                                           process::RunOptions options) {
  auto output = process::run_program(argv, options);
  if (!output) return std::unexpected(RunFailure{false, output.error(), {}});
  if (output->timed_out) {
    return std::unexpected(RunFailure{
        true,
        fmt::format("{}The administrator command did not finish within {} seconds and was stopped.",
                    output->stderr_text, options.limit.count() / 1000),
        output->stdout_text});
  }
  if (!output->success) return std::unexpected(RunFailure{true, output->stderr_text, output->stdout_text});
  return std::move(*output);
}

}  // namespace

std::expected<PrivilegedLock, std::string> PrivilegedLock::acquire() {
  std::unique_lock lock(privileged_mutex(), std::defer_lock);
  if (!lock.try_lock_for(timing::ms(timing::Key::sudo_run_limit_ms)))
    return std::unexpected(std::string("Another administrator operation is still running. Please try again later."));
  return PrivilegedLock(std::move(lock));
}

std::expected<process::ProgramOutput, RunFailure> run_askpass(const AskpassScript& script,
                                                              const std::vector<std::string>& args) {
  std::vector<std::string> argv{"sudo", "-A"};
  argv.insert(argv.end(), args.begin(), args.end());
  return run_sudo(std::move(argv), {script.environment(), timing::ms(timing::Key::sudo_run_limit_ms)});
}

std::expected<process::ProgramOutput, RunFailure> run_noninteractive(const std::vector<std::string>& args) {
  std::vector<std::string> argv{"sudo", "-n"};
  argv.insert(argv.end(), args.begin(), args.end());
  return run_sudo(std::move(argv), {{}, timing::ms(timing::Key::noninteractive_sudo_limit_ms)});
}

}  // namespace vantory::app::helper_install

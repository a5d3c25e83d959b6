/*
 * Runs programs under a time limit and an output cap, and turns a run that hit its limit into an
 * error, like one that could not be started. Both entry points go through run_bounded and differ
 * only in where the limit and the cap come from.
 */
#include "app/diagnostics/probes/outside_program.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "common/timing/timing.hpp"

namespace vantory::app::diagnostics::probes {

namespace {

// Apart from timed_out nothing in the output is examined here; judging it is left to the caller.
std::expected<process::ProgramOutput, std::string> run_bounded(const std::vector<std::string>& argv,
                                                               std::chrono::milliseconds limit,
                                                               std::size_t output_cap) {
  process::RunOptions options;
  options.limit = limit;
  options.output_cap = output_cap;
  auto output = process::run_program(argv, options);
  if (!output) return std::unexpected(output.error());
  if (output->timed_out)
    return std::unexpected(fmt::format("it did not finish within {} ms and was stopped", options.limit.count()));
  return output;
}

}  // namespace

std::expected<process::ProgramOutput, std::string> run_probe(const std::vector<std::string>& argv,
                                                             std::size_t output_cap) {
  return run_bounded(argv, timing::ms(timing::Key::program_probe_limit_ms), output_cap);
}

std::expected<process::ProgramOutput, std::string> run_probe_within(const std::vector<std::string>& argv,
                                                                    std::chrono::milliseconds limit) {
  // The limit can shorten the probe limit but not extend it.
  return run_bounded(argv, std::min(timing::ms(timing::Key::program_probe_limit_ms), limit), kProbeOutputCap);
}

}  // namespace vantory::app::diagnostics::probes

#include "app/diagnostics/probes/outside_program.hpp"

#include <fmt/format.h>

#include "common/timing/timing.hpp"

namespace vantory::app::diagnostics::probes {

std::expected<process::ProgramOutput, std::string> run_probe(const std::vector<std::string>& argv,
                                                             std::size_t output_cap) {
  process::RunOptions options;
  options.limit = timing::ms(timing::Key::program_probe_limit_ms);
  options.output_cap = output_cap;
  auto output = process::run_program(argv, options);
  if (!output) return std::unexpected(output.error());
  if (output->timed_out)
    return std::unexpected(fmt::format("it did not finish within {} ms and was stopped", options.limit.count()));
  return output;
}

}  // namespace vantory::app::diagnostics::probes

#pragma once
// How the diagnostics run an outside program: directly (no shell), bounded by the probe limit,
// with each output stream capped. A program that cannot be started, or that hangs and is stopped
// at the limit, counts as the facility being absent.
#include <chrono>
#include <cstddef>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "common/process/run_program.hpp"

namespace vantory::app::diagnostics::probes {

// Output beyond this many bytes per stream is dropped (a version line or a group list is tiny).
inline constexpr std::size_t kProbeOutputCap = 64 * 1024;
// A process list gets more room: at about 40 bytes a line, 4 MiB holds some 100,000 processes,
// where 64 KiB would cut the list at about 1,500 and leave the rest unchecked.
inline constexpr std::size_t kProcessListOutputCap = 4u << 20;

// The finished run, or why there is none: the system's text when it could not be started, or
// a sentence saying it was stopped at the limit (its partial output is not used).
std::expected<process::ProgramOutput, std::string> run_probe(const std::vector<std::string>& argv,
                                                             std::size_t output_cap = kProbeOutputCap);
// As run_probe, stopped at `limit` when that comes before the probe limit (what is left of a
// check's run).
std::expected<process::ProgramOutput, std::string> run_probe_within(const std::vector<std::string>& argv,
                                                                    std::chrono::milliseconds limit);

}  // namespace vantory::app::diagnostics::probes

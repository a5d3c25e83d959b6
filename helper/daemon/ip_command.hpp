#pragma once
// Running iproute2's `ip` to look at the system's interfaces and routes.
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantory::daemon {

// Runs ip with the given arguments (bounded in time) and returns its standard output decoded
// lossily, or nothing when it cannot be started.
std::optional<std::string> run_ip(std::initializer_list<std::string_view> arguments);

// Runs ip with these arguments (bounded in time, the same way); true when it ended with status 0.
bool run_ip_succeeds(const std::vector<std::string>& arguments);

}  // namespace vantory::daemon

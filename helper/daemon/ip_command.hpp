#pragma once
// Running iproute2's `ip` to look at the system's interfaces and routes.
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

namespace vantory::daemon {

// Runs ip with the given arguments (bounded in time) and returns its standard output decoded
// lossily, or nothing when it cannot be started.
std::optional<std::string> run_ip(std::initializer_list<std::string_view> arguments);

}  // namespace vantory::daemon

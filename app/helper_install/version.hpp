#pragma once
// The helper version this application expects (the one it was built with), and the rule that
// decides whether a running helper is older than that.
#include <array>
#include <cstdint>
#include <string_view>

#include "helper/protocol/version.hpp"

namespace vantory::app::helper_install {

inline constexpr std::string_view kExpectedHelperVersion = protocol::kHelperVersion;

// (major, minor, patch): the first three dot-separated parts that read as unsigned 32-bit
// decimal numbers (an optional leading '+'), other parts dropped, missing numbers 0.
std::array<std::uint32_t, 3> version_triple(std::string_view version);

// True exactly when current's triple is smaller than expected's.
bool is_version_outdated(std::string_view current, std::string_view expected);

}  // namespace vantory::app::helper_install

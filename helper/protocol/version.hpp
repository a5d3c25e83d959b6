#pragma once
// The helper's version and features: what the daemon reports for GetVersion, and the one
// version the application built with it expects of the running helper.
#include <array>
#include <string_view>

namespace vantory::protocol {

inline constexpr std::string_view kHelperVersion = "0.10.0";
inline constexpr std::array<std::string_view, 3> kHelperFeatures = {"log_capture", "connection_validation",
                                                                    "verbose_logging"};

}  // namespace vantory::protocol

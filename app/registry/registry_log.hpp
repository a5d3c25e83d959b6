#pragma once
#include <string_view>

namespace vantory::app::registry {

// The log channel of the command layer: bindings and the registry that dispatches them.
inline constexpr std::string_view kLogTarget = "vantory_vpn::commands";

}  // namespace vantory::app::registry

#pragma once
// The page's commands that ask the helper about the tunnel directly: its check of the tunnel
// and its recent log. Blocking (helper exchanges): bind them on the runtime's blocking pool.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "helper/protocol/helper_client.hpp"

namespace vantory::app::commands {

// The helper's ValidationResult as an object with its six keys in ascending order.
nlohmann::ordered_json validation_json(const protocol::ValidationResult& result);
std::expected<nlohmann::ordered_json, std::string> validate_vpn_connection(
    const protocol::HelperClient& client = protocol::HelperClient());

// The newest entries first (at most limit; the helper's default when absent), each as
// {"level","message","timestamp"} without the id.
std::expected<nlohmann::ordered_json, std::string> get_vpn_logs(
    std::optional<std::uint64_t> limit, const protocol::HelperClient& client = protocol::HelperClient());

}  // namespace vantory::app::commands

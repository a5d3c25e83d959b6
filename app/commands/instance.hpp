#pragma once
// The user's running lab machines.
#include <expected>

#include <nlohmann/json.hpp>

#include "app/bkm_client/bkm_client.hpp"

namespace vantory::app::commands::instance {

inline constexpr const char* kLogTarget = "vantory_vpn::commands::instance";

// Command get_running_instances: [{"id", "title", "region", "ip"}], in the service's order.
std::expected<nlohmann::ordered_json, std::string> get_running_instances(bkm::BKMClient& client);
// The same list from the service's answer body (already parsed); anything not in its form
// gives an empty list or empty texts.
nlohmann::ordered_json running_instances_json(const nlohmann::ordered_json& body);

}  // namespace vantory::app::commands::instance

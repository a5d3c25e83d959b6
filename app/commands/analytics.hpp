#pragma once
// Command send_analytic_event: one usage event from the page.
#include <expected>
#include <string>

#include <nlohmann/json.hpp>

#include "app/bkm_client/bkm_client.hpp"
#include "app/bkm_client/usage_events.hpp"

namespace vantory::app::commands::analytics {

// Always null: sending never fails for the page (see bkm::track_bounded).
std::expected<void, std::string> send_analytic_event(bkm::BKMClient& client, const bkm::UsageContext& context,
                                                     const std::string& event, const nlohmann::ordered_json& properties);

}  // namespace vantory::app::commands::analytics

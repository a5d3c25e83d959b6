/*
 * Passes one usage event and its context to bkm::track_bounded, then returns success
 * unconditionally, so the page gets no delivery result.
 */
#include "app/commands/analytics.hpp"

namespace vantory::app::commands::analytics {

std::expected<void, std::string> send_analytic_event(bkm::BKMClient& client, const bkm::UsageContext& context,
                                                     const std::string& event, const nlohmann::ordered_json& properties) {
  bkm::track_bounded(client, context, event, properties);
  return {};
}

}  // namespace vantory::app::commands::analytics

/*
 * Checks the sentiment, posts the message to the feedback route, and turns a failed request or a
 * refusing status into a sentence for the page.
 */
#include "app/commands/feedback.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "app/bkm_client/text.hpp"
#include "common/log/log.hpp"

namespace vantory::app::commands::feedback {

std::expected<void, std::string> submit_feedback(bkm::BKMClient& client, const std::string& sentiment,
                                                 const std::string& message, const std::string& feature) {
  // Must precede the payload, because the sentiment itself becomes a JSON key. For "like", "Fast"
  // and "vpn" the body is {"like": "Fast", "type": "vantory", "feature": "vpn"}.
  if (sentiment != "like" && sentiment != "dislike")
    return std::unexpected(fmt::format("Invalid sentiment: expected 'like' or 'dislike', got '{}'", sentiment));
  nlohmann::ordered_json payload;
  payload[sentiment] = message;
  payload["type"] = "vantory";
  payload["feature"] = feature;
  auto response = client.post("/api/v2/feedback", payload);
  if (!response) return std::unexpected(response.error().display_text());
  if (!response->is_success())
    return std::unexpected(fmt::format("Failed to submit feedback: {} - {}", bkm::status_text(response->status),
                                       bkm::quote_for_message(response->body)));
  log::info(kLogTarget, "Feedback submitted successfully");
  return {};
}

}  // namespace vantory::app::commands::feedback

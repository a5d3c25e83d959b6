#pragma once
// The user's like or dislike of one feature.
#include <expected>
#include <string>

#include "app/bkm_client/bkm_client.hpp"

namespace vantory::app::commands::feedback {

inline constexpr const char* kLogTarget = "vantory_vpn::commands::feedback";

// Command submit_feedback: null, or the sentence of the failure.
std::expected<void, std::string> submit_feedback(bkm::BKMClient& client, const std::string& sentiment,
                                                 const std::string& message, const std::string& feature);

}  // namespace vantory::app::commands::feedback

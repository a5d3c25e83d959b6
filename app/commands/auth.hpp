#pragma once
// The page's sign-in commands: sign-in through the browser, sign-out and the account record.
#include <expected>
#include <string>

#include <nlohmann/json.hpp>

#include "app/bkm_client/bkm_client.hpp"
#include "app/bkm_client/usage_events.hpp"
#include "app/events/event_sink.hpp"

namespace vantory::app::commands::auth {

// Command auth_login_browser: the sign-in, then "vantory-auth-success" or "vantory-auth-failure".
std::expected<void, std::string> auth_login_browser(bkm::BKMClient& client, EventSink& events,
                                                    const bkm::UsageContext& usage);

// Command auth_logout.
std::expected<void, std::string> auth_logout(bkm::BKMClient& client);

// Command auth_get_self: the account record, logging which cookies the request carries.
std::expected<nlohmann::ordered_json, std::string> auth_get_self(bkm::BKMClient& client);

// Command get_user_self: the account record.
std::expected<nlohmann::ordered_json, std::string> get_user_self(bkm::BKMClient& client);

// Command get_bkm_base_url.
std::expected<std::string, std::string> get_bkm_base_url(bkm::BKMClient& client);

}  // namespace vantory::app::commands::auth

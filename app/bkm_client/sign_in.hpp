#pragma once
// Signing in through the browser, signing out and the account record of the signed-in user.
#include <expected>
#include <string>

#include <nlohmann/json.hpp>

#include "app/bkm_client/bkm_client.hpp"
#include "app/bkm_client/usage_events.hpp"
#include "app/events/event_sink.hpp"

namespace vantory::bkm {

// The browser sign-in without its usage events.
std::expected<void, std::string> browser_sign_in(BKMClient& client, app::EventSink& events);

// The sign-in, then the usage event "vantory-auth-success" or "vantory-auth-failure".
std::expected<void, std::string> sign_in(BKMClient& client, app::EventSink& events, const UsageContext& usage);

// Ends the session at the service and forgets its cookies (the jar and the key store).
std::expected<void, std::string> sign_out(BKMClient& client);

// The account record ("data.user" of the service's answer).
std::expected<nlohmann::ordered_json, std::string> fetch_account(BKMClient& client);
// The account record in a successful answer of the service, as the page receives it.
std::expected<nlohmann::ordered_json, std::string> account_from(const HttpResponse& response);

// The same, logging which cookies the request carries.
std::expected<nlohmann::ordered_json, std::string> fetch_account_showing_cookies(BKMClient& client);

}  // namespace vantory::bkm

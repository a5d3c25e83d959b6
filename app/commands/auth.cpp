/*
 * Thin adapters that give the sign-in, sign-out and account functions of bkm the form of page
 * commands, passing their results and errors on unchanged.
 */
#include "app/commands/auth.hpp"

#include "app/bkm_client/sign_in.hpp"

namespace vantory::app::commands::auth {

std::expected<void, std::string> auth_login_browser(bkm::BKMClient& client, EventSink& events,
                                                    const bkm::UsageContext& usage) {
  return bkm::sign_in(client, events, usage);
}

std::expected<void, std::string> auth_logout(bkm::BKMClient& client) { return bkm::sign_out(client); }

std::expected<nlohmann::ordered_json, std::string> auth_get_self(bkm::BKMClient& client) {
  return bkm::fetch_account_showing_cookies(client);
}

std::expected<nlohmann::ordered_json, std::string> get_user_self(bkm::BKMClient& client) {
  return bkm::fetch_account(client);
}

// Wrapped in expected only to share the other commands' result form; there is no error branch.
std::expected<std::string, std::string> get_bkm_base_url(bkm::BKMClient& client) { return client.base_url(); }

}  // namespace vantory::app::commands::auth

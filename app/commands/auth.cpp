#include "app/commands/auth.hpp"

#include <cstdlib>

#include <fmt/format.h>

#include "app/bkm_client/browser.hpp"
#include "app/bkm_client/callback_server.hpp"
#include "app/bkm_client/text.hpp"
#include "common/log/log.hpp"
#include "common/timing/timing.hpp"

namespace vantory::app::commands::auth {
namespace {

using json = nlohmann::ordered_json;
using bkm::ApiError;
using bkm::HttpResponse;

constexpr const char* kSelfPath = "/api/v2/users/self";
constexpr const char* kExchangePath = "/api/v2/vantory-vpn/session/exchange";

// A body quoted in a sentence: text, cut to a few hundred characters.
std::string body_for_message(const HttpResponse& response) { return bkm::quote_for_message(response.body); }

std::expected<json, std::string> user_from(const HttpResponse& response) {
  json body;
  try {
    body = json::parse(response.body);
  } catch (const std::exception& e) {
    return std::unexpected(fmt::format("Failed to parse user data: {}", e.what()));
  }
  if (body.is_object()) {
    auto data = body.find("data");
    if (data != body.end() && data->is_object()) {
      auto user = data->find("user");
      if (user != data->end()) return *user;
    }
  }
  return std::unexpected(std::string("Invalid response format: missing 'data.user' field"));
}

std::optional<std::string> env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

}  // namespace

std::expected<void, std::string> do_login_browser(bkm::BKMClient& client, EventSink& events) {
  auto base = bkm::parse_url(client.base_url());
  std::string service_origin;
  if (base) {
    // The origin as a browser writes it in the Origin header: the port only when not the default.
    const bool default_port = (base->scheme == "https" && base->port == 443) || (base->scheme == "http" && base->port == 80);
    service_origin = default_port ? fmt::format("{}://{}", base->scheme, base->host)
                                  : fmt::format("{}://{}:{}", base->scheme, base->host, base->port);
  }

  // 1. The server's own socket gives the free port; it stays bound until the server stops.
  auto server = bkm::CallbackServer::bind(service_origin);
  if (!server) return std::unexpected(server.error());
  const int port = (*server)->port();

  // 2. The page shows the address, in case no browser opens.
  const std::string login_url = fmt::format("{}/vantory?vantoryRedirectTo={}", client.base_url(), port);
  try {
    events.emit("auth-login-url", json(login_url));
  } catch (...) {
  }

  // 3-6. Serve.
  (*server)->start();
  log::info(kLogTarget, "Local HTTP server started on 127.0.0.1:{}", port);

  // 7. A browser cannot open for a user who started us through sudo.
  if (env("USER") == std::optional<std::string>("root")) {
    if (env("SUDO_USER")) {
      (*server)->stop();
      return std::unexpected(std::string(
          "Vantory VPN is running via sudo, which prevents the browser from opening. Please restart the application "
          "without sudo. The app will ask for your password when it needs elevated access."));
    }
    log::warn(kLogTarget, "Running as native root user \u2014 browser login will be attempted via xdg-open");
  }

  // 8. The browser.
  if (auto opened = bkm::open_in_browser(login_url); !opened) {
    (*server)->stop();
    return std::unexpected(fmt::format("Failed to open browser: {}", opened.error()));
  }

  // 9. Wait for the callback.
  log::info(kLogTarget, "Browser opened. Waiting for authentication");
  auto result = (*server)->wait(timing::ms(timing::Key::signin_wait_ms));
  (*server)->stop();
  if (!result)
    return std::unexpected(std::string(
        "Login timeout: No response received within 2 minutes. The browser may have been closed. Please try again."));
  if (!result->ok) return std::unexpected(result->value);
  const std::string& callback = result->value;

  // 10. The token.
  auto token = bkm::callback_token(callback);
  if (!token) {
    log::error(kLogTarget, "No token in callback URL: {}", callback);
    return std::unexpected(std::string(
        "Login failed: no session token was received from the server. This may be a temporary server issue. Please "
        "try logging in again."));
  }

  // 11. The exchange.
  log::info(kLogTarget, "Token received from callback, exchanging for session");
  auto request = client.get_request(kExchangePath);
  request.add_query("token", *token);
  auto response = client.send(request);
  if (!response) {
    auto text = response.error().display_text();
    log::error(kLogTarget, "Token exchange request failed: {}", text);
    return std::unexpected(fmt::format(
        "Login failed: could not reach the server to verify your session. Check your internet connection and try "
        "again. ({})",
        text));
  }
  if (!response->is_success()) {
    auto status = bkm::status_text(response->status);
    log::error(kLogTarget, "Token exchange failed ({}): {}", status, body_for_message(*response));
    return std::unexpected(
        fmt::format("Login failed: the server rejected the session token ({}). Please try logging in again.", status));
  }
  log::info(kLogTarget, "Token exchanged successfully, cookies should be set");

  // 12. Cookies for the service must have arrived.
  std::size_t count = 0;
  if (base) {
    auto locked = client.cookie_jar()->lock();
    count = locked->matching(*base).size();
  }
  if (count == 0) {
    log::error(kLogTarget, "Token exchange succeeded but no cookies were captured");
    return std::unexpected(
        std::string("Login failed: session was verified but no cookies were saved. Please try logging in again."));
  }

  // 13-14. Keep them.
  if (auto saved = client.save_cookies(); !saved) return std::unexpected(saved.error());
  log::info(kLogTarget, "Cookies saved to keychain");
  log::info(kLogTarget, "Browser login successful");
  return {};
}

std::expected<void, std::string> auth_login_browser(bkm::BKMClient& client, EventSink& events,
                                                    const analytics::UsageContext& usage) {
  auto result = do_login_browser(client, events);
  if (result) {
    analytics::track_bounded(client, usage, "vantory-auth-success", json::object());
  } else {
    analytics::track_bounded(client, usage, "vantory-auth-failure", json{{"reason", result.error()}});
  }
  return result;
}

std::expected<void, std::string> auth_logout(bkm::BKMClient& client) {
  const std::string address = fmt::format("{}/logout", client.base_url());
  // Its own client: the same jar, no redirects, no user agent.
  bkm::HttpOptions options = client.http_options();
  options.user_agent.clear();
  options.follow_redirects = false;

  log::debug(kLogTarget, "Created client with redirect policy: none");
  log::debug(kLogTarget, "Request method: POST");
  log::debug(kLogTarget, "Sending logout request");
  bkm::HttpRequest request;
  request.method = "POST";
  request.url = address;
  request.headers.push_back({bkm::kApiVersionHeader, bkm::kApiVersion});
  auto response = bkm::perform(options, request);
  if (!response) {
    auto text = fmt::format("Failed to send logout request: {}", response.error());
    log::error(kLogTarget, "{}", text);
    return std::unexpected(text);
  }

  const auto status = bkm::status_text(response->status);
  const bool success = response->status >= 200 && response->status <= 299;
  const bool redirection = response->status >= 300 && response->status <= 399;
  log::debug(kLogTarget, "Logout response received");
  log::debug(kLogTarget, "Request URL: {}", address);
  log::debug(kLogTarget, "Response URL: {}", response->url);
  const auto normalised = bkm::parse_url(address);
  if (normalised && normalised->text != response->url)
    log::warn(kLogTarget, "URL changed - redirect was followed");
  log::debug(kLogTarget, "Status code: {} ({})", response->status, status);
  log::debug(kLogTarget, "Is success (2xx): {}", success);
  log::debug(kLogTarget, "Is redirection (3xx): {}", redirection);
  if (auto location = response->header("Location"))
    log::debug(kLogTarget, "Redirect location header: {}", nlohmann::json(bkm::lossy_utf8(*location)).dump());

  if (!success && !redirection) {
    log::error(kLogTarget, "Logout failed (status: {})", status);
    auto body = body_for_message(*response);
    log::debug(kLogTarget, "Error response body: {}", body);
    return std::unexpected(fmt::format("Logout failed: {} - {}", status, body));
  }

  log::info(kLogTarget, "Logout successful (status: {})", status);
  log::debug(kLogTarget, "Clearing cookies from store");
  {
    auto locked = client.cookie_jar()->lock();
    const auto before = locked->all().size();
    locked->clear();
    const auto after = locked->all().size();
    log::debug(kLogTarget, "Cookies cleared from store ({} -> {})", before, after);
  }
  log::debug(kLogTarget, "Deleting cookies from keychain");
  if (auto deleted = bkm::BKMClient::delete_cookies(); deleted) {
    log::debug(kLogTarget, "Cookies deleted from keychain");
  } else {
    log::warn(kLogTarget, "Failed to delete cookies from keychain: {}", deleted.error());
  }
  log::info(kLogTarget, "Logout completed successfully");
  return {};
}

std::expected<json, std::string> auth_get_self(bkm::BKMClient& client) {
  {
    auto root = bkm::parse_url(client.api_root());
    if (!root) return std::unexpected(fmt::format("Failed to parse base URL: {}", root.error()));
    auto locked = client.cookie_jar()->lock();
    auto cookies = locked->matching(*root);
    log::debug(kLogTarget, "Cookies that will be sent to {}: {} cookies", client.api_root(), cookies.size());
    for (const auto& cookie : cookies) log::debug(kLogTarget, "  - {}", cookie.name);
  }
  auto response = client.get(kSelfPath);
  if (!response) return std::unexpected(response.error().display_text());
  if (response->is_success()) {
    log::debug(kLogTarget, "Self request successful");
    auto user = user_from(*response);
    if (!user) return user;
    log::info(kLogTarget, "Successfully retrieved user info");
    return user;
  }
  auto status = bkm::status_text(response->status);
  auto body = body_for_message(*response);
  log::error(kLogTarget, "Failed to get user info: {} - Response: {}", status, body);
  return std::unexpected(fmt::format("Failed to get user info: {} - {}", status, body));
}

std::expected<json, std::string> get_user_self(bkm::BKMClient& client) {
  auto response = client.get(kSelfPath);
  if (!response) return std::unexpected(response.error().display_text());
  if (response->is_success()) return user_from(*response);
  return std::unexpected(fmt::format("Failed to get user info: {} - {}", bkm::status_text(response->status),
                                     body_for_message(*response)));
}

std::expected<std::string, std::string> get_bkm_base_url(bkm::BKMClient& client) { return client.base_url(); }

}  // namespace vantory::app::commands::auth

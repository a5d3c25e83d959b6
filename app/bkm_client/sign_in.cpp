/*
 * Runs the browser login, the logout and the account lookup through one BKMClient, whose cookie
 * jar carries the session. A login starts a local callback server, sends the browser to the
 * service with that server's port, takes a token from the callback and exchanges it for cookies,
 * which are then saved. A logout goes to the service first, then empties the jar, then the key
 * store. Failures are returned as sentences, while the log gets more of the detail.
 */
#include "app/bkm_client/sign_in.hpp"

#include <cstdlib>

#include <fmt/format.h>

#include "app/bkm_client/usage_events.hpp"
#include "app/bkm_client/callback_server.hpp"
#include "app/bkm_client/text.hpp"
#include "app/events/event_names.hpp"
#include "common/log/log.hpp"
#include "common/text/utf8.hpp"
#include "common/timing/timing.hpp"
#include "shell/browser.hpp"

namespace vantory::bkm {
namespace {

constexpr const char* kSignInLog = "vantory_vpn::commands::auth";

using json = nlohmann::ordered_json;

constexpr const char* kSelfPath = "/api/v2/users/self";
constexpr const char* kExchangePath = "/api/v2/vantory-vpn/session/exchange";

// A body quoted in a sentence: text, cut to a few hundred characters.
std::string body_for_message(const HttpResponse& response) { return quote_for_message(response.body); }

// An unset variable gives nullopt, one set to nothing gives an empty string, so a test for
// presence alone counts the latter as set.
std::optional<std::string> env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

}  // namespace

// The order of the steps matters: the port must be bound before the login address can be built,
// and the server must be serving before the browser opens, or a quick callback would find nobody
// answering. From start on, each return is preceded by a stop of the server.
std::expected<void, std::string> browser_sign_in(BKMClient& client, app::EventSink& events) {
  auto base = parse_url(client.base_url());
  const std::string service_origin = base ? base->browser_origin() : std::string();

  // 1. The server's own socket gives the free port; it stays bound until the server stops.
  auto server = CallbackServer::bind(service_origin);
  if (!server) return std::unexpected(server.error());
  const int port = (*server)->port();

  // 2. The page shows the address, in case no browser opens.
  const std::string login_url = fmt::format("{}/vantory?vantoryRedirectTo={}", client.base_url(), port);
  // The sign-in can go on without the page showing the address, so an exception from the sink is
  // swallowed.
  try {
    events.emit(app::events::kAuthLoginUrl, json(login_url));
  } catch (...) {
  }

  // 3-6. Serve.
  (*server)->start();
  log::info(kSignInLog, "Local HTTP server started on 127.0.0.1:{}", port);

  // 7. A browser cannot open for a user who started us through sudo.
  if (env("USER") == std::optional<std::string>("root")) {
    // USER=root with SUDO_USER present ends the sign-in here; USER=root alone only brings the
    // warning below. With USER unset the outer comparison is false and neither applies.
    if (env("SUDO_USER")) {
      (*server)->stop();
      return std::unexpected(std::string(
          "Vantory VPN is running via sudo, which prevents the browser from opening. Please restart the application "
          "without sudo. The app will ask for your password when it needs elevated access."));
    }
    log::warn(kSignInLog, "Running as native root user \u2014 browser login will be attempted via xdg-open");
  }

  // 8. The browser.
  if (auto opened = shell::open_in_browser(login_url); !opened) {
    (*server)->stop();
    return std::unexpected(fmt::format("Failed to open browser: {}", opened.error()));
  }

  // 9. Wait for the callback.
  log::info(kSignInLog, "Browser opened. Waiting for authentication");
  // There are three outcomes: no result means that nothing arrived in time, ok false means that
  // value is an error text, and ok true means that value is the callback address. The server is
  // stopped before they are told apart, so none of them leaves it running. The "2 minutes" in the
  // message is fixed text, so a change of signin_wait_ms needs a change of wording too.
  auto result = (*server)->wait(timing::ms(timing::Key::signin_wait_ms));
  (*server)->stop();
  if (!result)
    return std::unexpected(std::string(
        "Login timeout: No response received within 2 minutes. The browser may have been closed. Please try again."));
  if (!result->ok) return std::unexpected(result->value);
  const std::string& callback = result->value;

  // 10. The token.
  auto token = callback_token(callback);
  if (!token) {
    log::error(kSignInLog, "No token in callback URL: {}", callback);
    return std::unexpected(std::string(
        "Login failed: no session token was received from the server. This may be a temporary server issue. Please "
        "try logging in again."));
  }

  // 11. The exchange.
  log::info(kSignInLog, "Token received from callback, exchanging for session");
  // The body of a successful answer is not read. What counts is the cookies the exchange leaves in
  // the client's jar, which are checked below.
  auto request = client.get_request(kExchangePath);
  request.add_query("token", *token);
  auto response = client.send(request);
  if (!response) {
    auto text = response.error().display_text();
    log::error(kSignInLog, "Token exchange request failed: {}", text);
    return std::unexpected(fmt::format(
        "Login failed: could not reach the server to verify your session. Check your internet connection and try "
        "again. ({})",
        text));
  }
  if (!response->is_success()) {
    auto status = status_text(response->status);
    log::error(kSignInLog, "Token exchange failed ({}): {}", status, body_for_message(*response));
    return std::unexpected(
        fmt::format("Login failed: the server rejected the session token ({}). Please try logging in again.", status));
  }
  log::info(kSignInLog, "Token exchanged successfully, cookies should be set");

  // 12. Cookies for the service must have arrived.
  std::size_t count = 0;
  // Without a parsed base address there is nothing to match cookies against, so count stays 0 and
  // the sign-in fails below. The jar's lock ends with the inner block, before save_cookies runs.
  if (base) {
    auto locked = client.cookie_jar()->lock();
    count = locked->matching(*base).size();
  }
  // A 2xx answer alone does not prove a session. Without this check the sign-in would be reported
  // as done although later requests have no cookie to send.
  if (count == 0) {
    log::error(kSignInLog, "Token exchange succeeded but no cookies were captured");
    return std::unexpected(
        std::string("Login failed: session was verified but no cookies were saved. Please try logging in again."));
  }

  // 13-14. Keep them.
  if (auto saved = client.save_cookies(); !saved) return std::unexpected(saved.error());
  log::info(kSignInLog, "Cookies saved to keychain");
  log::info(kSignInLog, "Browser login successful");
  return {};
}

// The failure event carries the error text as its reason. track_bounded returns nothing, so a lost
// event cannot change the result, but it can delay the return by up to usage_event_limit_ms.
std::expected<void, std::string> sign_in(BKMClient& client, app::EventSink& events, const UsageContext& usage) {
  auto result = browser_sign_in(client, events);
  if (result) {
    track_bounded(client, usage, "vantory-auth-success", json::object());
  } else {
    track_bounded(client, usage, "vantory-auth-failure", json{{"reason", result.error()}});
  }
  return result;
}

// The local session is dropped only after a 2xx or 3xx answer. A transport failure or a status
// such as 500 returns early and leaves the jar and the key store as they were, so the logout can
// be tried again.
std::expected<void, std::string> sign_out(BKMClient& client) {
  const std::string address = fmt::format("{}/logout", client.base_url());
  // Its own client: the same jar, no redirects, no user agent.
  HttpOptions options = client.http_options();
  options.user_agent.clear();
  // With redirects off, a 302 from the logout address comes back as it is, and the status check
  // below accepts it as a completed logout.
  options.follow_redirects = false;

  log::debug(kSignInLog, "Created client with redirect policy: none");
  log::debug(kSignInLog, "Request method: POST");
  log::debug(kSignInLog, "Sending logout request");
  HttpRequest request;
  request.method = "POST";
  request.url = address;
  request.headers.push_back({kApiVersionHeader, kApiVersion});
  auto response = perform(options, request);
  if (!response) {
    auto text = fmt::format("Failed to send logout request: {}", response.error());
    log::error(kSignInLog, "{}", text);
    return std::unexpected(text);
  }

  const auto status = status_text(response->status);
  const bool success = response->status >= 200 && response->status <= 299;
  const bool redirection = response->status >= 300 && response->status <= 399;
  log::debug(kSignInLog, "Logout response received");
  log::debug(kSignInLog, "Request URL: {}", address);
  log::debug(kSignInLog, "Response URL: {}", response->url);
  // The answer's URL is compared with the normalised address, because the raw text may differ from
  // it in spelling alone.
  const auto normalised = parse_url(address);
  if (normalised && normalised->text != response->url)
    log::warn(kSignInLog, "URL changed - redirect was followed");
  log::debug(kSignInLog, "Status code: {} ({})", response->status, status);
  log::debug(kSignInLog, "Is success (2xx): {}", success);
  log::debug(kSignInLog, "Is redirection (3xx): {}", redirection);
  // dump throws on invalid UTF-8, so the header's bytes are repaired first. It then adds quotes
  // and escapes control characters, which keeps the value on one log line.
  if (auto location = response->header("Location"))
    log::debug(kSignInLog, "Redirect location header: {}", nlohmann::json(text::utf8_lossy(*location)).dump());

  if (!success && !redirection) {
    log::error(kSignInLog, "Logout failed (status: {})", status);
    auto body = body_for_message(*response);
    log::debug(kSignInLog, "Error response body: {}", body);
    return std::unexpected(fmt::format("Logout failed: {} - {}", status, body));
  }

  log::info(kSignInLog, "Logout successful (status: {})", status);
  log::debug(kSignInLog, "Clearing cookies from store");
  {
    // Counting and clearing share one lock, so the two numbers in the log belong to this clearing
    // alone.
    auto locked = client.cookie_jar()->lock();
    const auto before = locked->all().size();
    locked->clear();
    const auto after = locked->all().size();
    log::debug(kSignInLog, "Cookies cleared from store ({} -> {})", before, after);
  }
  log::debug(kSignInLog, "Deleting cookies from keychain");
  // A failed deletion is only logged: by now the service has accepted the logout and the jar has
  // been cleared, so the caller still gets success.
  if (auto deleted = BKMClient::delete_cookies(); deleted) {
    log::debug(kSignInLog, "Cookies deleted from keychain");
  } else {
    log::warn(kSignInLog, "Failed to delete cookies from keychain: {}", deleted.error());
  }
  log::info(kSignInLog, "Logout completed successfully");
  return {};
}

// The status is not looked at here, so callers check is_success first. {"data":{"user":{"id":7}}}
// gives {"id":7}; a top-level array, a missing "data" or a "data" that is no object all end in the
// same format error.
std::expected<json, std::string> account_from(const HttpResponse& response) {
  json body;
  try {
    body = json::parse(response.body);
  } catch (const std::exception& e) {
    return std::unexpected(fmt::format("Failed to parse user data: {}", e.what()));
  }
  if (body.is_object()) {
    auto data = body.find("data");
    if (data != body.end() && data->is_object()) {
      // Only the presence of the field is checked; its value is returned whatever its JSON type.
      auto user = data->find("user");
      if (user != data->end()) return *user;
    }
  }
  return std::unexpected(std::string("Invalid response format: missing 'data.user' field"));
}

// Differs from fetch_account in more than logging: an API root that does not parse ends the call
// before a request is sent.
std::expected<json, std::string> fetch_account_showing_cookies(BKMClient& client) {
  {
    auto root = parse_url(client.api_root());
    if (!root) return std::unexpected(fmt::format("Failed to parse base URL: {}", root.error()));
    // The lock is confined to this block, so it is released before the request, which takes its
    // cookies from the same jar.
    auto locked = client.cookie_jar()->lock();
    auto cookies = locked->matching(*root);
    log::debug(kSignInLog, "Cookies that will be sent to {}: {} cookies", client.api_root(), cookies.size());
    // Only names are logged, since the values are the session itself.
    for (const auto& cookie : cookies) log::debug(kSignInLog, "  - {}", cookie.name);
  }
  auto response = client.get(kSelfPath);
  if (!response) return std::unexpected(response.error().display_text());
  if (response->is_success()) {
    log::debug(kSignInLog, "Self request successful");
    auto user = account_from(*response);
    // A 2xx answer of the wrong shape leaves here with the error of account_from, ahead of the
    // success line in the log.
    if (!user) return user;
    log::info(kSignInLog, "Successfully retrieved user info");
    return user;
  }
  auto status = status_text(response->status);
  auto body = body_for_message(*response);
  log::error(kSignInLog, "Failed to get user info: {} - Response: {}", status, body);
  return std::unexpected(fmt::format("Failed to get user info: {} - {}", status, body));
}

// Only a 2xx body reaches account_from. Any other status becomes an error that quotes the
// shortened body, and a transport failure uses the client's own wording.
std::expected<json, std::string> fetch_account(BKMClient& client) {
  auto response = client.get(kSelfPath);
  if (!response) return std::unexpected(response.error().display_text());
  if (response->is_success()) return account_from(*response);
  return std::unexpected(fmt::format("Failed to get user info: {} - {}", status_text(response->status),
                                     body_for_message(*response)));
}

}  // namespace vantory::bkm

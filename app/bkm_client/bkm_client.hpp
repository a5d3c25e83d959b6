#pragma once
// BKMClient: the application's one client of the Brackmoor web service. It holds the base
// address and API root, the HTTP settings (user agent, limits) and the session cookie jar, and
// turns the service's refusals into ApiError values. Copies share the same jar and settings.
#include <chrono>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "app/bkm_client/api_error.hpp"
#include "app/bkm_client/cookie_store.hpp"
#include "app/bkm_client/http.hpp"

namespace vantory::bkm {

inline constexpr const char* kLogTarget = "vantory_vpn::bkm_client";
inline constexpr const char* kApiVersion = "1.2.0";
inline constexpr const char* kApiVersionHeader = "X-Vantory-VPN-API-Version";
inline constexpr const char* kCsrfPath = "/api/v2/auth/csrf";
inline constexpr const char* kCsrfHeader = "Csrf-Token";
inline constexpr const char* kDeprecationHeader = "X-API-Deprecated";
inline constexpr const char* kKeyService = "vantory-vpn";
inline constexpr const char* kKeyEntryName = "session_cookies";

// The service's base address: the build setting VANTORY_BKM_BASE_URL; test builds take
// VANTORY_TEST_BKM_BASE_URL instead when it is set. Never ends with "/".
std::string service_base_url();

using PreparedRequest = HttpRequest;
using ApiResult = std::expected<HttpResponse, ApiError>;

class BKMClient {
 public:
  // Loads the saved cookies and builds the client for the service base address.
  static std::expected<BKMClient, std::string> create();
  static std::expected<BKMClient, std::string> create(std::string base_url, CookieStore cookies);

  // The key-store entry's cookies; an empty store when there are none or they cannot be read.
  static CookieStore load_cookies();
  // Writes the jar's unexpired persistent cookies to the key store.
  std::expected<void, std::string> save_cookies() const;
  static std::expected<void, std::string> delete_cookies();

  const std::string& api_root() const { return state_->api_root; }
  const std::string& base_url() const { return state_->base_url; }
  const std::shared_ptr<FilteredCookieStore>& cookie_jar() const { return state_->jar; }
  // The client's HTTP settings (user agent, jar, limits), for clients that share the jar.
  const HttpOptions& http_options() const { return state_->http; }

  std::expected<std::string, std::string> build_url(std::string_view path) const;
  ApiResult get(std::string_view path) const;
  // The GET of get(), unsent; the caller may add query parameters and pass it to send().
  PreparedRequest get_request(std::string_view path) const;
  // Fetches a fresh CSRF token, then POSTs body as JSON. A deadline bounds both requests.
  ApiResult post(std::string_view path, const nlohmann::ordered_json& body,
                 std::optional<std::chrono::steady_clock::time_point> deadline = std::nullopt) const;
  std::expected<std::string, ApiError> fetch_csrf_token(
      std::optional<std::chrono::steady_clock::time_point> deadline = std::nullopt) const;
  // Sends a prepared request and turns the service's refusals into ApiError values. A 401 from
  // the request's own origin ends the session it carried (see forget_refused_session).
  ApiResult send(const PreparedRequest& request) const;

 private:
  // The service no longer accepts the session these cookies hold (it expired there, or was
  // ended elsewhere): it is forgotten as a sign-out forgets it, from the jar and the key store.
  void forget_refused_session(const Url& url, const std::string& sent) const;

  struct State {
    std::string api_root;
    std::string base_url;
    std::shared_ptr<FilteredCookieStore> jar;
    HttpOptions http;
  };
  explicit BKMClient(std::shared_ptr<const State> state) : state_(std::move(state)) {}
  std::shared_ptr<const State> state_;
};

}  // namespace vantory::bkm

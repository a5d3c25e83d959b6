/*
 * Sends requests to the service and keeps the session cookies in step between a shared jar and the
 * key store. GETs and POSTs both end in send(), which hands them to perform() and turns statuses
 * 401, 403 and 410 into ApiError values; post() first runs a GET for its CSRF token.
 * save_cookies() and forget_refused_session() hold the jar's lock while they also change the
 * key-store entry, so neither can run in the middle of the other.
 */
#include "app/bkm_client/bkm_client.hpp"

#include <cstdlib>

#include <curl/curl.h>
#include <fmt/format.h>

#include "app/bkm_client/key_store.hpp"
#include "app/bkm_client/text.hpp"
#include "common/log/log.hpp"
#include "common/text/utf8.hpp"
#include "common/text/words.hpp"

namespace vantory::bkm {
namespace {

using json = nlohmann::ordered_json;

std::string trim_trailing_slashes(std::string text) {
  while (!text.empty() && text.back() == '/') text.pop_back();
  return text;
}

}  // namespace

std::string service_base_url() {
#ifdef VANTORY_TESTING
  // A variable that is set but empty counts as unset, and the build setting applies.
  if (const char* raw = std::getenv("VANTORY_TEST_BKM_BASE_URL"); raw != nullptr && *raw != '\0')
    return trim_trailing_slashes(raw);
#endif
  return trim_trailing_slashes(VANTORY_BKM_BASE_URL);
}

std::expected<BKMClient, std::string> BKMClient::create() {
  return create(service_base_url(), load_cookies());
}

std::expected<BKMClient, std::string> BKMClient::create(std::string base_url, CookieStore cookies) {
  // Make sure the transport can work at all before the application relies on it.
  curl_global_init(CURL_GLOBAL_DEFAULT);
  CURL* probe = curl_easy_init();
  if (probe == nullptr) return std::unexpected(std::string("Failed to build HTTP client: libcurl could not start"));
  // The handle was needed just to prove that one can be made; nothing keeps it.
  curl_easy_cleanup(probe);

  // Filled in here and afterwards reached through a pointer to const, so the settings are fixed
  // once the client exists. The jar hangs on its own pointer and stays changeable.
  auto state = std::make_shared<State>();
  state->base_url = trim_trailing_slashes(std::move(base_url));
  state->api_root = fmt::format("{}/api/v2", state->base_url);
  state->jar = std::make_shared<FilteredCookieStore>(std::move(cookies));
  state->http = default_http_options();
  state->http.user_agent = fmt::format("VantoryVPN/{}", VANTORY_APP_VERSION);
  // The HTTP settings and cookie_jar() must name the same object: send() compares what the jar
  // holds with what a request carried.
  state->http.cookies = state->jar;
  // The page's start-up asks the service four times in a row: one connection serves them.
  state->http.reuse_connections = true;
  return BKMClient(std::move(state));
}

// A failure here never stops the client from being built: it is logged and the client starts with
// an empty store, as if signed out. A missing entry is the normal first run, hence the lower log
// level.
CookieStore BKMClient::load_cookies() {
  auto entry = KeyEntry::open(kKeyService, kKeyEntryName);
  if (!entry) {
    log::error(kLogTarget, "Failed to create keychain entry: {}", entry.error());
    return {};
  }
  auto text = entry->read();
  if (!text) {
    if (text.error().missing) {
      log::debug(kLogTarget, "No existing cookies found in keychain, creating new store");
    } else {
      log::warn(kLogTarget, "Failed to load cookies from keychain: {}", text.error().text);
    }
    return {};
  }
  // One unreadable line fails the whole text, so the saved cookies are taken together or not at
  // all.
  auto store = CookieStore::from_lines(*text);
  if (!store) {
    log::warn(kLogTarget, "Failed to parse cookies from keychain: {}", store.error());
    return {};
  }
  log::info(kLogTarget, "Loaded existing cookies from OS keychain");
  return std::move(*store);
}

std::expected<void, std::string> BKMClient::save_cookies() const {
  // Held until the write is over, so a refused session cannot be cleared between reading the jar
  // and saving it.
  auto locked = state_->jar->lock();
  std::string text;
  try {
    // The JSON library throws when a string is not valid UTF-8; the catch turns that into an
    // ordinary error.
    text = locked->to_lines();
  } catch (const std::exception& e) {
    return std::unexpected(fmt::format("Failed to serialize cookies: {}", e.what()));
  }
  if (!text::valid_utf8(text)) return std::unexpected(std::string("Failed to convert cookies to string: invalid UTF-8"));
  auto entry = KeyEntry::open(kKeyService, kKeyEntryName);
  if (!entry) return std::unexpected(fmt::format("Failed to create keychain entry: {}", entry.error()));
  // A jar without persistent cookies gives an empty text, which is still written in place of the
  // former one.
  if (auto written = entry->write(text); !written)
    return std::unexpected(fmt::format("Failed to save cookies to keychain: {}", written.error()));
  log::info(kLogTarget, "Cookies saved securely to OS keychain");
  return {};
}

std::expected<void, std::string> BKMClient::delete_cookies() {
  auto entry = KeyEntry::open(kKeyService, kKeyEntryName);
  if (!entry) return std::unexpected(fmt::format("Failed to create keychain entry: {}", entry.error()));
  auto removed = entry->remove();
  if (!removed) {
    // An entry that is already gone is the wanted outcome, so deleting twice succeeds.
    if (removed.error().missing) return {};
    return std::unexpected(fmt::format("Failed to delete cookies from keychain: {}", removed.error().text));
  }
  log::info(kLogTarget, "Cookies deleted from OS keychain");
  return {};
}

std::expected<std::string, std::string> BKMClient::build_url(std::string_view path) const {
  auto root = parse_url(state_->api_root);
  if (!root) return std::unexpected(fmt::format("Invalid base URL: {}", root.error()));
  auto joined = resolve_url(root->text, path);
  if (!joined) return std::unexpected(fmt::format("Failed to join base URL with path '{}': {}", path, joined.error()));
  return *joined;
}

// Has no way to report a bad address, unlike post(), which returns the build_url() error before
// sending its own request.
PreparedRequest BKMClient::get_request(std::string_view path) const {
  PreparedRequest request;
  request.method = "GET";
  auto url = build_url(path);
  // The base address is checked when the client is built; an unusable one ends in a send error.
  request.url = url ? *url : state_->api_root + std::string(path);
  request.headers.push_back({kApiVersionHeader, kApiVersion});
  return request;
}

ApiResult BKMClient::get(std::string_view path) const { return send(get_request(path)); }

std::expected<std::string, ApiError> BKMClient::fetch_csrf_token(
    std::optional<std::chrono::steady_clock::time_point> deadline) const {
  auto request = get_request(kCsrfPath);
  // The deadline is a point in time, not a duration, so passing the same value to the token
  // request and the POST bounds them together.
  request.deadline = deadline;
  auto response = send(request);
  if (!response) return std::unexpected(response.error());
  json body;
  try {
    body = json::parse(response->body);
  } catch (const std::exception& e) {
    return std::unexpected(ApiError::request_failed(fmt::format("Failed to parse CSRF response: {}", e.what())));
  }
  // Each level is checked before it is used, because get<std::string>() throws on another type. A
  // body such as {"data":{"token":5}} therefore ends in the error below.
  if (body.is_object()) {
    auto data = body.find("data");
    if (data != body.end() && data->is_object()) {
      auto token = data->find("token");
      if (token != data->end() && token->is_string()) return token->get<std::string>();
    }
  }
  return std::unexpected(ApiError::request_failed("CSRF response missing data.token field"));
}

ApiResult BKMClient::post(std::string_view path, const json& body,
                          std::optional<std::chrono::steady_clock::time_point> deadline) const {
  // The token is fetched anew for each POST. A refusal at this step, such as a 401, is returned as
  // it is and the POST is not sent.
  auto token = fetch_csrf_token(deadline);
  if (!token) return std::unexpected(token.error());
  PreparedRequest request;
  request.method = "POST";
  auto url = build_url(path);
  if (!url) return std::unexpected(ApiError::request_failed(fmt::format("Failed to build URL: {}", url.error())));
  request.url = *url;
  request.headers.push_back({kApiVersionHeader, kApiVersion});
  request.session_headers.push_back({kCsrfHeader, *token});
  // Compact output; the replace handler turns invalid UTF-8 into the replacement character, where
  // the default handler would throw.
  request.body = body.dump(-1, ' ', false, json::error_handler_t::replace);
  request.content_type = "application/json";
  request.deadline = deadline;
  return send(request);
}

void BKMClient::forget_refused_session(const Url& url, const std::string& sent) const {
  // Under the jar's lock, which saving a sign-in's cookies holds too: a sign-in that replaced
  // the refused session meanwhile is neither cleared nor has its saved entry deleted.
  auto locked = state_->jar->lock();
  // Compares the header the jar would send now with the one that was refused; any difference means
  // the session has changed and is left alone. header_of() is used because cookies() would take
  // the lock already held here.
  if (FilteredCookieStore::header_of(locked->matching(url)) != sent) return;
  const auto before = locked->all().size();
  locked->clear();
  log::info(kLogTarget, "The service no longer accepts the session: cookies cleared from store ({} -> 0)", before);
  // A failed deletion is only logged: the jar is already empty and send() still reports
  // Unauthenticated.
  if (auto deleted = delete_cookies(); !deleted)
    log::warn(kLogTarget, "Failed to delete cookies from keychain: {}", deleted.error());
}

ApiResult BKMClient::send(const PreparedRequest& request) const {
  // The session the request carries, to tell a refusal of it from one of a session that has
  // replaced it by the time the answer comes.
  const auto target = parse_url(request.url);
  // Read before perform(), since the jar can change while the request is under way. It is empty
  // when the address cannot be parsed or no cookie matches, and a 401 then leaves the jar
  // untouched.
  const auto sent = target ? state_->jar->cookies(*target) : std::nullopt;
  auto response = perform(state_->http, request);
  if (!response) return std::unexpected(ApiError::request_failed(fmt::format("Failed to send request: {}", response.error())));
  switch (response->status) {
    case 401: {
      // Only the origin the session belongs to can refuse it: another one a redirect led to
      // never saw the cookies.
      const auto answered = parse_url(response->url);
      if (sent && answered && answered->origin() == target->origin()) forget_refused_session(*target, *sent);
      return std::unexpected(ApiError::unauthenticated());
    }
    case 410: return std::unexpected(ApiError::unsupported_version());
    // A 403 has several meanings, told apart by sentences searched for anywhere in the message,
    // the subscription one first. A body that is not JSON becomes RequestFailed; JSON without a
    // text message becomes a ServiceError with an empty message. The session is kept in each case.
    case 403: {
      json body;
      try {
        body = json::parse(response->body);
      } catch (const std::exception& e) {
        return std::unexpected(ApiError::request_failed(fmt::format("Failed to parse error response: {}", e.what())));
      }
      std::string message;
      if (body.is_object())
        if (auto m = body.find("message"); m != body.end() && m->is_string()) message = m->get<std::string>();
      if (message.find("You need an active BKM subscription to use Vantory VPN") != std::string::npos)
        return std::unexpected(ApiError::subscription_required());
      if (message.find("You are banned from using Vantory VPN") != std::string::npos)
        return std::unexpected(ApiError::banned());
      return std::unexpected(ApiError::service_error(403, quote_for_message(message)));
    }
    // Other statuses, 404 and 500 included, are returned as responses, so callers must check the
    // status themselves.
    default: break;
  }
  // Only the exact value "true" counts, and it leads to a log line; the response is returned
  // either way.
  if (auto deprecated = response->header(kDeprecationHeader);
      deprecated && text::visible_ascii_or_tab(*deprecated) && *deprecated == "true")
    log::warn(kLogTarget, "API is deprecated - minor version mismatch detected");
  return std::move(*response);
}

}  // namespace vantory::bkm

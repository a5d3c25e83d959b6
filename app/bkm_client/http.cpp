/*
 * Carries out one HTTP exchange with libcurl as a loop of hops. perform checks the address, then
 * gives each hop a new curl handle and a new Transfer, which the two callbacks fill while
 * curl_easy_perform blocks. The result either goes back to the caller or supplies the address,
 * method and body of the next hop. What lasts across hops is the deadline, the first origin, the
 * current method and body, and the cookie provider. Across calls, the process-wide connection
 * cache also persists, for requests that opt in.
 */
#include "app/bkm_client/http.hpp"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <mutex>
#include <strings.h>

#include <curl/curl.h>
#include <fmt/format.h>

#include "common/timing/timing.hpp"

namespace vantory::bkm {
namespace {

using Clock = std::chrono::steady_clock;

// Runs curl's global setup once per process, even when several threads make their first request
// together. perform calls it before any other curl function.
void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Connections and TLS sessions kept between the transfers that ask for it, for the whole run:
// the service's requests come one after another, and each would otherwise open a new
// connection with a full handshake. Never cleaned up: a transfer may still run at exit.
class SharedConnections {
 public:
  // Built on first use and may return null when curl could not create the share; perform then goes
  // on without sharing. The object lives on the heap because curl keeps its address as the user
  // data of the lock callbacks.
  static CURLSH* handle() {
    static SharedConnections* cache = new SharedConnections();
    return cache->share_;
  }

 private:
  SharedConnections() : share_(curl_share_init()) {
    if (share_ == nullptr) return;
    curl_share_setopt(share_, CURLSHOPT_LOCKFUNC, &SharedConnections::lock);
    curl_share_setopt(share_, CURLSHOPT_UNLOCKFUNC, &SharedConnections::unlock);
    curl_share_setopt(share_, CURLSHOPT_USERDATA, this);
    curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
    curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
  }
  // One mutex per kind of shared data, so work on connections does not block work on TLS sessions.
  // A kind outside the array falls back to the first mutex. lock and unlock both choose through
  // here, so they agree on the mutex.
  std::mutex& mutex_for(curl_lock_data data) {
    const auto at = static_cast<std::size_t>(data);
    return mutexes_[at < mutexes_.size() ? at : 0];
  }
  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* self) {
    static_cast<SharedConnections*>(self)->mutex_for(data).lock();
  }
  static void unlock(CURL*, curl_lock_data data, void* self) {
    static_cast<SharedConnections*>(self)->mutex_for(data).unlock();
  }

  CURLSH* share_;
  std::array<std::mutex, CURL_LOCK_DATA_LAST> mutexes_;
};

// The sizes are compared first because string views need not end in a null byte; strncasecmp then
// stays within both.
bool same_name(std::string_view a, std::string_view b) {
  return a.size() == b.size() && ::strncasecmp(a.data(), b.data(), a.size()) == 0;
}

// What the callbacks of one hop gather. The two flags tell perform why on_body stopped a transfer,
// since curl reports the same write error for both reasons.
struct Transfer {
  std::size_t max_body = 0;
  bool read_body = true;
  bool body_left_unread = false;
  bool body_too_large = false;
  std::string body;
  std::vector<HttpHeader> headers;
};

// Returning a count other than n makes curl abort the transfer, which is how both early stops
// work.
size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  const size_t n = size * count;
  if (!transfer->read_body) {
    transfer->body_left_unread = true;
    return 0;
  }
  // The limit itself is allowed: with max_body 10 and 8 bytes held, a chunk of 2 is kept and a
  // chunk of 3 ends the transfer, with none of it appended.
  if (transfer->body.size() + n > transfer->max_body) {
    transfer->body_too_large = true;
    return 0;
  }
  transfer->body.append(data, n);
  return n;
}

size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  const size_t n = size * count;
  std::string_view line(data, n);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  // A status line starts a new answer (an interim 1xx answer comes before the real one).
  if (line.starts_with("HTTP/")) {
    transfer->headers.clear();
    return n;
  }
  auto colon = line.find(':');
  // The blank line that ends the headers has no colon and is skipped here. It still has to be
  // reported as consumed, or curl would abort.
  if (colon == std::string_view::npos) return n;
  auto value = line.substr(colon + 1);
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
  // Repeated names stay separate entries, which lets header_values return each Set-Cookie value by
  // itself.
  transfer->headers.push_back({std::string(line.substr(0, colon)), std::string(value)});
  return n;
}

// Owns the handle and its header list for one hop, so each early return in perform frees both.
// curl does not copy the list, so it has to live until the transfer is over.
struct EasyHandle {
  CURL* handle = curl_easy_init();
  curl_slist* headers = nullptr;
  ~EasyHandle() {
    curl_slist_free_all(headers);
    if (handle != nullptr) curl_easy_cleanup(handle);
  }
  void add_header(const std::string& line) { headers = curl_slist_append(headers, line.c_str()); }
};

bool is_redirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// Only the address is stripped here; reason is inserted as given, which is why perform edits
// curl's own text before passing it in.
std::string failure(const std::string& address, std::string_view reason) {
  return fmt::format("error sending request for url ({}): {}", strip_query(address), reason);
}

}  // namespace

std::vector<std::string> HttpResponse::header_values(std::string_view name) const {
  std::vector<std::string> out;
  for (const auto& h : headers)
    if (same_name(h.name, name)) out.push_back(h.value);
  return out;
}

// The first match wins. A header that is present but blank gives an empty string, not nullopt.
std::optional<std::string> HttpResponse::header(std::string_view name) const {
  for (const auto& h : headers)
    if (same_name(h.name, name)) return h.value;
  return std::nullopt;
}

void HttpRequest::add_query(std::string_view key, std::string_view value) {
  auto fragment = url.find('#');
  std::string tail = fragment == std::string::npos ? "" : url.substr(fragment);
  if (fragment != std::string::npos) url.erase(fragment);
  url += url.find('?') == std::string::npos ? '?' : '&';
  url += encode_query_value(key) + "=" + encode_query_value(value) + tail;
}

HttpOptions default_http_options() {
  HttpOptions options;
  options.connect_limit = timing::ms(timing::Key::http_connect_limit_ms);
  options.total_limit = timing::ms(timing::Key::http_total_limit_ms);
#ifdef VANTORY_TESTING
  if (const char* bundle = std::getenv("VANTORY_TEST_CA_BUNDLE"); bundle != nullptr && *bundle != '\0')
    options.ca_bundle = bundle;
#endif
  return options;
}

std::expected<HttpResponse, std::string> perform(const HttpOptions& options, const HttpRequest& request) {
  global_init();
  auto deadline = Clock::now() + options.total_limit;
  // A request's deadline can shorten the overall limit but not extend it.
  if (request.deadline && *request.deadline < deadline) deadline = *request.deadline;

  auto first = parse_url(request.url);
  if (!first) return std::unexpected(failure(request.url, "invalid address: " + first.error()));
  const std::string origin = first->origin();

  std::string method = request.method;
  std::optional<std::string> body = request.body;
  Url current = *first;

  for (int hop = 0;; ++hop) {
    // Compared with the first origin, not the previous hop, so a chain that leaves and comes back
    // gets its session headers and cookies again.
    const bool same_origin = current.origin() == origin;
    EasyHandle easy;
    if (easy.handle == nullptr) return std::unexpected(failure(current.text, "could not create a transfer"));
    CURL* h = easy.handle;
    char error_text[CURL_ERROR_SIZE] = {0};
    Transfer transfer;
    transfer.max_body = options.max_body_bytes;
    transfer.read_body = options.read_body;

    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    // Each hop gets only the time still left. Zero has to be caught here because curl reads a
    // timeout of 0 as no limit.
    if (left.count() <= 0) return std::unexpected(failure(current.text, "operation timed out"));
    curl_easy_setopt(h, CURLOPT_URL, current.text.c_str());
    // Keeps curl from using signals for its timeouts, which matters in a program with several
    // threads.
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_text);
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(std::min(left, options.connect_limit).count()));
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(left.count()));
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &transfer);
    // An empty string offers every encoding this libcurl supports. curl decodes before calling
    // on_body, so max_body_bytes counts decoded bytes, not those on the wire.
    curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "");
    if (!options.ca_bundle.empty()) curl_easy_setopt(h, CURLOPT_CAINFO, options.ca_bundle.c_str());
    if (options.reuse_connections)
      if (CURLSH* shared = SharedConnections::handle(); shared != nullptr) curl_easy_setopt(h, CURLOPT_SHARE, shared);
    if (!options.user_agent.empty()) curl_easy_setopt(h, CURLOPT_USERAGENT, options.user_agent.c_str());
    if (options.proxy) {
      // Exactly this proxy (or none): the environment, no_proxy included, is not consulted.
      curl_easy_setopt(h, CURLOPT_PROXY, options.proxy->c_str());
      curl_easy_setopt(h, CURLOPT_NOPROXY, "");
    }

    for (const auto& header : request.headers) easy.add_header(header.name + ": " + header.value);
    if (same_origin) {
      for (const auto& header : request.session_headers) easy.add_header(header.name + ": " + header.value);
      if (options.cookies)
        if (auto cookie = options.cookies->cookies(current)) easy.add_header("Cookie: " + *cookie);
    }
    // curl adds "Expect: 100-continue" to larger bodies; the answer would only be slower.
    easy.add_header("Expect:");

    if (method == "GET") {
      curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    } else if (method == "HEAD") {
      curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
    } else {
      if (method == "POST") {
        curl_easy_setopt(h, CURLOPT_POST, 1L);
      } else {
        curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, method.c_str());
      }
      const std::string& payload = body ? *body : std::string();
      // The size has to be set before the copy below, so that curl copies that many bytes and a
      // body with null bytes is not cut short. The copy is needed because payload is gone before
      // the transfer starts.
      curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(payload.size()));
      curl_easy_setopt(h, CURLOPT_COPYPOSTFIELDS, payload.c_str());
      if (body && !request.content_type.empty()) easy.add_header("Content-Type: " + request.content_type);
    }
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, easy.headers);

    CURLcode rc = curl_easy_perform(h);
    // Stopping at the body was intended when read_body is false, so the answer counts as complete.
    // An oversized body sets the other flag and still fails.
    if (rc == CURLE_WRITE_ERROR && transfer.body_left_unread) rc = CURLE_OK;
    if (rc != CURLE_OK) {
      if (transfer.body_too_large)
        return std::unexpected(
            failure(current.text, fmt::format("the answer is larger than {} bytes", options.max_body_bytes)));
      std::string reason = curl_easy_strerror(rc);
      if (error_text[0] != '\0') reason += fmt::format(" ({})", error_text);
      // The reason must not carry the query, wherever curl put the address.
      if (!current.query.empty())
        for (auto at = reason.find(current.query); at != std::string::npos; at = reason.find(current.query))
          reason.replace(at, current.query.size(), "...");
      return std::unexpected(failure(current.text, reason));
    }

    HttpResponse response;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &response.status);
    response.headers = std::move(transfer.headers);
    response.body = std::move(transfer.body);
    response.url = current.text;

    std::vector<std::string> set_cookies = response.header_values("Set-Cookie");
    // Done before the redirect is followed, so a cookie set by a redirecting answer can already go
    // out with the next hop.
    if (options.cookies && same_origin && !set_cookies.empty()) options.cookies->set_cookies(set_cookies, current);

    auto location = response.header("Location");
    // A redirect status without a Location is handed back as an ordinary answer, as is any
    // redirect when following is off.
    if (!options.follow_redirects || !is_redirect(response.status) || !location) return response;
    // hop counts the redirects already followed: with max_redirects 10, up to eleven requests are
    // sent and a redirect from the eleventh fails.
    if (hop >= options.max_redirects) return std::unexpected(failure(current.text, "too many redirects"));
    // Location may be relative, so it is resolved against the address that sent it, not the first
    // one.
    auto next_text = resolve_url(current.text, *location);
    if (!next_text) return std::unexpected(failure(current.text, "unusable redirect address"));
    auto next = parse_url(*next_text);
    if (!next) return std::unexpected(failure(current.text, "unusable redirect address"));
    if (next->scheme != "https")
      return std::unexpected(failure(current.text, "redirect to a plain http address refused"));
    // A POST answered with 302 continues as a GET without body or content type. A PUT answered
    // with 302, or a POST with 307, is repeated with its method and body; after 303 everything but
    // HEAD becomes GET.
    if ((response.status == 303 && method != "HEAD") || ((response.status == 301 || response.status == 302) && method == "POST")) {
      method = "GET";
      body.reset();
    }
    current = *next;
  }
}

}  // namespace vantory::bkm

#pragma once
// The HTTPS transport under every service request: libcurl with OpenSSL, one easy handle per
// hop, redirects followed here so that session material (cookies, the CSRF token) is only sent
// to the origin the request was made for, and never over plain http. Every request is bounded:
// a connect limit, an overall limit across all hops and a cap on the body.
#include <chrono>
#include <cstddef>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/bkm_client/url.hpp"

namespace vantory::bkm {

struct HttpHeader {
  std::string name;
  std::string value;
};

struct HttpResponse {
  long status = 0;
  std::vector<HttpHeader> headers;  // of the final answer, in order
  std::string body;
  std::string url;  // the address that answered

  // Every value of a header (case-insensitive name), in order.
  std::vector<std::string> header_values(std::string_view name) const;
  std::optional<std::string> header(std::string_view name) const;
  bool is_success() const { return status >= 200 && status <= 299; }
};

// What the transport needs of a cookie jar.
class CookieProvider {
 public:
  virtual ~CookieProvider() = default;
  // The Cookie header value for a request to url, when any cookie matches.
  virtual std::optional<std::string> cookies(const Url& url) = 0;
  // Every Set-Cookie value of one answer from url.
  virtual void set_cookies(const std::vector<std::string>& values, const Url& url) = 0;
};

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  std::vector<HttpHeader> headers;          // sent on every hop
  std::vector<HttpHeader> session_headers;  // like cookies: only to the request's own origin
  std::optional<std::string> body;
  std::string content_type;
  // Ends the whole exchange earlier than the client's overall limit, when set.
  std::optional<std::chrono::steady_clock::time_point> deadline;

  // Appends key=value (form-encoded) to the address's query.
  void add_query(std::string_view key, std::string_view value);
};

struct HttpOptions {
  std::string user_agent;                    // empty: no User-Agent header
  std::shared_ptr<CookieProvider> cookies;  // null: no cookie jar
  bool follow_redirects = true;
  int max_redirects = 10;
  std::size_t max_body_bytes = 8u << 20;
  std::chrono::milliseconds connect_limit{10000};
  std::chrono::milliseconds total_limit{30000};
  // A CA bundle to trust instead of the system's (test builds point it at the test CA).
  std::string ca_bundle;
  // Set: the proxy to use ("" for none) in place of libcurl's own reading of the environment.
  std::optional<std::string> proxy;
  // false: an answer ends at its headers; the body is never read (its status is what counts).
  bool read_body = true;
  // true: connections and TLS sessions are kept for later requests of the run that ask the
  // same (the service client's). Checks that must see a fresh connection leave it false.
  bool reuse_connections = false;
};

// The client settings every request of ours starts from: the limits of the timing table and,
// in test builds, the CA bundle named by VANTORY_TEST_CA_BUNDLE.
HttpOptions default_http_options();

// Sends the request (GET, HEAD, POST or another method with a body) and follows redirects
// (when allowed) to https addresses only. The error
// text names the address without its query, so one-time tokens never reach a message.
std::expected<HttpResponse, std::string> perform(const HttpOptions& options, const HttpRequest& request);

}  // namespace vantory::bkm

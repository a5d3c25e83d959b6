#pragma once
// The loopback HTTP server that receives the browser's return from the sign-in page: bound to
// 127.0.0.1 on a free port (the socket bound to learn the port is the one that serves, so no
// other program can take the port in between), one route GET /callback, answered only when
// the Host header names this server and the request is the browser's top-level navigation
// (no fetch metadata saying otherwise) or a CORS fetch of the service's own page (its origin
// in Origin; that origin alone is granted, also in a preflight). The first callback request
// decides; later ones get a page and change nothing.
#include <chrono>
#include <expected>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>

namespace vantory::bkm {

// What the first callback delivered: the request address (path and query), or an error text.
struct CallbackResult {
  bool ok = false;
  std::string value;
};

class CallbackServer {
 public:
  // Binds 127.0.0.1 on a free port; service_origin (scheme://host[:port]) is the one origin
  // granted cross-origin access. Error: "Failed to bind to localhost: {}".
  static std::expected<std::unique_ptr<CallbackServer>, std::string> bind(std::string service_origin);
  ~CallbackServer();
  CallbackServer(const CallbackServer&) = delete;
  CallbackServer& operator=(const CallbackServer&) = delete;

  int port() const { return port_; }
  // Serves on a thread of its own until stop().
  void start();
  // Waits for the first callback; nullopt after the limit.
  std::optional<CallbackResult> wait(std::chrono::milliseconds limit);
  void stop();

 private:
  struct Impl;
  explicit CallbackServer(std::unique_ptr<Impl> impl, int port);
  std::unique_ptr<Impl> impl_;
  int port_ = 0;
};

// The value of "error=" in a callback query, percent-decoded (kept undecoded when the result
// is not UTF-8); nullopt when the query has no "error=".
std::optional<std::string> callback_error_value(std::string_view query);

// The token of a callback address: the first "token=" part of its query, up to the next "=".
std::optional<std::string> callback_token(std::string_view address);

// The two pages the browser sees.
std::string success_page();
std::string failure_page(std::string_view error_value);

}  // namespace vantory::bkm

#include "app/bkm_client/callback_server.hpp"

#include <cerrno>
#include <cstring>
#include <atomic>
#include <mutex>

#include <curl/curl.h>
#include <fmt/format.h>
#include <httplib.h>

#include "app/bkm_client/text.hpp"
#include "common/text/utf8.hpp"
#include "common/text/os_error.hpp"

namespace vantory::bkm {
namespace {

constexpr const char* kPageStyle =
    "body{margin:0;height:100vh;display:flex;align-items:center;justify-content:center;"
    "font-family:-apple-system,BlinkMacSystemFont,'Segoe UI',Roboto,Oxygen,Ubuntu,Cantarell,'Helvetica Neue',sans-serif;"
    "background:linear-gradient(135deg,{from} 0%,{to} 100%);}"
    ".card{background:#fff;padding:2rem;border-radius:10px;box-shadow:0 10px 25px rgba(0,0,0,0.2);"
    "text-align:center;max-width:420px;}"
    "h1{margin-top:0;margin-bottom:1rem;color:{heading};}"
    "p{color:#666;margin:0;}"
    "p.hint{margin-top:1rem;font-size:0.9rem;}";

std::string page(std::string_view title, std::string_view from, std::string_view to, std::string_view heading,
                 std::string_view heading_color, std::string_view body) {
  std::string style = kPageStyle;
  auto replace = [&](std::string_view key, std::string_view value) {
    for (auto at = style.find(key); at != std::string::npos; at = style.find(key)) style.replace(at, key.size(), value);
  };
  replace("{from}", from);
  replace("{to}", to);
  replace("{heading}", heading_color);
  return fmt::format(
      "<!DOCTYPE html>\n<html>\n<head>\n<meta charset=\"utf-8\">\n<title>{}</title>\n<style>{}</style>\n</head>\n"
      "<body>\n<div class=\"card\">\n<h1>{}</h1>\n{}\n</div>\n</body>\n</html>\n",
      title, style, heading, body);
}

std::string escape_html(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '&') out += "&amp;";
    else if (c == '<') out += "&lt;";
    else if (c == '>') out += "&gt;";
    else out += c;
  }
  return out;
}

// "%XX" with two hexadecimal digits becomes that byte; anything else ("%", "%zz", "+") stays.
std::string percent_decode(std::string_view text) {
  int length = 0;
  char* decoded = curl_easy_unescape(nullptr, text.data(), static_cast<int>(text.size()), &length);
  if (decoded == nullptr) return std::string(text);
  std::string out(decoded, static_cast<std::size_t>(length));
  curl_free(decoded);
  return out;
}

// A top-level navigation by the fetch metadata browsers send: a fetch, an image, a form posted
// into a frame or a frame itself says otherwise.
bool top_level_navigation(const httplib::Request& req) {
  if (req.has_header("Sec-Fetch-Mode") && req.get_header_value("Sec-Fetch-Mode") != "navigate") return false;
  if (req.has_header("Sec-Fetch-Dest") && req.get_header_value("Sec-Fetch-Dest") != "document") return false;
  return true;
}

// A CORS request of the service's own page (its fetch, or the preflight before one): the browser
// names the page's origin, and only the service's origin is answered. Any other origin, "null"
// or none at all gets nothing.
bool service_cors_request(const httplib::Request& req, const std::string& service_origin) {
  if (service_origin.empty() || req.get_header_value("Origin") != service_origin) return false;
  return !req.has_header("Sec-Fetch-Mode") || req.get_header_value("Sec-Fetch-Mode") == "cors";
}

}  // namespace

std::optional<std::string> callback_error_value(std::string_view query) {
  auto at = query.find("error=");
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view rest = query.substr(at + 6);
  auto end = std::min(rest.find('&'), rest.find("error="));
  std::string_view raw = rest.substr(0, end);
  std::string decoded = percent_decode(raw);
  if (!text::valid_utf8(decoded)) return std::string(raw);
  return decoded;
}

std::optional<std::string> callback_token(std::string_view address) {
  auto question = address.find('?');
  if (question == std::string_view::npos) return std::nullopt;
  std::string_view query = address.substr(question + 1);
  while (true) {
    auto amp = query.find('&');
    std::string_view part = query.substr(0, amp);
    if (part.starts_with("token=")) {
      std::string_view token = part.substr(6);
      return std::string(token.substr(0, token.find('=')));
    }
    if (amp == std::string_view::npos) return std::nullopt;
    query.remove_prefix(amp + 1);
  }
}

std::string success_page() {
  return page("Login Successful", "#151c2b", "#764ba2", "Login Successful!", "#4CAF50",
              "<p>You can close this window and return to the app.</p>");
}

std::string failure_page(std::string_view error_value) {
  return page("Login Failed", "#f093fb", "#f5576c", "Login Failed", "#f5576c",
              fmt::format("<p>{}</p>\n<p class=\"hint\">You can close this window and try again.</p>",
                          escape_html(error_value)));
}

struct CallbackServer::Impl {
  httplib::Server server;
  std::thread thread;
  std::mutex slot_mutex;
  std::optional<std::promise<CallbackResult>> slot;
  std::future<CallbackResult> result;
  std::string service_origin;
  int port = 0;
  std::atomic<bool> done{false};

  void deliver(CallbackResult value) {
    std::lock_guard lock(slot_mutex);
    if (!slot) return;
    slot->set_value(std::move(value));
    slot.reset();
  }
};

CallbackServer::CallbackServer(std::unique_ptr<Impl> impl, int port) : impl_(std::move(impl)), port_(port) {}

std::expected<std::unique_ptr<CallbackServer>, std::string> CallbackServer::bind(std::string service_origin) {
  auto impl = std::make_unique<Impl>();
  impl->service_origin = std::move(service_origin);
  impl->slot.emplace();
  impl->result = impl->slot->get_future();
  auto& server = impl->server;
  server.new_task_queue = [] { return new httplib::ThreadPool(2); };
  server.set_keep_alive_max_count(1);
  server.set_read_timeout(5, 0);
  server.set_write_timeout(5, 0);
  server.set_payload_max_length(4096);

  // No SO_REUSEPORT (the library's default sets it): another socket of this user could then
  // bind the same port and take the callbacks. The port is fresh, so nothing else is needed.
  server.set_socket_options([](socket_t) {});

  errno = 0;
  int port = server.bind_to_any_port("127.0.0.1");
  if (port <= 0) {
    int error = errno;
    return std::unexpected(fmt::format("Failed to bind to localhost: {}",
                                       error != 0 ? text::os_error(error) : "no free port on 127.0.0.1"));
  }
  impl->port = port;
  Impl* state = impl.get();

  // Only requests addressed to this server are answered: a page elsewhere cannot reach it
  // through a name that resolves to the loopback address (DNS rebinding).
  server.set_pre_routing_handler([state](const httplib::Request& req, httplib::Response& res) {
    const std::string host = req.get_header_value("Host");
    if (host != fmt::format("127.0.0.1:{}", state->port) && host != fmt::format("localhost:{}", state->port)) {
      res.status = 421;
      res.set_content("Misdirected Request", "text/plain");
      return httplib::Server::HandlerResponse::Handled;
    }
    // Only the browser's own top-level navigation back from the sign-in page, or a fetch by the
    // service's own page, may deliver a callback: a script, image or frame of another page in
    // the same browser cannot. Browsers that send no fetch metadata are not refused for that
    // alone, but a request that names another origin (or "null") is, whatever else it says: a
    // navigation by GET carries no Origin at all.
    const bool from_service = service_cors_request(req, state->service_origin);
    const bool foreign_origin = req.has_header("Origin") && req.get_header_value("Origin") != state->service_origin;
    if (foreign_origin || (!from_service && !top_level_navigation(req))) {
      res.status = 403;
      res.set_content("Forbidden", "text/plain");
      return httplib::Server::HandlerResponse::Handled;
    }
    res.set_header("Vary", "Origin");
    if (from_service) res.set_header("Access-Control-Allow-Origin", state->service_origin);
    return httplib::Server::HandlerResponse::Unhandled;
  });

  // The preflight a browser may send before the service page's fetch (a loopback address asked
  // from a public page): GET alone is granted, to the service's origin alone, which the check
  // above has made sure of; no request header is granted.
  server.Options("/callback", [state](const httplib::Request& req, httplib::Response& res) {
    if (!service_cors_request(req, state->service_origin)) {
      res.status = 403;
      res.set_content("Forbidden", "text/plain");
      return;
    }
    res.set_header("Access-Control-Allow-Methods", "GET");
    if (req.get_header_value("Access-Control-Request-Private-Network") == "true")
      res.set_header("Access-Control-Allow-Private-Network", "true");
    res.set_header("Access-Control-Max-Age", "60");
    res.status = 204;
  });

  server.Get("/callback", [state](const httplib::Request& req, httplib::Response& res) {
    const std::string& target = req.target;
    auto question = target.find('?');
    std::string_view query = question == std::string::npos ? std::string_view{} : std::string_view(target).substr(question + 1);
    if (auto error = callback_error_value(query)) {
      state->deliver({false, fmt::format("Authentication error: {}", *error)});
      res.set_content(failure_page(*error), "text/html; charset=utf-8");
    } else {
      state->deliver({true, target});
      res.set_content(success_page(), "text/html; charset=utf-8");
    }
    res.status = 200;
  });

  return std::unique_ptr<CallbackServer>(new CallbackServer(std::move(impl), port));
}

void CallbackServer::start() {
  impl_->thread = std::thread([impl = impl_.get()] {
    impl->server.listen_after_bind();
    impl->done = true;
  });
  // stop() only reaches a server that has started listening.
  for (int i = 0; i < 1000 && !impl_->server.is_running() && !impl_->done; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
}

std::optional<CallbackResult> CallbackServer::wait(std::chrono::milliseconds limit) {
  if (impl_->result.wait_for(limit) != std::future_status::ready) return std::nullopt;
  try {
    return impl_->result.get();
  } catch (const std::future_error&) {
    return CallbackResult{false, "Failed to receive callback: channel closed"};
  }
}

void CallbackServer::stop() {
  if (!impl_->thread.joinable()) return;
  while (!impl_->server.is_running() && !impl_->done) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  if (!impl_->done) impl_->server.stop();
  impl_->thread.join();
}

CallbackServer::~CallbackServer() { stop(); }

}  // namespace vantory::bkm

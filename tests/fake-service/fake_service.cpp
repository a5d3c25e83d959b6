// fake-service: an HTTPS stand-in for the Brackmoor web service, for tests of the application
// and its page. It answers every endpoint the application uses, with session cookies,
// single-use sign-in and CSRF tokens, per-route knobs and a log of every request.
//
// Start:
//   fake-service --state-dir DIR [--lifetime-s N]
// It makes a test CA and a server certificate (127.0.0.1 and localhost) at start, writes the
// CA to DIR/ca.pem, listens on a free port of 127.0.0.1, writes that port to DIR/port and
// then prints "READY <port>" on standard output. Point the application at it with
// VANTORY_TEST_BKM_BASE_URL=https://127.0.0.1:<port> and VANTORY_TEST_CA_BUNDLE=DIR/ca.pem.
// It stops by itself after N seconds (default 900), on SIGTERM, or when its parent dies.
//
// Control endpoints (JSON, same server; never logged):
//   POST /__fake/reset     back to the defaults; empties the request log.
//   POST /__fake/state     merges an object into the state:
//       "user"      the account record served in data.user of /api/v2/users/self
//       "machines", "networks", "running"   the data arrays of the two server lists and of
//                   /api/v2/vms/running
//       "signin"    {"mode": "token" | "error" | "query" | "none", "error": raw text after
//                   "error=", "query": raw query for the callback ("{token}" becomes a fresh
//                   token), "host": host of the callback address (default 127.0.0.1)}
//       "exchange"  {"cookie": "persistent" | "session" | "other-domain" | "none"}
//       "configs"   {"<serverName>": {"status": "success", "url": "...", "filename": ...}}:
//                   the configuration answer's fields as given (the "url" may hold "{base}",
//                   replaced by https://127.0.0.1:<port>); without an entry a server gets an
//                   inline configuration named <serverName>-<protocol>.ovpn
//       "storage"   {"/storage/<name>": "file text"}: files served under /storage/
//   POST /__fake/route     {"method", "path", "status", "body", "content_type", "headers": {},
//                   "delay_ms", "hang_ms", "times"}: the next requests to METHOD PATH (the
//                   path without query) wait delay_ms (or hang_ms, at most 120000), then get
//                   this answer; without "status" only the wait and the headers are applied
//                   and the route answers as usual. "times" limits how often (0: always).
//                   "body_repeat": N answers the body N times over (at most 64 MiB), so a
//                   test of a large answer sends a small control request.
//                   "await_path": PATH the request first waits (at most 5000 ms) until a
//                   request to PATH has arrived, and answers 504 if none does: a test of
//                   requests sent together asks each to await the other.
//   POST /__fake/session   creates a signed-in session; answers {"name","value","cookie"}.
//   POST /__fake/expire    ends every session made so far, as when a sign-in expires at the
//                   service: calls carrying their cookies get 401; a new sign-in works.
//   GET  /__fake/requests  the request log: [{method, path, query, target, headers, body,
//                   client_port}], header names in lower case (requests over one connection
//                   share a client_port). DELETE empties it.
// Every request is also appended to DIR/requests.jsonl as it arrives (one JSON object per line,
// without the body, which only the log endpoint shows).
//
// Routes: GET /vantory?vantoryRedirectTo=PORT (302 to http://127.0.0.1:PORT/callback?token=T),
// GET /api/v2/vantory-vpn/session/exchange?token=T (single-use T; sets connect.sid), GET
// /api/v2/auth/csrf ({"data":{"token"}}, each token good for one POST), GET /api/v2/users/self,
// POST /logout (302, expires connect.sid), GET /api/v2/vantory-vpn/servers/machines|networks,
// GET /api/v2/vantory-vpn/servers/TYPE/NAME/config?protocol=P, GET /api/v2/vms/running, POST
// /api/v2/feedback, POST /api/v2/client-insights, GET /storage/... . Everything under /api
// but the CSRF and exchange routes needs the session cookie (401 otherwise); POSTs need a
// fresh Csrf-Token (403 otherwise).
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <condition_variable>
#include <ctime>
#include <fstream>
#include <iostream>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <sys/prctl.h>

#include <httplib.h>
#include <nlohmann/json.hpp>

namespace {

using json = nlohmann::ordered_json;

struct Override {
  std::string method, path;
  std::optional<int> status;
  std::string body, content_type = "application/json";
  std::vector<std::pair<std::string, std::string>> headers;
  long delay_ms = 0;
  int times = 0;  // 0: always
  std::string await_path;
};

std::string random_hex(std::size_t bytes) {
  static std::mutex mutex;
  static std::random_device device;
  std::lock_guard lock(mutex);
  std::string out;
  for (std::size_t i = 0; i < bytes; ++i) {
    char buf[3];
    std::snprintf(buf, sizeof buf, "%02x", static_cast<unsigned>(device() & 0xff));
    out += buf;
  }
  return out;
}

json default_state() {
  return json{{"user", {{"username", "fake-user"}, {"avatar", ""}, {"local", {{"vmRegion", "eu-west-1"}}}}},
              {"machines", json::array({{{"vpnKey", "eu-west-1"}, {"label", "EU West"}, {"region", "eu-west-1"}, {"hasTCP", true}}})},
              {"networks", json::array({{{"vpnKey", "net-1"}, {"label", "Network One"}, {"region", "us-east-1"}, {"status", "active"}, {"roomCode", "room1"}, {"roomTitle", "Room One"}}})},
              {"running", json::array()},
              {"signin", {{"mode", "token"}}},
              {"exchange", {{"cookie", "persistent"}}},
              {"configs", json::object()},
              {"storage", json::object()}};
}

class Fake {
 public:
  std::mutex mutex;
  std::condition_variable arrived;
  json state = default_state();
  std::vector<Override> overrides;
  json log = json::array();
  std::set<std::string> signin_tokens, csrf_tokens, sessions;
  std::string log_path;
  int port = 0;

  // Entries are made before the body is read; the route fills it in.
  static thread_local std::size_t current;

  void fill_body(const httplib::Request& req) {
    std::lock_guard lock(mutex);
    if (current < log.size()) log[current]["body"] = req.body;
  }

  void record(const httplib::Request& req) {
    json headers = json::object();
    for (const auto& [name, value] : req.headers) {
      std::string lower = name;
      for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      if (headers.contains(lower))
        headers[lower] = headers[lower].get<std::string>() + ", " + value;
      else
        headers[lower] = value;
    }
    auto q = req.target.find('?');
    json entry{{"method", req.method},
               {"path", req.path},
               {"query", q == std::string::npos ? "" : req.target.substr(q + 1)},
               {"target", req.target},
               {"headers", headers},
               {"body", req.body},
               {"client_port", req.remote_port}};
    std::lock_guard lock(mutex);
    current = log.size();
    log.push_back(entry);
    std::ofstream out(log_path, std::ios::app);
    out << entry.dump(-1, ' ', false, json::error_handler_t::replace) << "\n";
    arrived.notify_all();
  }

  // True once a request to PATH is in the log, waiting at most LIMIT for it.
  bool await_request(const std::string& path, std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex);
    return arrived.wait_for(lock, limit, [&] {
      for (const auto& entry : log)
        if (entry["path"] == path) return true;
      return false;
    });
  }

  bool has_session(const httplib::Request& req) {
    auto cookie = req.get_header_value("Cookie");
    std::lock_guard lock(mutex);
    for (const auto& sid : sessions)
      if (cookie.find("connect.sid=" + sid) != std::string::npos) return true;
    return false;
  }

  bool take_csrf(const httplib::Request& req) {
    auto token = req.get_header_value("Csrf-Token");
    std::lock_guard lock(mutex);
    return !token.empty() && csrf_tokens.erase(token) == 1;
  }

  std::string new_session() {
    auto sid = random_hex(16);
    std::lock_guard lock(mutex);
    sessions.insert(sid);
    return sid;
  }
};

thread_local std::size_t Fake::current = 0;
Fake fake;

void send_json(httplib::Response& res, int status, const json& body) {
  res.status = status;
  res.set_content(body.dump(), "application/json");
}

std::string http_date_in(long seconds) {
  std::time_t t = std::time(nullptr) + seconds;
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[64];
  std::strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S GMT", &tm);
  return buf;
}

// --- certificates ---------------------------------------------------------------------------

EVP_PKEY* new_key() { return EVP_EC_gen("P-256"); }

void add_ext(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

X509* make_cert(EVP_PKEY* key, const char* cn, X509* issuer, EVP_PKEY* issuer_key, bool ca) {
  X509* cert = X509_new();
  X509_set_version(cert, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert), static_cast<long>(std::random_device{}() & 0x7fffffff));
  X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert), 7L * 24 * 3600);
  X509_set_pubkey(cert, key);
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(cn), -1, -1, 0);
  X509_set_issuer_name(cert, issuer ? X509_get_subject_name(issuer) : name);
  X509* signer = issuer ? issuer : cert;
  if (ca) {
    add_ext(cert, signer, NID_basic_constraints, "critical,CA:TRUE");
    add_ext(cert, signer, NID_key_usage, "critical,keyCertSign,cRLSign");
    add_ext(cert, signer, NID_subject_key_identifier, "hash");
  } else {
    add_ext(cert, signer, NID_basic_constraints, "critical,CA:FALSE");
    add_ext(cert, signer, NID_key_usage, "critical,digitalSignature,keyEncipherment");
    add_ext(cert, signer, NID_ext_key_usage, "serverAuth");
    add_ext(cert, signer, NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost");
  }
  X509_sign(cert, issuer_key, EVP_sha256());
  return cert;
}

// --- routes ---------------------------------------------------------------------------------

bool apply_override(const httplib::Request& req, httplib::Response& res) {
  std::optional<Override> hit;
  {
    std::lock_guard lock(fake.mutex);
    for (auto it = fake.overrides.begin(); it != fake.overrides.end(); ++it) {
      if (it->method == req.method && it->path == req.path) {
        hit = *it;
        if (it->times > 0 && --it->times == 0) fake.overrides.erase(it);
        break;
      }
    }
  }
  if (!hit) return false;
  if (!hit->await_path.empty() && !fake.await_request(hit->await_path, std::chrono::milliseconds(5000))) {
    res.status = 504;
    res.set_content(R"({"message":"the awaited request did not come"})", "application/json");
    return true;
  }
  if (hit->delay_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(std::min(hit->delay_ms, 120000L)));
  for (const auto& [name, value] : hit->headers) res.set_header(name, value);
  if (!hit->status) return false;
  res.status = *hit->status;
  res.set_content(hit->body, hit->content_type);
  return true;
}

void install_routes(httplib::Server& svr) {
  svr.set_pre_routing_handler([](const httplib::Request& req, httplib::Response& res) {
    if (req.path.rfind("/__fake/", 0) == 0) return httplib::Server::HandlerResponse::Unhandled;
    fake.record(req);
    if (!apply_override(req, res)) return httplib::Server::HandlerResponse::Unhandled;
    // Answered before the request's body was read: the connection cannot carry another request.
    if (req.has_header("Content-Length") || req.has_header("Transfer-Encoding")) res.set_header("Connection", "close");
    return httplib::Server::HandlerResponse::Handled;
  });

  // control
  svr.Post("/__fake/reset", [](const httplib::Request&, httplib::Response& res) {
    std::lock_guard lock(fake.mutex);
    fake.state = default_state();
    fake.overrides.clear();
    fake.log = json::array();
    send_json(res, 200, json::object());
  });
  svr.Post("/__fake/state", [](const httplib::Request& req, httplib::Response& res) {
    json patch = json::parse(req.body, nullptr, false);
    if (!patch.is_object()) return send_json(res, 400, {{"message", "state must be an object"}});
    std::lock_guard lock(fake.mutex);
    for (auto& [key, value] : patch.items()) fake.state[key] = value;
    send_json(res, 200, fake.state);
  });
  svr.Post("/__fake/route", [](const httplib::Request& req, httplib::Response& res) {
    json spec = json::parse(req.body, nullptr, false);
    if (!spec.is_object() || !spec.contains("path")) return send_json(res, 400, {{"message", "path is required"}});
    Override o;
    o.method = spec.value("method", "GET");
    o.path = spec["path"].get<std::string>();
    if (spec.contains("status")) o.status = spec["status"].get<int>();
    o.body = spec.value("body", "");
    if (spec.contains("body_repeat")) {
      const auto times = spec["body_repeat"].get<std::size_t>();
      if (o.body.empty() || times == 0 || times > (std::size_t{64} << 20) / o.body.size())
        return send_json(res, 400, {{"message", "body_repeat needs a body, at least once and at most 64 MiB in all"}});
      // Doubling: a few copies instead of one append per repeat.
      const std::size_t total = o.body.size() * times;
      o.body.reserve(total);
      while (o.body.size() < total) o.body.append(o.body, 0, std::min(o.body.size(), total - o.body.size()));
    }
    o.content_type = spec.value("content_type", "application/json");
    if (spec.contains("headers"))
      for (auto& [name, value] : spec["headers"].items()) o.headers.emplace_back(name, value.get<std::string>());
    o.delay_ms = spec.value("delay_ms", 0L);
    if (spec.contains("hang_ms")) o.delay_ms = spec["hang_ms"].get<long>();
    o.times = spec.value("times", 0);
    o.await_path = spec.value("await_path", "");
    std::lock_guard lock(fake.mutex);
    fake.overrides.push_back(o);
    send_json(res, 200, json::object());
  });
  svr.Post("/__fake/session", [](const httplib::Request&, httplib::Response& res) {
    auto sid = fake.new_session();
    send_json(res, 200, {{"name", "connect.sid"}, {"value", sid}, {"cookie", "connect.sid=" + sid}});
  });
  svr.Post("/__fake/expire", [](const httplib::Request&, httplib::Response& res) {
    std::lock_guard lock(fake.mutex);
    fake.sessions.clear();
    send_json(res, 200, json::object());
  });
  svr.Get("/__fake/requests", [](const httplib::Request&, httplib::Response& res) {
    std::lock_guard lock(fake.mutex);
    res.set_content(fake.log.dump(-1, ' ', false, json::error_handler_t::replace), "application/json");
  });
  svr.Delete("/__fake/requests", [](const httplib::Request&, httplib::Response& res) {
    std::lock_guard lock(fake.mutex);
    fake.log = json::array();
    send_json(res, 200, json::object());
  });

  // sign-in
  svr.Get("/vantory", [](const httplib::Request& req, httplib::Response& res) {
    auto port = req.get_param_value("vantoryRedirectTo");
    json signin;
    {
      std::lock_guard lock(fake.mutex);
      signin = fake.state["signin"];
    }
    const std::string mode = signin.value("mode", "token");
    const std::string host = signin.value("host", "127.0.0.1");
    if (mode == "none") {
      res.set_content("<html><body>Sign in</body></html>", "text/html");
      return;
    }
    std::string token = random_hex(16);
    {
      std::lock_guard lock(fake.mutex);
      fake.signin_tokens.insert(token);
    }
    std::string query;
    if (mode == "error") {
      query = "error=" + signin.value("error", "access_denied");
    } else if (mode == "query") {
      query = signin.value("query", "");
      for (auto at = query.find("{token}"); at != std::string::npos; at = query.find("{token}"))
        query.replace(at, 7, token);
    } else {
      query = "token=" + token;
    }
    res.status = 302;
    res.set_header("Location", "http://" + host + ":" + port + "/callback" + (query.empty() ? "" : "?" + query));
  });
  svr.Get("/api/v2/vantory-vpn/session/exchange", [](const httplib::Request& req, httplib::Response& res) {
    auto token = req.get_param_value("token");
    std::string cookie_mode;
    {
      std::lock_guard lock(fake.mutex);
      if (fake.signin_tokens.erase(token) != 1) return send_json(res, 400, {{"message", "Invalid or used token"}});
      cookie_mode = fake.state["exchange"].value("cookie", "persistent");
    }
    auto sid = fake.new_session();
    if (cookie_mode == "persistent")
      res.set_header("Set-Cookie", "connect.sid=" + sid + "; Path=/; Expires=" + http_date_in(7 * 24 * 3600) + "; HttpOnly; Secure; SameSite=Lax");
    else if (cookie_mode == "session")
      res.set_header("Set-Cookie", "connect.sid=" + sid + "; Path=/; HttpOnly; Secure");
    else if (cookie_mode == "other-domain")
      res.set_header("Set-Cookie", "connect.sid=" + sid + "; Path=/; Domain=other.example; Max-Age=3600");
    if (cookie_mode == "persistent" || cookie_mode == "session") res.set_header("Set-Cookie", "bkm_ui=compact; Path=/");
    send_json(res, 200, {{"status", "success"}});
  });
  svr.Get("/api/v2/auth/csrf", [](const httplib::Request&, httplib::Response& res) {
    auto token = random_hex(12);
    {
      std::lock_guard lock(fake.mutex);
      fake.csrf_tokens.insert(token);
    }
    send_json(res, 200, {{"data", {{"token", token}}}});
  });
  svr.Post("/logout", [](const httplib::Request& req, httplib::Response& res) {
    auto cookie = req.get_header_value("Cookie");
    {
      std::lock_guard lock(fake.mutex);
      for (auto it = fake.sessions.begin(); it != fake.sessions.end();)
        it = cookie.find("connect.sid=" + *it) != std::string::npos ? fake.sessions.erase(it) : std::next(it);
    }
    res.status = 302;
    res.set_header("Location", "/");
    res.set_header("Set-Cookie", "connect.sid=; Path=/; Expires=Thu, 01 Jan 1970 00:00:00 GMT");
  });

  auto signed_in = [](const httplib::Request& req, httplib::Response& res) {
    if (fake.has_session(req)) return true;
    send_json(res, 401, {{"message", "Unauthorized"}});
    return false;
  };
  auto state_of = [](const char* key) {
    std::lock_guard lock(fake.mutex);
    return fake.state[key];
  };

  svr.Get("/api/v2/users/self", [=](const httplib::Request& req, httplib::Response& res) {
    if (signed_in(req, res)) send_json(res, 200, {{"data", {{"user", state_of("user")}}}});
  });
  svr.Get("/api/v2/vantory-vpn/servers/machines", [=](const httplib::Request& req, httplib::Response& res) {
    if (signed_in(req, res)) send_json(res, 200, {{"data", state_of("machines")}});
  });
  svr.Get("/api/v2/vantory-vpn/servers/networks", [=](const httplib::Request& req, httplib::Response& res) {
    if (signed_in(req, res)) send_json(res, 200, {{"data", state_of("networks")}});
  });
  svr.Get(R"(/api/v2/vantory-vpn/servers/([^/]+)/([^/]+)/config)", [=](const httplib::Request& req, httplib::Response& res) {
    if (!signed_in(req, res)) return;
    const std::string name = req.matches[2];
    const std::string protocol = req.get_param_value("protocol");
    json configs = state_of("configs");
    if (configs.contains(name)) {
      json answer = configs[name];
      if (answer.contains("data") && answer["data"].contains("url") && answer["data"]["url"].is_string()) {
        auto url = answer["data"]["url"].get<std::string>();
        for (auto at = url.find("{base}"); at != std::string::npos; at = url.find("{base}"))
          url.replace(at, 6, "https://127.0.0.1:" + std::to_string(fake.port));
        answer["data"]["url"] = url;
      }
      return send_json(res, 200, answer);
    }
    std::string content = "client\ndev tun\nproto " + protocol + "\nremote vpn.example 1194\n# server " + name + "\n";
    static const char* kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string encoded;
    std::size_t i = 0;
    for (; i + 2 < content.size(); i += 3) {
      unsigned v = (unsigned char)content[i] << 16 | (unsigned char)content[i + 1] << 8 | (unsigned char)content[i + 2];
      for (int k = 3; k >= 0; --k) encoded += kAlphabet[(v >> (6 * k)) & 63];
    }
    if (i + 1 == content.size()) {
      unsigned v = (unsigned char)content[i] << 16;
      encoded += kAlphabet[(v >> 18) & 63];
      encoded += kAlphabet[(v >> 12) & 63];
      encoded += "==";
    } else if (i + 2 == content.size()) {
      unsigned v = (unsigned char)content[i] << 16 | (unsigned char)content[i + 1] << 8;
      encoded += kAlphabet[(v >> 18) & 63];
      encoded += kAlphabet[(v >> 12) & 63];
      encoded += kAlphabet[(v >> 6) & 63];
      encoded += "=";
    }
    send_json(res, 200, {{"status", "success"},
                         {"data", {{"filename", name + "-" + protocol + ".ovpn"},
                                   {"url", "data:application/x-openvpn-profile;base64," + encoded}}}});
  });
  svr.Get("/api/v2/vms/running", [=](const httplib::Request& req, httplib::Response& res) {
    if (signed_in(req, res)) send_json(res, 200, {{"data", state_of("running")}});
  });
  auto post_route = [&svr, signed_in](const char* path) {
    svr.Post(path, [=](const httplib::Request& req, httplib::Response& res) {
      fake.fill_body(req);
      if (!signed_in(req, res)) return;
      if (!fake.take_csrf(req)) return send_json(res, 403, {{"message", "Invalid CSRF token"}});
      send_json(res, 200, {{"status", "success"}});
    });
  };
  post_route("/api/v2/feedback");
  post_route("/api/v2/client-insights");
  svr.Get(R"(/storage/.*)", [=](const httplib::Request& req, httplib::Response& res) {
    json storage = state_of("storage");
    if (!storage.contains(req.path)) return send_json(res, 404, {{"message", "no such object"}});
    res.set_content(storage[req.path].get<std::string>(), "application/octet-stream");
  });
}

}  // namespace

int main(int argc, char** argv) {
  std::string state_dir;
  long lifetime_s = 900;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--state-dir" && i + 1 < argc) state_dir = argv[++i];
    else if (arg == "--lifetime-s" && i + 1 < argc) lifetime_s = std::atol(argv[++i]);
    else {
      std::cerr << "usage: fake-service --state-dir DIR [--lifetime-s N]\n";
      return 2;
    }
  }
  if (state_dir.empty()) {
    std::cerr << "usage: fake-service --state-dir DIR [--lifetime-s N]\n";
    return 2;
  }
  ::prctl(PR_SET_PDEATHSIG, SIGTERM);
  fake.log_path = state_dir + "/requests.jsonl";

  EVP_PKEY* ca_key = new_key();
  X509* ca = make_cert(ca_key, "Vantory Test CA", nullptr, ca_key, true);
  EVP_PKEY* server_key = new_key();
  X509* server_cert = make_cert(server_key, "127.0.0.1", ca, ca_key, false);
  {
    FILE* out = std::fopen((state_dir + "/ca.pem").c_str(), "w");
    if (out == nullptr) {
      std::perror("ca.pem");
      return 1;
    }
    PEM_write_X509(out, ca);
    std::fclose(out);
  }

  httplib::SSLServer svr(server_cert, server_key);
  if (!svr.is_valid()) {
    std::cerr << "fake-service: TLS set-up failed\n";
    return 1;
  }
  svr.new_task_queue = [] { return new httplib::ThreadPool(32); };
  svr.set_read_timeout(10, 0);
  svr.set_write_timeout(10, 0);
  // A reply goes out as two writes (its head, then its body): with Nagle's algorithm the body
  // waited for the client's delayed acknowledgement of the head, some 40 ms a request, which no
  // service in front of a real platform adds.
  svr.set_tcp_nodelay(true);
  install_routes(svr);
  int port = svr.bind_to_any_port("127.0.0.1");
  if (port <= 0) {
    std::cerr << "fake-service: cannot bind 127.0.0.1\n";
    return 1;
  }
  fake.port = port;
  {
    std::ofstream out(state_dir + "/port.tmp");
    out << port;
  }
  std::rename((state_dir + "/port.tmp").c_str(), (state_dir + "/port").c_str());
  std::thread([lifetime_s, &svr] {
    std::this_thread::sleep_for(std::chrono::seconds(lifetime_s));
    svr.stop();
  }).detach();
  std::cout << "READY " << port << std::endl;
  svr.listen_after_bind();
  return 0;
}

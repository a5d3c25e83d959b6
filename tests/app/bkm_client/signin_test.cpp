// The browser sign-in end to end: the fake browser follows the fake service's sign-in page
// back to the callback server, and the session lands in the (per-test) kernel keyring.
#include <chrono>
#include <fstream>
#include <regex>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <httplib.h>

#include "app/bkm_client/bkm_client.hpp"
#include "app/bkm_client/callback_server.hpp"
#include "app/bkm_client/url.hpp"
#include "app/commands/auth.hpp"
#include "tests/app/bkm_client/service_fixture.hpp"

namespace vantory::test {
namespace {

using bkm::BKMClient;
namespace auth = app::commands::auth;

// Fixed values let the tests match the install id exactly, and no real helper has to be asked for
// its version.
bkm::UsageContext usage() {
  bkm::UsageContext context;
  context.install_id = bkm::InstallId{"test-install-id"};
  context.helper_version = [] { return std::expected<std::string, std::string>("0.10.0"); };
  return context;
}

class SignInTest : public ServiceTest {
 protected:
  // The usage event the sign-in sent, by its name.
  std::vector<json> usage_events() {
    std::vector<json> out;
    // The fake records a request body as text, so the JSON inside it needs a parse of its own.
    for (auto& entry : fake->requests_to("POST", "/api/v2/client-insights")) out.push_back(json::parse(entry["body"].get<std::string>()));
    return out;
  }
};

TEST_F(SignInTest, SignsInThroughTheBrowserAndKeepsOnlyPersistentCookies) {
  auto client = BKMClient::create();
  ASSERT_TRUE(client.has_value());
  auto result = auth::auth_login_browser(*client, events, usage());
  ASSERT_TRUE(result.has_value()) << result.error();

  // The page got the sign-in address with the callback port.
  auto sent = events.events();
  // The ASSERT stops the test here if nothing was sent, since the lines below index the first
  // event.
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].first, "auth-login-url");
  std::smatch port;
  const std::string address = sent[0].second.get<std::string>();
  ASSERT_TRUE(std::regex_match(address, port, std::regex(std::regex_replace(fake->base_url(), std::regex("\\."), "\\.") + "/vantory\\?vantoryRedirectTo=(\\d+)")));
  // The browser was started once, with the very address the page was given.
  EXPECT_EQ(browser_calls(), std::vector<std::string>{address});

  // The exchange carried the token as the callback gave it, with the version header.
  auto exchanges = fake->requests_to("GET", "/api/v2/vantory-vpn/session/exchange");
  ASSERT_EQ(exchanges.size(), 1u);
  const std::string query = exchanges[0]["query"];
  ASSERT_TRUE(query.starts_with("token="));
  // "token=" is six characters, and the rest is kept as it stood in the query for the log check at
  // the end.
  const std::string token = query.substr(6);
  EXPECT_EQ(exchanges[0]["headers"]["x-vantory-vpn-api-version"], "1.2.0");

  // The key store holds exactly the persistent session cookie, in the line format.
  auto text = stored_cookies();
  ASSERT_TRUE(text.has_value());
  // One newline means one saved cookie, as each record ends with one. It is cut off before the
  // record is parsed.
  ASSERT_EQ(std::count(text->begin(), text->end(), '\n'), 1) << *text;
  auto line = json::parse(text->substr(0, text->size() - 1));
  const std::string raw = line["raw_cookie"];
  ASSERT_TRUE(raw.starts_with("connect.sid="));
  // "connect.sid=" is 12 characters long. For "connect.sid=abc; Path=/" the semicolon is at 15, so
  // 15 - 12 = 3 characters are taken, which gives "abc".
  const std::string sid = raw.substr(12, raw.find(';') - 12);
  // The extra parentheses keep the macro from splitting its arguments at the comma inside the
  // braces.
  EXPECT_EQ(line["domain"], (json{{"HostOnly", "127.0.0.1"}}));
  EXPECT_EQ(line["path"], json::array({"/", true}));
  // The moment depends on when the test runs, so the check covers just the form: UTC, to the
  // second.
  EXPECT_TRUE(std::regex_match(line["expires"]["AtUtc"].get<std::string>(), std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)")));

  // The success event went out with a fresh CSRF token.
  auto insights = fake->requests_to("POST", "/api/v2/client-insights");
  ASSERT_EQ(insights.size(), 1u);
  EXPECT_FALSE(insights[0]["headers"]["csrf-token"].get<std::string>().empty());
  auto body = json::parse(insights[0]["body"].get<std::string>());
  EXPECT_EQ(body["event"], "vantory-auth-success");
  EXPECT_EQ(body["properties"]["install_id"], "test-install-id");
  EXPECT_TRUE(logs->contains("Analytic event 'vantory-auth-success' sent successfully"));

  // Signed in.
  auto user = auth::auth_get_self(*client);
  ASSERT_TRUE(user.has_value()) << user.error();
  EXPECT_EQ((*user)["username"], "fake-user");
  // The log counts two cookies where the key store held one line: a cookie that is not persistent
  // is used during this run but not saved.
  EXPECT_TRUE(logs->contains(": 2 cookies"));
  EXPECT_TRUE(logs->contains("  - connect.sid"));

  // Neither the token nor a cookie value reached a log line.
  for (const auto& l : logs->lines()) {
    EXPECT_EQ(l.find(token), std::string::npos) << l;
    EXPECT_EQ(l.find(sid), std::string::npos) << l;
    EXPECT_EQ(l.find("compact"), std::string::npos) << l;
  }
  // The browser saw the success page.
  EXPECT_NE(browser_page().find("Login Successful!"), std::string::npos);
}

// One row of the failure table. An empty state or a null route leaves the fake as the reset put
// it, and an empty log or page skips that check.
struct FailureCase {
  const char* name;
  json state;        // fake service state
  json route;        // an override, or null
  std::string error;  // exact expected text
  std::string log;    // a log line that must be there, or empty
  std::string page;   // text the browser's page must hold, or empty
};

// Runs each way a sign-in can fail through the same steps. All rows share one fixture, so the loop
// itself has to clear what the row before left in the fake and on disk.
TEST_F(SignInTest, FailureTable) {
  const std::string exchange = "/api/v2/vantory-vpn/session/exchange";
  // Callback values are percent-decoded: %3Cb%3E becomes <b>, which stays raw in the returned
  // error but is escaped in the page. An error wins over a token in the same query. Without
  // either, the browser still gets the success page, because that page depends on the absence of
  // an error, while the client reports the missing token.
  FailureCase cases[] = {
      {"error in callback", {{"signin", {{"mode", "error"}, {"error", "access%20denied"}}}}, nullptr,
       "Authentication error: access denied", "", "<p>access denied</p>"},
      {"markup in error", {{"signin", {{"mode", "error"}, {"error", "%3Cb%3Ex%3C/b%3E&y=1"}}}}, nullptr,
       "Authentication error: <b>x</b>", "", "&lt;b&gt;x&lt;/b&gt;"},
      {"error beside token", {{"signin", {{"mode", "query"}, {"query", "token={token}&error=denied"}}}}, nullptr,
       "Authentication error: denied", "", "Login Failed"},
      {"no token", {{"signin", {{"mode", "query"}, {"query", "mytoken=abc"}}}}, nullptr,
       "Login failed: no session token was received from the server. This may be a temporary server issue. Please try logging in again.",
       "No token in callback URL: /callback?mytoken=abc", "Login Successful!"},
      {"exchange refused", json::object(), {{"path", exchange}, {"status", 500}, {"body", "oops"}},
       "Login failed: the server rejected the session token (500 Internal Server Error). Please try logging in again.",
       "Token exchange failed (500 Internal Server Error): oops", ""},
      {"exchange unauthorised", json::object(), {{"path", exchange}, {"status", 401}},
       "Login failed: could not reach the server to verify your session. Check your internet connection and try again. (You are not authenticated. Please login to continue.)",
       "Token exchange request failed: You are not authenticated. Please login to continue.", ""},
      {"cookie for another host", {{"exchange", {{"cookie", "other-domain"}}}}, nullptr,
       "Login failed: session was verified but no cookies were saved. Please try logging in again.",
       "Token exchange succeeded but no cookies were captured", ""},
      {"no cookie", {{"exchange", {{"cookie", "none"}}}}, nullptr,
       "Login failed: session was verified but no cookies were saved. Please try logging in again.", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Without the reset, an earlier row's override would still apply and its usage event would
    // break the count of one below.
    fake->call("POST", "/__fake/reset");
    if (!c.state.empty()) {
      fake->set_state(c.state);
    }
    if (!c.route.is_null()) {
      fake->route(c.route);
    }
    // A marker from the row before would end this row's wait at once, and the old page would be
    // read.
    std::filesystem::remove(temp->path() / "browser.log.done");
    // A new client for each row starts without cookies or other state from the sign-in before it.
    auto client = BKMClient::create();
    ASSERT_TRUE(client.has_value());
    auto result = auth::auth_login_browser(*client, events, usage());
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), c.error);
    if (!c.log.empty()) {
      EXPECT_TRUE(logs->contains(c.log)) << logs->all();
    }
    if (!c.page.empty()) {
      // The sign-in can return before the browser has written the page it received, so the page is
      // read after the marker appears.
      ASSERT_TRUE(wait_for_browser(std::chrono::seconds(10)));
      EXPECT_NE(browser_page().find(c.page), std::string::npos) << browser_page();
    }
    auto sent = usage_events();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0]["event"], "vantory-auth-failure");
    // The reported reason is the same text the user gets, word for word.
    EXPECT_EQ(sent[0]["properties"]["reason"], c.error);
    // A failed sign-in must leave no entry at all; an empty one would fail here too.
    EXPECT_FALSE(stored_cookies().has_value());
    // Lets this row's browser finish before the next row deletes the marker; a late write would
    // otherwise pass for the next browser's. The result does not matter here.
    wait_for_browser(std::chrono::seconds(10));
  }
}

TEST_F(SignInTest, SessionCookiesSignInForThisRunOnly) {
  fake->set_state({{"exchange", {{"cookie", "session"}}}});
  auto client = BKMClient::create();
  ASSERT_TRUE(auth::auth_login_browser(*client, events, usage()).has_value());
  // An entry was written but holds no cookie. With no entry the helper would return nullopt, which
  // does not equal "".
  EXPECT_EQ(stored_cookies(), "");
  EXPECT_TRUE(auth::get_user_self(*client).has_value());
  // A second client plays the part of a restarted application: it knows just what the key store
  // gives it. The load is logged as a success even though the text is empty, and the user is
  // signed out.
  auto restarted = BKMClient::create();
  EXPECT_TRUE(logs->contains("Loaded existing cookies from OS keychain"));
  EXPECT_EQ(auth::get_user_self(*restarted).error(), "You are not authenticated. Please login to continue.");
}

TEST_F(SignInTest, NoCallbackInTimeEndsWithTheTimeoutAndFreesThePort) {
  ::setenv("FAKE_XDG_OPEN_MODE", "nothing", 1);
  auto client = BKMClient::create();
  auto started = std::chrono::steady_clock::now();
  auto result = auth::auth_login_browser(*client, events, usage());
  // The message names two minutes as fixed text, but the tests run with shortened limits, so the
  // wait has to end well within 12 seconds.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(12));
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(),
            "Login timeout: No response received within 2 minutes. The browser may have been closed. Please try again.");
  const std::string address = events.events().at(0).second;
  // The port is what follows the last equals sign: "...vantoryRedirectTo=51234" gives 51234.
  const int port = std::stoi(address.substr(address.rfind('=') + 1));
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(static_cast<uint16_t>(port));
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // This socket sets no reuse option, so the bind succeeds only if the callback server has really
  // given up its listener.
  EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0) << "port " << port << " still taken";
  ::close(fd);
}

TEST_F(SignInTest, RootThroughSudoIsRefusedBeforeTheBrowser) {
  ::setenv("USER", "root", 1);
  ::setenv("SUDO_USER", "someone", 1);
  auto client = BKMClient::create();
  auto result = auth::auth_login_browser(*client, events, usage());
  // USER set to root together with SUDO_USER marks a start through sudo, which is turned down,
  // unlike a plain root login.
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(),
            "Vantory VPN is running via sudo, which prevents the browser from opening. Please restart the application "
            "without sudo. The app will ask for your password when it needs elevated access.");
  // The sign-in address still goes to the page, so the refusal comes after that event and before
  // the browser is started.
  EXPECT_EQ(events.events().size(), 1u);
  EXPECT_TRUE(browser_calls().empty());
  auto sent = usage_events();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]["properties"]["reason"], result.error());
}

TEST_F(SignInTest, NativeRootIsWarnedAndStillSignsIn) {
  ::setenv("USER", "root", 1);
  // SetUp removed SUDO_USER, so root stands alone here, which leads to a warning instead of a
  // refusal.
  auto client = BKMClient::create();
  ASSERT_TRUE(auth::auth_login_browser(*client, events, usage()).has_value());
  EXPECT_TRUE(logs->contains("Running as native root user \u2014 browser login will be attempted via xdg-open"));
  EXPECT_EQ(browser_calls().size(), 1u);
}

TEST_F(SignInTest, BrowserThatCannotStartFailsTheSignIn) {
  ::setenv("PATH", "/nonexistent", 1);
  auto client = BKMClient::create();
  auto result = auth::auth_login_browser(*client, events, usage());
  ASSERT_FALSE(result.has_value());
  // The rest of the message comes from the failed start and may differ between systems, so just
  // the prefix is compared.
  EXPECT_TRUE(result.error().starts_with("Failed to open browser: ")) << result.error();
}

TEST_F(SignInTest, BrowserEnvironmentIsCleaned) {
  ::setenv("LD_LIBRARY_PATH", "/opt/app/lib", 1);
  ::setenv("APPIMAGE_EXTRACT", "1", 1);
  ::setenv("APPDIRS", "kept", 1);
  auto client = BKMClient::create();
  ASSERT_TRUE(auth::auth_login_browser(*client, events, usage()).has_value());
  // The fake browser writes the environment it was started with to this file.
  std::ifstream in(temp->path() / "browser.log.env");
  std::string env((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(env.find("LD_LIBRARY_PATH="), std::string::npos);
  EXPECT_EQ(env.find("APPIMAGE_EXTRACT="), std::string::npos);
  // APPDIRS begins like APPDIR, a variable AppImage sets, so its survival shows that names are
  // compared whole and not by their first letters.
  EXPECT_NE(env.find("APPDIRS=kept"), std::string::npos);
}

// A page in the user's browser posts forged callbacks during the wait: they are refused, and the
// browser's own return from the sign-in page still signs in.
TEST_F(SignInTest, ForgedCallbacksFromAnotherPageAreRefused) {
  ::setenv("FAKE_XDG_OPEN_FORGE", "cors no-cors", 1);
  auto client = BKMClient::create();
  ASSERT_TRUE(client.has_value());
  // The variable is taken back before the ASSERT below, so a failure cannot leave it set for the
  // tests that follow.
  auto result = auth::auth_login_browser(*client, events, usage());
  ::unsetenv("FAKE_XDG_OPEN_FORGE");
  ASSERT_TRUE(result.has_value()) << result.error();
  std::ifstream in(temp->path() / "browser.log.forged");
  std::string forged((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The fake browser notes one line for each forged request: the fetch mode and the status it got
  // back.
  EXPECT_EQ(forged, "cors 403\nno-cors 403\n");
  // Only the real token was exchanged.
  auto exchanges = fake->requests_to("GET", "/api/v2/vantory-vpn/session/exchange");
  // A single exchange shows that the forged token was not tried first and then replaced by the
  // real one.
  ASSERT_EQ(exchanges.size(), 1u);
  EXPECT_NE(exchanges[0]["query"], "token=forged");
  EXPECT_NE(browser_page().find("Login Successful!"), std::string::npos);
  auto user = auth::auth_get_self(*client);
  ASSERT_TRUE(user.has_value()) << user.error();
}

// The service's sign-in page hands the token over with fetch() from its own origin: the
// callback answers it with the grant for that origin, and the sign-in completes. Fetches of
// pages of other origins in the same browser are still refused.
TEST_F(SignInTest, TheServicePagesOwnFetchSignsIn) {
  ::setenv("FAKE_XDG_OPEN_MODE", "fetch", 1);
  // The service's scheme and host on another port are another origin, as is the explicit
  // default port a browser never writes.
  const std::string origin = fake->base_url();
  const std::string other_port = origin.substr(0, origin.rfind(':')) + ":1";
  ::setenv("FAKE_XDG_OPEN_FORGE_ORIGINS", ("https://evil.example null " + other_port).c_str(), 1);
  auto client = BKMClient::create();
  ASSERT_TRUE(client.has_value());
  auto result = auth::auth_login_browser(*client, events, usage());
  ::unsetenv("FAKE_XDG_OPEN_FORGE_ORIGINS");
  ASSERT_TRUE(result.has_value()) << result.error();
  // Reads one of the browser's side files whole. A file that was not written reads as empty text,
  // which fails the checks below.
  auto read = [&](const char* suffix) {
    std::ifstream in(temp->path() / (std::string("browser.log") + suffix));
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  };
  // The lines follow the order of the origins in the variable. "null" is what a browser sends for
  // a page with an opaque origin, such as a sandboxed frame.
  EXPECT_EQ(read(".forged"), "https://evil.example 403\nnull 403\n" + other_port + " 403\n");
  const std::string preflight = read(".preflight");
  EXPECT_TRUE(preflight.starts_with("HTTP/1.1 204")) << preflight;
  // Including the line end pins the whole value: a longer origin that merely begins with this one
  // would not match.
  EXPECT_NE(preflight.find("Access-Control-Allow-Origin: " + origin + "\r\n"), std::string::npos) << preflight;
  EXPECT_NE(preflight.find("Access-Control-Allow-Methods: GET\r\n"), std::string::npos) << preflight;
  // The browser may ask for this grant before it lets a page reach a loopback address. The server
  // test below, whose preflight does not ask, expects the header to be absent.
  EXPECT_NE(preflight.find("Access-Control-Allow-Private-Network: true\r\n"), std::string::npos) << preflight;
  const std::string cors = read(".cors");
  EXPECT_TRUE(cors.starts_with("HTTP/1.1 200")) << cors;
  // The answer to the fetch itself needs the grant as well; a preflight alone does not let the
  // page read the response.
  EXPECT_NE(cors.find("Access-Control-Allow-Origin: " + origin + "\r\n"), std::string::npos) << cors;
  EXPECT_NE(browser_page().find("Login Successful!"), std::string::npos);
  auto exchanges = fake->requests_to("GET", "/api/v2/vantory-vpn/session/exchange");
  ASSERT_EQ(exchanges.size(), 1u);
  EXPECT_NE(exchanges[0]["query"], "token=forged");
  auto user = auth::auth_get_self(*client);
  ASSERT_TRUE(user.has_value()) << user.error();
}

// What the callback grants to a fetch and its preflight, by the page's origin.
TEST(CallbackServer, OnlyTheServiceOriginIsGranted) {
  auto server = bkm::CallbackServer::bind("https://svc.example");
  ASSERT_TRUE(server.has_value()) << server.error();
  (*server)->start();
  httplib::Client client("127.0.0.1", (*server)->port());
  client.set_connection_timeout(5, 0);
  // The metadata is the same in every request built from this, so the Origin header alone decides
  // between grant and refusal.
  const httplib::Headers fetch = {{"Sec-Fetch-Mode", "cors"}, {"Sec-Fetch-Dest", "empty"}, {"Sec-Fetch-Site", "cross-site"}};
  auto with_origin = [&](const char* origin) {
    // Works on a copy, so an origin added for one request does not pile up in the next.
    auto headers = fetch;
    if (origin != nullptr) headers.emplace("Origin", origin);
    return headers;
  };
  // Each entry misses the granted origin in one way: none sent, another host, opaque, another
  // scheme, a written default port, the right name as a mere prefix, and different case with a
  // trailing slash. The match has to be exact, not a prefix or a normalised comparison.
  const char* refused[] = {nullptr, "https://evil.example", "null", "http://svc.example", "https://svc.example:443",
                           "https://svc.example.evil.example", "https://SVC.example/"};
  for (const char* origin : refused) {
    SCOPED_TRACE(origin == nullptr ? "no origin" : origin);
    auto preflight_headers = with_origin(origin);
    preflight_headers.emplace("Access-Control-Request-Method", "GET");
    auto preflight = client.Options("/callback?token=forged", preflight_headers);
    ASSERT_TRUE(preflight);
    EXPECT_EQ(preflight->status, 403);
    // Without this header the browser keeps the answer from the page, so a refusal must not carry
    // it.
    EXPECT_FALSE(preflight->has_header("Access-Control-Allow-Origin"));
    auto forged = client.Get("/callback?token=forged", with_origin(origin));
    ASSERT_TRUE(forged);
    EXPECT_EQ(forged->status, 403);
    EXPECT_FALSE(forged->has_header("Access-Control-Allow-Origin"));
  }
  // A preflight without fetch metadata from elsewhere is not granted either.
  auto bare = client.Options("/callback", {{"Origin", "https://evil.example"}, {"Access-Control-Request-Method", "GET"}});
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->status, 403);
  // None of the requests so far may have been queued as the result, so the short wait has to end
  // empty.
  EXPECT_FALSE((*server)->wait(std::chrono::milliseconds(100)).has_value());

  auto preflight_headers = with_origin("https://svc.example");
  preflight_headers.emplace("Access-Control-Request-Method", "GET");
  auto preflight = client.Options("/callback?token=good", preflight_headers);
  ASSERT_TRUE(preflight);
  EXPECT_EQ(preflight->status, 204);
  EXPECT_EQ(preflight->get_header_value("Access-Control-Allow-Origin"), "https://svc.example");
  EXPECT_EQ(preflight->get_header_value("Access-Control-Allow-Methods"), "GET");
  // The preflight asked for neither extra headers nor private network access, so neither is
  // granted.
  EXPECT_FALSE(preflight->has_header("Access-Control-Allow-Headers"));
  EXPECT_FALSE(preflight->has_header("Access-Control-Allow-Private-Network"));
  EXPECT_FALSE((*server)->wait(std::chrono::milliseconds(50)).has_value()) << "a preflight delivers nothing";
  auto real = client.Get("/callback?token=good", with_origin("https://svc.example"));
  ASSERT_TRUE(real);
  EXPECT_EQ(real->status, 200);
  EXPECT_EQ(real->get_header_value("Access-Control-Allow-Origin"), "https://svc.example");
  EXPECT_NE(real->body.find("Login Successful!"), std::string::npos);
  auto result = (*server)->wait(std::chrono::seconds(1));
  ASSERT_TRUE(result.has_value());
  EXPECT_TRUE(result->ok);
  // The result is the request target with its query, not the bare token; picking out the token is
  // left to the sign-in.
  EXPECT_EQ(result->value, "/callback?token=good");
  (*server)->stop();
}

TEST(CallbackServer, OnlyATopLevelNavigationDelivers) {
  auto server = bkm::CallbackServer::bind("https://svc.example");
  ASSERT_TRUE(server.has_value()) << server.error();
  (*server)->start();
  httplib::Client client("127.0.0.1", (*server)->port());
  client.set_connection_timeout(5, 0);
  // Navigation counts only when it fills a whole tab: one into an iframe is refused, and so are
  // fetches, images and scripts. The last entry has a destination without a mode, so partial
  // metadata is judged as well.
  const httplib::Headers refused[] = {
      {{"Sec-Fetch-Mode", "cors"}},
      {{"Sec-Fetch-Mode", "no-cors"}, {"Sec-Fetch-Dest", "image"}},
      {{"Sec-Fetch-Mode", "same-origin"}},
      {{"Sec-Fetch-Mode", "navigate"}, {"Sec-Fetch-Dest", "iframe"}},
      {{"Sec-Fetch-Dest", "script"}},
  };
  for (const auto& headers : refused) {
    auto forged = client.Get("/callback?token=forged", headers);
    ASSERT_TRUE(forged);
    // The headers are sorted by name, so the message shows the destination where there is one and
    // the mode otherwise.
    EXPECT_EQ(forged->status, 403) << headers.begin()->second;
    // A forged error matters as much as a forged token, since it would end the wait and fail the
    // user's sign-in.
    auto error = client.Get("/callback?error=forged", headers);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->status, 403);
  }
  EXPECT_FALSE((*server)->wait(std::chrono::milliseconds(100)).has_value());
  auto real = client.Get("/callback?token=good", {{"Sec-Fetch-Mode", "navigate"}, {"Sec-Fetch-Dest", "document"},
                                                   {"Sec-Fetch-Site", "cross-site"}});
  ASSERT_TRUE(real);
  EXPECT_EQ(real->status, 200);
  auto result = (*server)->wait(std::chrono::seconds(1));
  ASSERT_TRUE(result.has_value());
  EXPECT_TRUE(result->ok);
  EXPECT_EQ(result->value, "/callback?token=good");
  (*server)->stop();
}

// An older browser sends no fetch metadata: a request naming another origin (or "null") is
// still refused, whatever else it says, and delivers nothing.
TEST(CallbackServer, AForeignOriginIsRefusedWithoutFetchMetadata) {
  auto server = bkm::CallbackServer::bind("https://svc.example");
  ASSERT_TRUE(server.has_value()) << server.error();
  (*server)->start();
  httplib::Client client("127.0.0.1", (*server)->port());
  client.set_connection_timeout(5, 0);
  // The last entry claims to be a top-level navigation, which would pass on its metadata; the
  // foreign Origin has to outweigh that.
  const httplib::Headers refused[] = {
      {{"Origin", "https://evil.example"}},
      {{"Origin", "null"}},
      {{"Origin", "http://svc.example"}},
      {{"Origin", "https://evil.example"}, {"Sec-Fetch-Mode", "navigate"}, {"Sec-Fetch-Dest", "document"}},
  };
  for (const auto& headers : refused) {
    SCOPED_TRACE(headers.find("Origin")->second);
    for (const char* target : {"/callback?token=forged", "/callback?error=forged"}) {
      auto forged = client.Get(target, headers);
      ASSERT_TRUE(forged);
      EXPECT_EQ(forged->status, 403);
      EXPECT_FALSE(forged->has_header("Access-Control-Allow-Origin"));
    }
  }
  // Checked before the real request, since a forged callback that got through would have been the
  // first and would have taken its place.
  EXPECT_FALSE((*server)->wait(std::chrono::milliseconds(100)).has_value());
  // The browser's own return, without metadata and without an Origin, still signs in.
  auto real = client.Get("/callback?token=good");
  ASSERT_TRUE(real);
  EXPECT_EQ(real->status, 200);
  auto result = (*server)->wait(std::chrono::seconds(1));
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result->value, "/callback?token=good");
  (*server)->stop();
}

// The service's origin as a browser writes it, which is the one the callback grants.
TEST(CallbackServer, TheServiceOriginIsWrittenAsABrowserWritesIt) {
  const std::pair<const char*, const char*> cases[] = {
      {"http://[::1]:8080/", "http://[::1]:8080"},
      {"https://[2001:DB8::1]/api", "https://[2001:db8::1]"},
      {"https://[::1]:443", "https://[::1]"},
      {"https://svc.example/", "https://svc.example"},
      {"HTTPS://Svc.Example:443/x", "https://svc.example"},
      {"http://svc.example:80", "http://svc.example"},
      {"https://svc.example:8443/", "https://svc.example:8443"},
      {"http://127.0.0.1:8080", "http://127.0.0.1:8080"},
  };
  for (const auto& [base, origin] : cases) {
    auto url = bkm::parse_url(base);
    ASSERT_TRUE(url) << base;
    EXPECT_EQ(url->browser_origin(), origin) << base;
  }
}

// No other socket can bind the callback port, not even one of ours that asks to share it.
TEST(CallbackServer, NoSecondSocketCanBindItsPort) {
  auto server = bkm::CallbackServer::bind("https://svc.example");
  ASSERT_TRUE(server.has_value()) << server.error();
  (*server)->start();
  int sock = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(sock, 0);
  int yes = 1;
  // On Linux sockets can share a port this way only if each of them set the option before binding,
  // so the refusal below shows that the server's listener did not.
  ASSERT_EQ(::setsockopt(sock, SOL_SOCKET, SO_REUSEPORT, &yes, sizeof yes), 0);
  // On Linux this option does not let a socket take a port that another one is listening on.
  ASSERT_EQ(::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes), 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>((*server)->port()));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Cleared so that the value checked below cannot be left over from an earlier call.
  errno = 0;
  EXPECT_NE(::bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  EXPECT_EQ(errno, EADDRINUSE);
  ::close(sock);
  (*server)->stop();
}

TEST(CallbackServer, AnswersOnlyItsOwnHostAndTakesTheFirstCallback) {
  auto server = bkm::CallbackServer::bind("https://svc.example");
  ASSERT_TRUE(server.has_value()) << server.error();
  (*server)->start();
  httplib::Client client("127.0.0.1", (*server)->port());
  client.set_connection_timeout(5, 0);
  // Another Host (a rebound name): refused and nothing delivered.
  auto foreign = client.Get("/callback?token=evil", {{"Host", "evil.example"}});
  ASSERT_TRUE(foreign);
  EXPECT_EQ(foreign->status, 421);
  auto other_route = client.Get("/other");
  ASSERT_TRUE(other_route);
  EXPECT_EQ(other_route->status, 404);
  auto post = client.Post("/callback?token=evil", "", "text/plain");
  ASSERT_TRUE(post);
  // The test leaves the exact status open; what counts is that a POST is not accepted and, by the
  // wait below, delivers nothing.
  EXPECT_NE(post->status, 200);
  EXPECT_FALSE((*server)->wait(std::chrono::milliseconds(100)).has_value());
  // The first real callback wins; the second gets a page and changes nothing.
  auto first = client.Get("/callback?token=good", {{"Origin", "https://svc.example"}});
  ASSERT_TRUE(first);
  EXPECT_EQ(first->status, 200);
  EXPECT_EQ(first->get_header_value("Access-Control-Allow-Origin"), "https://svc.example");
  auto second = client.Get("/callback?error=late");
  ASSERT_TRUE(second);
  // The late caller still gets a normal answer, although its error no longer has any effect on the
  // result.
  EXPECT_EQ(second->status, 200);
  // This request named no origin, so there is none to grant.
  EXPECT_FALSE(second->has_header("Access-Control-Allow-Origin"));
  auto result = (*server)->wait(std::chrono::seconds(1));
  ASSERT_TRUE(result.has_value());
  EXPECT_TRUE(result->ok);
  // Still the first target: error=late did not replace it or turn ok to false.
  EXPECT_EQ(result->value, "/callback?token=good");
  (*server)->stop();
}

}  // namespace
}  // namespace vantory::test

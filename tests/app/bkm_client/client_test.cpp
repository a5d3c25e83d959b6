// BKMClient against the fake service: headers, CSRF tokens, the error kinds, limits, redirects.
#include <chrono>
#include <cstdlib>

#include <gtest/gtest.h>

#include "app/bkm_client/bkm_client.hpp"
#include "app/commands/auth.hpp"
#include "tests/app/bkm_client/service_fixture.hpp"

namespace vantory::test {
namespace {

using bkm::BKMClient;
namespace auth = app::commands::auth;

// The request log, the route overrides and the captured log lines used below come through `fake`
// and `logs` of the base fixture; this class only adds a way to start from a live session.
class ClientTest : public ServiceTest {
 protected:
  // Takes a shortcut past the sign-in flow: the session id is made in the fake directly and
  // planted in the client's cookie jar as though the service had set it. No request is sent for
  // this, so tests can count requests from zero.
  BKMClient signed_in_client() {
    auto client = BKMClient::create();
    // EXPECT and not ASSERT, because ASSERT_* contains a bare `return` and does not compile in a
    // function that returns a value.
    EXPECT_TRUE(client.has_value());
    std::string sid = fake->new_session();
    // Without a Domain attribute the cookie belongs to the fake's own host alone, and Secure ties
    // it to https. Path=/ lets it cover every API path.
    client->cookie_jar()->set_cookies({"connect.sid=" + sid + "; Path=/; Max-Age=3600; HttpOnly; Secure"},
                                      *bkm::parse_url(fake->base_url() + "/"));
    return *client;
  }
};

TEST_F(ClientTest, BuildsAddressesUnderTheApiRoot) {
  auto client = BKMClient::create();
  ASSERT_TRUE(client.has_value());
  EXPECT_EQ(client->api_root(), fake->base_url() + "/api/v2");
  // build_url takes a path that already contains /api/v2 and puts it after the base address, not
  // after api_root(), so the prefix must not appear twice. A query string passes through
  // unchanged.
  EXPECT_EQ(client->build_url("/api/v2/feedback"), fake->base_url() + "/api/v2/feedback");
  EXPECT_EQ(client->build_url("/api/v2/x?protocol=udp"), fake->base_url() + "/api/v2/x?protocol=udp");
}

TEST_F(ClientTest, EveryRequestCarriesVersionHeaderAndUserAgentAndPostsAFreshToken) {
  auto client = signed_in_client();
  ASSERT_TRUE(client.get("/api/v2/users/self").has_value());
  ASSERT_TRUE(client.post("/api/v2/feedback", {{"a", 1}}).has_value());
  auto second = client.post("/api/v2/feedback", {{"a", 2}});
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(second->status, 200);

  auto log = fake->requests();
  // One request for the GET, then two for each post, which first fetches a token: 1 + 2 * 2 = 5.
  ASSERT_EQ(log.size(), 5u);
  std::vector<std::string> order;
  for (auto& entry : log) {
    order.push_back(entry["method"].get<std::string>() + " " + entry["path"].get<std::string>());
    // Checked on all five entries, so the internal token fetches must carry these headers too, not
    // just the calls made by the test.
    EXPECT_EQ(entry["headers"]["x-vantory-vpn-api-version"], "1.2.0");
    EXPECT_EQ(entry["headers"]["user-agent"], "VantoryVPN/1.0.0");
  }
  EXPECT_EQ(order, (std::vector<std::string>{"GET /api/v2/users/self", "GET /api/v2/auth/csrf", "POST /api/v2/feedback",
                                             "GET /api/v2/auth/csrf", "POST /api/v2/feedback"}));
  // Entries 2 and 4 are the two POSTs. Reusing a token between them would make these values equal.
  EXPECT_NE(log[2]["headers"]["csrf-token"], log[4]["headers"]["csrf-token"]);
  EXPECT_EQ(log[2]["body"], R"({"a":1})");
  EXPECT_EQ(log[2]["headers"]["content-type"], "application/json");
}

TEST_F(ClientTest, RequestsInARowShareOneConnection) {
  auto client = signed_in_client();
  // Leaves only the three GETs in the log, so the indexes below start at the first of them.
  fake->clear_requests();
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(client.get("/api/v2/users/self").has_value());
  auto log = fake->requests();
  ASSERT_EQ(log.size(), 3u);
  // The client's source port identifies the TCP connection: a reconnect between requests would
  // normally show up as a different port.
  EXPECT_EQ(log[1]["client_port"], log[0]["client_port"]);
  EXPECT_EQ(log[2]["client_port"], log[0]["client_port"]);
}

TEST_F(ClientTest, CsrfFailuresStopThePost) {
  auto client = signed_in_client();
  // Each override in this test is used up by one token fetch (`times` is 1), so the next post
  // needs its own. Here the token is present but is a number, which counts as missing.
  fake->route({{"path", "/api/v2/auth/csrf"}, {"status", 200}, {"body", R"({"data":{"token":42}})"}, {"times", 1}});
  auto bad = client.post("/api/v2/feedback", json::object());
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().display_text(), "Request failed: CSRF response missing data.token field");
  fake->route({{"path", "/api/v2/auth/csrf"}, {"status", 200}, {"body", "<html>"}, {"times", 1}});
  bad = client.post("/api/v2/feedback", json::object());
  ASSERT_FALSE(bad.has_value());
  // Only the start is compared, since the rest is the detail of the parse failure.
  EXPECT_TRUE(bad.error().display_text().starts_with("Request failed: Failed to parse CSRF response: ")) << bad.error().display_text();
  // A 401 on the token fetch gives the user the same text as a 401 on an ordinary request.
  fake->route({{"path", "/api/v2/auth/csrf"}, {"status", 401}, {"times", 1}});
  bad = client.post("/api/v2/feedback", json::object());
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().display_text(), "You are not authenticated. Please login to continue.");
  // Covers all three attempts at once: not one of them got as far as sending the POST itself.
  EXPECT_TRUE(fake->requests_to("POST", "/api/v2/feedback").empty());
}

// Statuses 401 and 410 have fixed texts whatever the body. A 403 is decided by the `message` in
// its JSON: a known phrase inside it is enough, the subscription phrase wins when both occur, and
// a message that is not a string is shown as empty. Other failures show the status and the body.
TEST_F(ClientTest, ErrorTableThroughTheAccountRecord) {
  auto client = signed_in_client();
  // Longer than the 300 characters quoted in an error, so the expected text ends with 300 times
  // 'z' and "...".
  const std::string long_body(5000, 'z');
  struct Case {
    int status;
    std::string body;
    std::string expected;  // exact, or a prefix when it ends with "*"
  } cases[] = {
      {401, "", "You are not authenticated. Please login to continue."},
      {403, R"({"message":"Sorry. You are banned from using Vantory VPN."})", "You are banned from using Vantory VPN"},
      {403, R"({"message":"You need an active BKM subscription to use Vantory VPN"})", "You need an active BKM subscription to use Vantory VPN"},
      {403, R"({"message":"You need an active BKM subscription to use Vantory VPN. You are banned from using Vantory VPN"})", "You need an active BKM subscription to use Vantory VPN"},
      {403, R"({"message":"Forbidden here"})", "API request failed: 403 - Forbidden here"},
      {403, R"({"message":7})", "API request failed: 403 - "},
      {403, "<html>nope</html>", "Request failed: Failed to parse error response: *"},
      {410, "", "This version of Vantory VPN is no longer supported. Please upgrade to the latest version."},
      {500, "oops", "Failed to get user info: 500 Internal Server Error - oops"},
      {404, "", "Failed to get user info: 404 Not Found - "},
      {500, long_body, "Failed to get user info: 500 Internal Server Error - " + std::string(300, 'z') + "..."},
      {200, R"({"data":{}})", "Invalid response format: missing 'data.user' field"},
      {200, R"({"user":{}})", "Invalid response format: missing 'data.user' field"},
      {200, "not json", "Failed to parse user data: *"},
  };
  for (const auto& c : cases) {
    // One use per case: each override is consumed by the call right after it and cannot answer for
    // the next case.
    fake->route({{"path", "/api/v2/users/self"}, {"status", c.status}, {"body", c.body}, {"times", 1}});
    auto result = auth::get_user_self(client);
    ASSERT_FALSE(result.has_value()) << c.status << " " << c.body;
    // The "*" is only a marker, so it is cut off before comparing.
    if (c.expected.ends_with("*"))
      EXPECT_TRUE(result.error().starts_with(c.expected.substr(0, c.expected.size() - 1))) << result.error();
    else
      EXPECT_EQ(result.error(), c.expected);
  }
  // A `user` field that is present but null is a success with a null value; only an absent field
  // is the format error from the table.
  fake->route({{"path", "/api/v2/users/self"}, {"status", 200}, {"body", R"({"data":{"user":null}})"}, {"times", 1}});
  EXPECT_EQ(auth::get_user_self(client), json(nullptr));
}

TEST_F(ClientTest, DeprecationHeaderIsLoggedOncePerAnswerOnlyForExactlyTrue) {
  auto client = signed_in_client();
  fake->route({{"path", "/api/v2/users/self"}, {"headers", {{"X-API-Deprecated", "true"}}}, {"times", 1}});
  ASSERT_TRUE(auth::get_user_self(client).has_value());
  EXPECT_EQ(logs->count("API is deprecated - minor version mismatch detected"), 1u);
  // The comparison is case-sensitive: "True" adds no log line, which the count after the next
  // answer confirms.
  fake->route({{"path", "/api/v2/users/self"}, {"headers", {{"X-API-Deprecated", "True"}}}, {"times", 1}});
  ASSERT_TRUE(auth::get_user_self(client).has_value());
  fake->route({{"path", "/api/v2/users/self"}, {"status", 500}, {"headers", {{"X-API-Deprecated", "true"}}}, {"times", 1}});
  EXPECT_FALSE(auth::get_user_self(client).has_value());
  // One line from the first answer, none from "True" and one from the 500, so a failed answer can
  // still log the warning.
  EXPECT_EQ(logs->count("API is deprecated"), 2u);
  // A 401 is turned into its error without the warning, so the count stays at 2 even though the
  // header is exactly "true".
  fake->route({{"path", "/api/v2/users/self"}, {"status", 401}, {"headers", {{"X-API-Deprecated", "true"}}}, {"times", 1}});
  EXPECT_FALSE(auth::get_user_self(client).has_value());
  EXPECT_EQ(logs->count("API is deprecated"), 2u);
}

TEST_F(ClientTest, RefusedConnectionIsARequestFailure) {
  // A port nobody listens on: bind one, learn it, close it.
  auto base = fake->base_url();
  // The address has to be copied before this, as it is read from the object destroyed here.
  fake.reset();
  ::setenv("VANTORY_TEST_BKM_BASE_URL", base.c_str(), 1);
  // Created only after the variable is set, so that the client gets the address of the closed
  // port.
  auto client = BKMClient::create();
  ASSERT_TRUE(client.has_value());
  auto result = auth::get_user_self(*client);
  ASSERT_FALSE(result.has_value());
  EXPECT_TRUE(result.error().starts_with("Request failed: Failed to send request: ")) << result.error();
  // Leaves `fake` non-null again for the end of the test.
  fake = std::make_unique<FakeService>();
}

TEST_F(ClientTest, HangingServiceIsCutOffByTheOverallLimit) {
  auto client = signed_in_client();
  // No `times` here, so a repeated request would hang as well. The 30 s delay is far above the
  // limit, which makes a client that simply waits easy to tell from one that gives up.
  fake->route({{"path", "/api/v2/users/self"}, {"hang_ms", 30000}, {"status", 200}, {"body", "{}"}});
  auto started = std::chrono::steady_clock::now();
  auto result = auth::get_user_self(client);
  auto took = std::chrono::steady_clock::now() - started;
  ASSERT_FALSE(result.has_value());
  EXPECT_TRUE(result.error().starts_with("Request failed: Failed to send request: ")) << result.error();
  // The two bounds work together: under 15 s shows that the client did not wait for the answer,
  // and at least 7 s that the limit ended the call and not some immediate failure.
  EXPECT_LT(took, std::chrono::seconds(15));
  EXPECT_GE(took, std::chrono::seconds(7));  // the test build's limit is 8 s
}

TEST_F(ClientTest, RedirectsKeepSessionMaterialAtHomeAndRefusePlainHttp) {
  auto client = signed_in_client();
  // Same origin: followed with the cookies.
  fake->route({{"path", "/api/v2/old"}, {"status", 302}, {"headers", {{"Location", "/api/v2/users/self"}}}, {"times", 1}});
  auto same = client.get("/api/v2/old");
  ASSERT_TRUE(same.has_value());
  EXPECT_EQ(same->status, 200);
  // Another origin (localhost is another host than 127.0.0.1): followed, but without cookies or token.
  fake->clear_requests();
  const std::string elsewhere = "https://localhost:" + std::to_string(fake->port()) + "/api/v2/feedback";
  // A 307 keeps the method and the body, so the second hop is a POST again. The override serves
  // one answer only; the redirected request reaches the same fake under its other host name and
  // gets the normal handling.
  fake->route({{"method", "POST"}, {"path", "/api/v2/feedback"}, {"status", 307}, {"headers", {{"Location", elsewhere}}}, {"times", 1}});
  auto moved = client.post("/api/v2/feedback", json::object());
  ASSERT_FALSE(moved.has_value());  // the other origin did not get the session
  EXPECT_EQ(moved.error().display_text(), "You are not authenticated. Please login to continue.");
  auto hops = fake->requests();
  // The token fetch, the POST to the home origin, and the POST repeated at the other origin, in
  // that order.
  ASSERT_EQ(hops.size(), 3u);
  EXPECT_TRUE(hops[1]["headers"].contains("cookie"));
  EXPECT_TRUE(hops[1]["headers"].contains("csrf-token"));
  // Proves that the redirect was followed, so the missing headers below are due to stripping and
  // not to a request that was never sent.
  EXPECT_EQ(hops[2]["headers"]["host"], "localhost:" + std::to_string(fake->port()));
  EXPECT_FALSE(hops[2]["headers"].contains("cookie"));
  EXPECT_FALSE(hops[2]["headers"].contains("csrf-token"));
  // The other origin's refusal says nothing about the session, which stays.
  EXPECT_TRUE(auth::get_user_self(client).has_value());
  // Plain http: refused before any request goes there.
  fake->route({{"path", "/api/v2/old"}, {"status", 302}, {"headers", {{"Location", "http://127.0.0.1:1/x?secret=1"}}}, {"times", 1}});
  auto plain = client.get("/api/v2/old");
  ASSERT_FALSE(plain.has_value());
  // The text must name the reason; a failed attempt to connect to that port would read
  // differently.
  EXPECT_NE(plain.error().display_text().find("plain http"), std::string::npos) << plain.error().display_text();
}

TEST_F(ClientTest, OversizedBodyIsARequestFailure) {
  auto client = signed_in_client();
  // One "a" repeated 9 << 20 = 9,437,184 times, which is 9 MiB. It has to stay above the client's
  // body limit, so raising that limit means raising this too.
  fake->route({{"path", "/api/v2/users/self"}, {"status", 200}, {"body", "a"}, {"body_repeat", 9u << 20}, {"times", 1}});
  auto result = client.get("/api/v2/users/self");
  ASSERT_FALSE(result.has_value());
  EXPECT_NE(result.error().display_text().find("larger than"), std::string::npos) << result.error().display_text();
}

}  // namespace
}  // namespace vantory::test

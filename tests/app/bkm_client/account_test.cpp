// Restarts, sign-out and the account record; the key store across processes and users.
#include <cstdlib>
#include <fstream>
#include <thread>

#include <sys/wait.h>

#include <gtest/gtest.h>

#include "app/bkm_client/bkm_client.hpp"
#include "app/commands/auth.hpp"
#include "tests/app/bkm_client/service_fixture.hpp"

namespace vantory::test {
namespace {

using bkm::BKMClient;
namespace auth = app::commands::auth;

class AccountTest : public ServiceTest {
 protected:
  // A key-store line for a cookie of the fake service's host.
  std::string line(const std::string& name, const std::string& value, const std::string& expires) {
    return json{{"raw_cookie", name + "=" + value + "; Path=/"},
                {"path", json::array({"/", true})},
                {"domain", {{"HostOnly", "127.0.0.1"}}},
                {"expires", {{"AtUtc", expires}}}}
               .dump() +
           "\n";
  }
};

TEST_F(AccountTest, PersistentSessionSurvivesARestart) {
  store_cookies(line("connect.sid", fake->new_session(), "2099-01-01T00:00:00Z"));
  auto client = BKMClient::create();
  EXPECT_TRUE(logs->contains("Loaded existing cookies from OS keychain"));
  auto user = auth::get_user_self(*client);
  ASSERT_TRUE(user.has_value()) << user.error();
  EXPECT_EQ((*user)["username"], "fake-user");
  EXPECT_EQ(auth::get_bkm_base_url(*client), fake->base_url());
}

TEST_F(AccountTest, OneCorruptLineEmptiesTheJarAndKeepsTheEntry) {
  const std::string text = line("connect.sid", fake->new_session(), "2099-01-01T00:00:00Z") + "{not json\n";
  store_cookies(text);
  auto client = BKMClient::create();
  EXPECT_TRUE(logs->contains("Failed to parse cookies from keychain: "));
  EXPECT_EQ(auth::get_user_self(*client).error(), "You are not authenticated. Please login to continue.");
  EXPECT_EQ(stored_cookies(), text);
}

TEST_F(AccountTest, ExpiredCookieIsDroppedAtStart) {
  store_cookies(line("connect.sid", fake->new_session(), "2001-01-01T00:00:00Z") +
                line("pref", "1", "2099-01-01T00:00:00Z"));
  auto client = BKMClient::create();
  auto locked = client->cookie_jar()->lock();
  ASSERT_EQ(locked->all().size(), 1u);
  EXPECT_EQ(locked->all()[0].name, "pref");
}

TEST_F(AccountTest, NoEntryMeansSignedOut) {
  auto client = BKMClient::create();
  EXPECT_TRUE(logs->contains("No existing cookies found in keychain, creating new store"));
  EXPECT_EQ(auth::auth_get_self(*client).error(), "You are not authenticated. Please login to continue.");
  EXPECT_TRUE(logs->contains("Cookies that will be sent to " + fake->base_url() + "/api/v2: 0 cookies"));
}

TEST_F(AccountTest, SignOutClearsJarAndEntryWithoutFollowingTheRedirect) {
  const std::string sid = fake->new_session();
  store_cookies(line("connect.sid", sid, "2099-01-01T00:00:00Z"));
  auto client = BKMClient::create();
  fake->clear_requests();
  auto result = auth::auth_logout(*client);
  ASSERT_TRUE(result.has_value()) << result.error();
  auto log = fake->requests();
  ASSERT_EQ(log.size(), 1u);  // the 302 to "/" was not followed
  EXPECT_EQ(log[0]["method"], "POST");
  EXPECT_EQ(log[0]["path"], "/logout");
  EXPECT_EQ(log[0]["headers"]["cookie"], "connect.sid=" + sid);
  EXPECT_EQ(log[0]["headers"]["x-vantory-vpn-api-version"], "1.2.0");
  EXPECT_FALSE(log[0]["headers"].contains("user-agent"));
  EXPECT_FALSE(stored_cookies().has_value());
  EXPECT_TRUE(client->cookie_jar()->lock()->all().empty());
  for (const char* expected : {"Status code: 302 (302 Found)", "Is success (2xx): false", "Is redirection (3xx): true",
                               "Redirect location header: \"/\"", "Logout successful (status: 302 Found)",
                               "Cookies cleared from store (1 -> 0)", "Cookies deleted from keychain",
                               "Logout completed successfully"})
    EXPECT_TRUE(logs->contains(expected)) << expected << "\n" << logs->all();
  EXPECT_FALSE(logs->contains("URL changed"));
  for (const auto& l : logs->lines()) EXPECT_EQ(l.find(sid), std::string::npos) << l;
  // Signing out again, with nothing left, still asks the service and succeeds.
  ASSERT_TRUE(auth::auth_logout(*client).has_value());
  EXPECT_TRUE(logs->contains("Cookies cleared from store (0 -> 0)"));
}

TEST_F(AccountTest, FailedSignOutKeepsTheSession) {
  const std::string text = line("connect.sid", fake->new_session(), "2099-01-01T00:00:00Z");
  store_cookies(text);
  auto client = BKMClient::create();
  fake->route({{"method", "POST"}, {"path", "/logout"}, {"status", 500}, {"body", "oops"}, {"content_type", "text/plain"}});
  auto result = auth::auth_logout(*client);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), "Logout failed: 500 Internal Server Error - oops");
  EXPECT_TRUE(logs->contains("Logout failed (status: 500 Internal Server Error)"));
  EXPECT_EQ(stored_cookies(), text);
  EXPECT_TRUE(auth::get_user_self(*client).has_value());
}

TEST_F(AccountTest, UnreachableSignOutChangesNothing) {
  const std::string text = line("connect.sid", "x", "2099-01-01T00:00:00Z");
  store_cookies(text);
  auto base = fake->base_url();
  fake.reset();
  auto client = BKMClient::create();
  auto result = auth::auth_logout(*client);
  ASSERT_FALSE(result.has_value());
  EXPECT_TRUE(result.error().starts_with("Failed to send logout request: ")) << result.error();
  EXPECT_EQ(stored_cookies(), text);
  fake = std::make_unique<FakeService>();
}

// A session the service no longer accepts is forgotten as a sign-out forgets it, without asking
// the service to end it: the jar empties, the key-store entry goes, and the next start is signed
// out instead of offering the dead session again.
TEST_F(AccountTest, SessionTheServiceRefusesIsForgottenInMemoryAndInTheKeyStore) {
  store_cookies(line("connect.sid", fake->new_session(), "2099-01-01T00:00:00Z"));
  auto client = BKMClient::create();
  ASSERT_TRUE(auth::get_user_self(*client).has_value());
  fake->call("POST", "/__fake/expire");
  fake->clear_requests();
  EXPECT_EQ(auth::get_user_self(*client).error(), "You are not authenticated. Please login to continue.");
  EXPECT_TRUE(client->cookie_jar()->lock()->all().empty());
  EXPECT_FALSE(stored_cookies().has_value());
  EXPECT_TRUE(logs->contains("The service no longer accepts the session: cookies cleared from store (1 -> 0)")) << logs->all();
  // Later calls carry nothing, and nothing asked the service to sign out.
  EXPECT_EQ(auth::get_user_self(*client).error(), "You are not authenticated. Please login to continue.");
  auto log = fake->requests();
  ASSERT_EQ(log.size(), 2u);
  for (const auto& request : log) EXPECT_EQ(request["path"], "/api/v2/users/self");
  EXPECT_TRUE(log[0]["headers"].contains("cookie"));
  EXPECT_FALSE(log[1]["headers"].contains("cookie"));
  auto restarted = BKMClient::create();
  EXPECT_TRUE(logs->contains("No existing cookies found in keychain, creating new store"));
}

// The answer refusing the old session comes after a sign-in replaced it: the new one stays.
TEST_F(AccountTest, RefusalOfAReplacedSessionLeavesTheNewOne) {
  store_cookies(line("connect.sid", fake->new_session(), "2099-01-01T00:00:00Z"));
  auto client = BKMClient::create();
  // The refusal waits for a request to this path, which the test sends once the sign-in is done.
  const std::string signal = "/api/v2/auth/csrf";
  fake->route({{"path", "/api/v2/users/self"}, {"status", 401}, {"await_path", signal}, {"times", 1}});
  std::expected<nlohmann::ordered_json, std::string> refused;
  std::thread asking([&] { refused = auth::get_user_self(*client); });
  for (int i = 0; i < 3000 && fake->requests_to("GET", "/api/v2/users/self").empty(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  const std::string fresh = fake->new_session();
  client->cookie_jar()->set_cookies({"connect.sid=" + fresh + "; Path=/; Max-Age=3600; HttpOnly; Secure"},
                                    *bkm::parse_url(fake->base_url() + "/"));
  ASSERT_TRUE(client->save_cookies().has_value());
  const auto saved = stored_cookies();
  fake->call("GET", signal);  // lets the refusal go out
  asking.join();
  EXPECT_EQ(refused.error(), "You are not authenticated. Please login to continue.");
  EXPECT_EQ(stored_cookies(), saved);
  EXPECT_TRUE(auth::get_user_self(*client).has_value());
}

// The real default: the user keyring of the uid, which outlives every process of that user,
// so a second start of the application (a new process) finds the session.
TEST(KeyStore, UserKeyringEntryOutlivesTheProcessThatWroteIt) {
  // A uid of this test alone, so nothing else shares its user keyring.
  const std::string uid = "64917";
  auto run = [&](const std::string& args) {
    std::string command =
        "env -u VANTORY_TEST_KEYRING " + as_user_through_sandbox(uid, VANTORY_SERVICE_PROBE) + " " + args + " 2>&1";
    FILE* pipe = ::popen(command.c_str(), "r");
    std::string out;
    char buf[256];
    while (pipe != nullptr && std::fgets(buf, sizeof buf, pipe) != nullptr) out += buf;
    int status = pipe != nullptr ? ::pclose(pipe) : -1;
    return std::make_pair(WIFEXITED(status) ? WEXITSTATUS(status) : -1, out);
  };
  (void)run("keystore delete");
  ASSERT_EQ(run("keystore write 'line-one'").first, 0);
  auto read = run("keystore read");
  EXPECT_EQ(read, std::make_pair(0, std::string("line-one")));
  ASSERT_EQ(run("keystore write ''").first, 0);  // the empty text is a real value
  EXPECT_EQ(run("keystore read"), std::make_pair(0, std::string("")));
  ASSERT_EQ(run("keystore delete").first, 0);
  EXPECT_EQ(run("keystore read"), std::make_pair(1, std::string("MISSING\n")));
  EXPECT_EQ(run("keystore delete"), std::make_pair(1, std::string("MISSING\n")));
}

}  // namespace
}  // namespace vantory::test

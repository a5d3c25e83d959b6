// Usage events and the installation identifier.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <thread>

#include <sys/stat.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include "app/bkm_client/bkm_client.hpp"
#include "app/commands/analytics.hpp"
#include "tests/app/bkm_client/service_fixture.hpp"

namespace vantory::test {
namespace {

using bkm::BKMClient;
namespace analytics = app::commands::analytics;

class UsageTest : public ServiceTest {
 protected:
  void SetUp() override {
    ServiceTest::SetUp();
    client = std::make_unique<BKMClient>(*BKMClient::create());
    client->cookie_jar()->set_cookies({"connect.sid=" + fake->new_session() + "; Path=/; Max-Age=3600"},
                                      *bkm::parse_url(fake->base_url() + "/"));
    fake->clear_requests();
  }
  std::vector<json> sent() {
    std::vector<json> out;
    for (auto& entry : fake->requests_to("POST", "/api/v2/client-insights"))
      out.push_back(json::parse(entry["body"].get<std::string>()));
    return out;
  }
  std::filesystem::path data_dir() { return temp->path() / "data" / "com.vantory.vpn"; }
  std::unique_ptr<BKMClient> client;
};

bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

bkm::UsageContext with_helper(std::expected<std::string, std::string> version) {
  bkm::UsageContext context;
  context.install_id = bkm::InstallId{"id-1"};
  context.helper_version = [version] { return version; };
  return context;
}

TEST_F(UsageTest, SystemPropertiesOverwriteTheCallersOnes) {
  json properties{{"install_id", "forged"}, {"arch", "sparc"}, {"vantory_version", "9"}, {"server", "eu-1"},
                  {"ok", true}, {"count", 3}, {"nested", {{"a", 1}}}};
  ASSERT_TRUE(analytics::send_analytic_event(*client, with_helper("0.10.0"), "vpn-connected", properties).has_value());
  auto events = sent();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].begin().key(), "event");
  EXPECT_EQ(events[0]["event"], "vpn-connected");
  const auto& p = events[0]["properties"];
  EXPECT_EQ(p["install_id"], "id-1");
  EXPECT_EQ(p["arch"], "x86_64");
  EXPECT_EQ(p["vantory_version"], "1.0.0");
  EXPECT_EQ(p["vantory_helper_version"], "0.10.0");
  EXPECT_EQ(p["server"], "eu-1");
  EXPECT_EQ(p["ok"], true);
  EXPECT_EQ(p["count"], 3);
  EXPECT_EQ(p["nested"]["a"], 1);
  EXPECT_TRUE(p["os_name"].is_string() && !p["os_name"].get<std::string>().empty());
  EXPECT_TRUE(p["os_version"].is_string());
  EXPECT_TRUE(logs->contains("Analytic event 'vpn-connected' sent successfully"));
}

TEST_F(UsageTest, StoppedHelperMeansUnknownVersion) {
  ASSERT_TRUE(analytics::send_analytic_event(*client, with_helper(std::unexpected(std::string("no helper"))), "e", json::object()).has_value());
  ASSERT_EQ(sent().size(), 1u);
  EXPECT_EQ(sent()[0]["properties"]["vantory_helper_version"], "unknown");
}

TEST_F(UsageTest, FailuresAreOnlyLogged) {
  fake->route({{"method", "POST"}, {"path", "/api/v2/client-insights"}, {"status", 500}, {"times", 1}});
  EXPECT_TRUE(analytics::send_analytic_event(*client, with_helper("0.10.0"), "e", json::object()).has_value());
  EXPECT_TRUE(logs->contains("Analytic event returned non-success status: 500 Internal Server Error"));
  fake->route({{"method", "POST"}, {"path", "/api/v2/client-insights"}, {"status", 401}, {"times", 1}});
  EXPECT_TRUE(analytics::send_analytic_event(*client, with_helper("0.10.0"), "e", json::object()).has_value());
  EXPECT_TRUE(logs->contains("Failed to send analytic event: You are not authenticated. Please login to continue."));
  // Without a managed identifier the event gets an ephemeral one.
  bkm::UsageContext none;
  none.helper_version = [] { return std::expected<std::string, std::string>("0.10.0"); };
  EXPECT_TRUE(analytics::send_analytic_event(*client, none, "e", json::object()).has_value());
  EXPECT_TRUE(logs->contains("InstallId not found in app state, using ephemeral id for this event"));
}

TEST_F(UsageTest, SlowServiceDoesNotHoldTheCallerUp) {
  fake->route({{"method", "POST"}, {"path", "/api/v2/client-insights"}, {"delay_ms", 6000}});
  auto started = std::chrono::steady_clock::now();
  EXPECT_TRUE(analytics::send_analytic_event(*client, with_helper("0.10.0"), "e", json::object()).has_value());
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(4500));  // limit is 3 s here
  // The event goes on by itself: it must end before the test's world is taken down.
  ASSERT_TRUE(eventually([&] { return logs->contains("Analytic event 'e' sent successfully") || logs->contains("Failed to send analytic event"); },
                         std::chrono::seconds(20)));
}

// The caller stops waiting after its limit (3 s here), but the event goes on by itself and
// reaches the service; only its own limit (9 s here) would end it.
TEST_F(UsageTest, SlowEventFinishesAfterTheCallerHasGoneOn) {
  fake->route({{"method", "POST"}, {"path", "/api/v2/client-insights"}, {"delay_ms", 4500}, {"times", 1}});
  EXPECT_TRUE(analytics::send_analytic_event(*client, with_helper("0.10.0"), "slow-event", json::object()).has_value());
  EXPECT_FALSE(logs->contains("Analytic event 'slow-event' sent successfully"));  // still under way
  ASSERT_TRUE(eventually([&] { return logs->contains("Analytic event 'slow-event' sent successfully"); },
                         std::chrono::seconds(15)));
  EXPECT_FALSE(logs->contains("Failed to send analytic event"));
  ASSERT_EQ(sent().size(), 1u);
  EXPECT_EQ(sent()[0]["event"], "slow-event");
}

// A service that never answers still ends the detached event, with a warning.
TEST_F(UsageTest, AHangingServiceStillEndsTheEvent) {
  fake->route({{"method", "POST"}, {"path", "/api/v2/client-insights"}, {"hang_ms", 15000}, {"times", 1}});
  EXPECT_TRUE(analytics::send_analytic_event(*client, with_helper("0.10.0"), "hung-event", json::object()).has_value());
  ASSERT_TRUE(eventually([&] { return logs->contains("Failed to send analytic event: "); }, std::chrono::seconds(20)));
  EXPECT_FALSE(logs->contains("Analytic event 'hung-event' sent successfully"));
}

TEST_F(UsageTest, InstallIdIsKeptAcrossStarts) {
  const std::string first = bkm::load_or_create_install_id();
  EXPECT_TRUE(std::regex_match(first, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")));
  EXPECT_TRUE(logs->contains("Generated and persisted new install id"));
  std::ifstream in(data_dir() / "install.json");
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()),
            R"({"install_id":")" + first + R"("})");
  struct stat info {};
  ASSERT_EQ(::stat((data_dir() / "install.json").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 077, 0u);
  // No temporary file is left behind.
  std::size_t files = 0;
  for (auto& entry : std::filesystem::directory_iterator(data_dir())) files += entry.is_regular_file() ? 1 : 0;
  EXPECT_EQ(files, 1u);
  EXPECT_EQ(bkm::load_or_create_install_id(), first);
  EXPECT_TRUE(logs->contains("Loaded persisted install id"));
}

TEST_F(UsageTest, UnusableInstallFileIsReplaced) {
  std::filesystem::create_directories(data_dir());
  for (const char* text : {R"({"install_id":""})", R"({"install_id":null})", R"({"install_id":42})", "{broken", "[]"}) {
    SCOPED_TRACE(text);
    { std::ofstream(data_dir() / "install.json") << text; }
    auto id = bkm::load_or_create_install_id();
    EXPECT_EQ(id.size(), 36u);
    std::ifstream in(data_dir() / "install.json");
    EXPECT_EQ(json::parse(in)["install_id"], id);
  }
  EXPECT_EQ(logs->count("Existing install.json was unreadable, regenerating"), 5u);
  { std::ofstream(data_dir() / "install.json") << R"({"install_id":"abc"})"; }
  EXPECT_EQ(bkm::load_or_create_install_id(), "abc");
}

// A data directory the user cannot write: a fresh identifier every start, never stored.
TEST_F(UsageTest, ReadOnlyDataDirectoryGivesAnUnstoredIdentifier) {
  const auto data = temp->path() / "readonly";
  std::filesystem::create_directories(data);
  ::chmod(temp->path().c_str(), 0755);
  ::chmod(data.c_str(), 0555);
  auto run = [&] {
    std::string command = "XDG_DATA_HOME=" + shell_quoted(data.string()) + " " +
                          as_user_through_sandbox("64918", VANTORY_SERVICE_PROBE) + " install-id 2>&1";
    FILE* pipe = ::popen(command.c_str(), "r");
    std::string out;
    char buf[512];
    while (pipe != nullptr && std::fgets(buf, sizeof buf, pipe) != nullptr) out += buf;
    if (pipe != nullptr) ::pclose(pipe);
    return out;
  };
  const std::string first = run(), second = run();
  EXPECT_NE(first.find("Failed to create app data dir for install id, using ephemeral id: "), std::string::npos) << first;
  auto last_line = [](const std::string& out) {
    auto trimmed = out.substr(0, out.size() - 1);
    return trimmed.substr(trimmed.rfind('\n') + 1);
  };
  EXPECT_EQ(last_line(first).size(), 36u) << first;
  EXPECT_NE(last_line(first), last_line(second));
  EXPECT_TRUE(std::filesystem::is_empty(data));
}

}  // namespace
}  // namespace vantory::test

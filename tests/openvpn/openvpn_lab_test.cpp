// The real helper runs the real OpenVPN against the lab's OpenVPN server. ctest starts each
// test as `openvpn-lab run -- openvpn_lab_tests --gtest_filter=...`; the test program then
// puts itself into the helper sandbox inside the lab's client namespace.
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "tests/openvpn/support/helper_session.hpp"

namespace vantory::test {
namespace {

using namespace std::chrono_literals;
using protocol::ConnectionState;

const std::string kOpenVpn = "/usr/sbin/openvpn";

std::string lab_fact(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) throw std::runtime_error(std::string("not inside an OpenVPN lab: ") + name + " is unset");
  return value;
}

std::string read_text(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// A variant of the lab's profile: `from` replaced by `to`, extra lines added before the keys.
std::string profile_variant(const std::string& name, const std::string& from, const std::string& to,
                            const std::string& extra) {
  std::string text = read_text(lab_fact("VANTORY_LAB_PROFILE"));
  if (!from.empty()) {
    auto at = text.find(from);
    if (at == std::string::npos) throw std::runtime_error("profile has no " + from);
    text.replace(at, from.size(), to);
  }
  text.insert(text.find("<ca>"), extra);
  return write_file(lab_fact("VANTORY_LAB_DIR") + "/client/" + name, text, 0, 0644);
}

bool device_exists(const std::string& name) {
  return run({"/usr/sbin/ip", "link", "show", name}, root()).exit_code == 0;
}

class Lab : public ::testing::Test {
 protected:
  Daemon daemon_;
  std::string profile_ = lab_fact("VANTORY_LAB_PROFILE");
  void SetUp() override { ASSERT_TRUE(daemon_.wait_ready()) << daemon_.stderr_text(); }
  void TearDown() override { (void)ask(protocol::cmd::Disconnect{}); }
};

TEST_F(Lab, HappyPath) {
  ASSERT_EQ(ask(force_reconnect(kOpenVpn, profile_)), protocol::HelperResponse{protocol::resp::Success{}});
  ASSERT_TRUE(wait_for_state(ConnectionState::Connected, 30s)) << daemon_.stderr_text();

  auto since = logs_since(0);
  ASSERT_GE(since.size(), 3u);
  EXPECT_EQ(since[0].message, "Starting OpenVPN with config: " + profile_);
  EXPECT_EQ(since[0].level, "INFO");
  for (std::size_t i = 1; i < since.size(); ++i) EXPECT_LT(since[i - 1].id, since[i].id) << i;
  auto init = std::find_if(since.begin(), since.end(), [](const protocol::LogEntry& e) {
    return e.message.ends_with("Initialization Sequence Completed");
  });
  ASSERT_NE(init, since.end());
  EXPECT_EQ(init->level, "SUCCESS");
  // GetLogs, newest first, agrees (later lines may have come meanwhile).
  auto newest = logs_newest_first(1000);
  std::reverse(newest.begin(), newest.end());
  ASSERT_GE(newest.size(), since.size());
  EXPECT_TRUE(std::equal(since.begin(), since.end(), newest.begin()));

  auto reply = ask(protocol::cmd::ValidateConnection{});
  auto* v = std::get_if<protocol::resp::ValidationResult>(&reply);
  ASSERT_NE(v, nullptr);
  EXPECT_TRUE(v->result.is_connected);
  EXPECT_TRUE(v->result.has_vpn_interface);
  EXPECT_TRUE(v->result.has_vpn_routes);
  EXPECT_EQ(v->result.vpn_ip, std::optional<std::string>("10.8.0.2"));
  EXPECT_EQ(v->result.default_route_interface, std::optional<std::string>("lab-c"));
  EXPECT_NE(std::find(v->result.details.begin(), v->result.details.end(), "Found VPN interface: tun0"),
            v->result.details.end());
  EXPECT_TRUE(device_exists("tun0"));

  EXPECT_EQ(error_text(ask(connect(kOpenVpn, profile_))), "VPN already connected");
  EXPECT_EQ(state_now(), ConnectionState::Connected);

  EXPECT_EQ(ask(protocol::cmd::Disconnect{}), protocol::HelperResponse{protocol::resp::Success{}});
  EXPECT_TRUE(wait_until([] { return !device_exists("tun0"); }, 10s));
  EXPECT_EQ(state_now(), ConnectionState::Disconnected);
  EXPECT_TRUE(wait_until([] { return any_log_contains("OpenVPN process stopped by the helper"); }, 10s));
  EXPECT_FALSE(any_log_contains("ended unexpectedly"));
  EXPECT_TRUE(wait_until([&] { return children_named(daemon_.pid(), "openvpn").empty(); }, 10s));
}

TEST_F(Lab, TwentyForceReconnectsLeaveOneOpenVpn) {
  for (int i = 0; i < 20; ++i)
    ASSERT_EQ(ask(force_reconnect(kOpenVpn, profile_)), protocol::HelperResponse{protocol::resp::Success{}}) << i;
  ASSERT_TRUE(wait_for_state(ConnectionState::Connected, 30s)) << daemon_.stderr_text();
  EXPECT_TRUE(wait_until([&] { return children_named(daemon_.pid(), "openvpn").size() == 1; }, 10s));
  auto children = children_named(daemon_.pid(), "openvpn");
  ASSERT_EQ(children.size(), 1u);
  EXPECT_NE(children[0].state, 'Z');
  std::this_thread::sleep_for(2s);
  EXPECT_EQ(state_now(), ConnectionState::Connected);
  EXPECT_EQ(logs_since(0).front().message, "Starting OpenVPN with config: " + profile_);
}

TEST_F(Lab, NoServerListeningEndsInError) {
  // Nobody listens on that port; a short handshake window makes the TLS failure quick.
  auto profile = profile_variant("nobody.ovpn", " 1194\n", " 1199\n", "hand-window 3\n");
  ASSERT_EQ(ask(force_reconnect(kOpenVpn, profile)), protocol::HelperResponse{protocol::resp::Success{}});
  EXPECT_TRUE(wait_for_state(ConnectionState::Error, 30s));
  EXPECT_TRUE(any_log_contains("TLS"));
}

// An option the helper allows, spelt in a way OpenVPN refuses (an option the helper does not
// know never reaches OpenVPN): OpenVPN's own error ends the connection.
TEST_F(Lab, OptionOpenVpnRefusesEndsInError) {
  auto profile = profile_variant("refused.ovpn", "", "", "nobind 1\n");
  ASSERT_EQ(ask(force_reconnect(kOpenVpn, profile)), protocol::HelperResponse{protocol::resp::Success{}});
  EXPECT_TRUE(wait_until([] { return any_log_contains("OpenVPN process exited with code: 1 (non-zero indicates error)"); },
                         20s));
  EXPECT_EQ(state_now(), ConnectionState::Error);
  auto newest = logs_newest_first(1);
  ASSERT_EQ(newest.size(), 1u);
  EXPECT_EQ(newest[0].level, "ERROR");
  EXPECT_TRUE(wait_until([&] { return children_named(daemon_.pid(), "openvpn").empty(); }, 10s));
}

}  // namespace
}  // namespace vantory::test

int main(int argc, char** argv) {
  // Run the helper inside the lab's client namespace.
  if (const char* netns = std::getenv("VANTORY_LAB_CLIENT_NETNS")) ::setenv("VANTORY_SANDBOX_NETNS", netns, 0);
  return vantory::test::sandbox_main(argc, argv);
}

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
#include <tuple>
#include <utility>
#include <vector>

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

// The lab's client certificate and key as PKCS#12 data (base64), made with openssl, protected by
// pass, or by the empty pass phrase.
std::string client_pkcs12(const std::string& pass) {
  const std::string pki = lab_fact("VANTORY_LAB_DIR") + "/pki";
  const std::string out = pki + "/client-" + std::to_string(pass.size()) + ".p12";
  auto made = run({"/usr/bin/openssl", "pkcs12", "-export", "-in", pki + "/client.crt", "-inkey", pki + "/client.key",
                   "-passout", "pass:" + pass, "-out", out},
                  root());
  if (made.exit_code != 0) throw std::runtime_error("openssl pkcs12: " + made.err);
  auto encoded = run({"/usr/bin/openssl", "base64", "-in", out}, root());
  if (encoded.exit_code != 0) throw std::runtime_error("openssl base64: " + encoded.err);
  return encoded.out;
}

// The lab's profile with its certificate and key in one inline <pkcs12> block.
std::string pkcs12_profile(const std::string& name, const std::string& pass) {
  std::string text = read_text(lab_fact("VANTORY_LAB_PROFILE"));
  for (const std::string tag : {"cert", "key"}) {
    const auto open = text.find("<" + tag + ">");
    const auto close = text.find("</" + tag + ">\n");
    if (open == std::string::npos || close == std::string::npos) throw std::runtime_error("profile has no <" + tag + ">");
    text.erase(open, close + tag.size() + 4 - open);
  }
  text += "<pkcs12>\n" + client_pkcs12(pass) + "</pkcs12>\n";
  return write_file(lab_fact("VANTORY_LAB_DIR") + "/client/" + name, text, 0, 0644);
}

// A pass-phrase-protected PKCS#12 would make root OpenVPN ask every password agent on the machine
// and wait: refused before OpenVPN starts. The same data without a pass phrase connects.
TEST_F(Lab, EncryptedPkcs12IsRefusedAndAPlainOneConnects) {
  const std::string encrypted = pkcs12_profile("encrypted-p12.ovpn", "secret");
  auto error = error_text(ask(force_reconnect(kOpenVpn, encrypted)));
  EXPECT_TRUE(error.starts_with("The configuration " + encrypted + " was refused: line ")) << error;
  EXPECT_TRUE(error.ends_with(" uses \"pkcs12\", which makes OpenVPN ask for input on a terminal (the PKCS#12 data is "
                              "protected by a pass phrase).")) << error;
  EXPECT_TRUE(children_named(daemon_.pid(), "openvpn").empty());
  EXPECT_EQ(state_now(), ConnectionState::Error);

  const std::string plain = pkcs12_profile("plain-p12.ovpn", "");
  ASSERT_EQ(ask(force_reconnect(kOpenVpn, plain)), protocol::HelperResponse{protocol::resp::Success{}});
  EXPECT_TRUE(wait_for_state(ConnectionState::Connected, 30s)) << daemon_.stderr_text();
}

// No profile makes root OpenVPN hold a local port below 1024, whichever way it says so; nothing
// is started for any of them.
TEST_F(Lab, PrivilegedLocalPortsAreRefusedInEverySpelling) {
  const std::string below = "which makes OpenVPN bind a local port below 1024";
  const std::string hint = " (with \"nobind\" it sets the remote port only).";
  // A client that does not pull binds its local port unless told not to.
  const std::vector<std::pair<std::string, std::string>> no_pull_no_nobind = {{"client\n", "tls-client\n"},
                                                                              {"nobind\n", ""}};
  struct {
    const char* name;
    std::vector<std::pair<std::string, std::string>> edits;
    std::string extra;
    std::string refusal;  // the end of the sentence
  } cases[] = {
      {"lport 53", {}, "lport 53\n", "uses \"lport\", " + below + "."},
      {"--lport after setenv opt", {}, "setenv opt --lport 53\n", "uses \"lport\", " + below + "."},
      {"port without nobind", no_pull_no_nobind, "port 53\n", "uses \"port\", " + below + hint},
      {"local with bind", {{"nobind\n", "bind\n"}}, "local 0.0.0.0\nport 53\n", "uses \"port\", " + below + hint},
      {"a port name", {}, "lport domain\n",
       "uses \"lport\", which makes OpenVPN bind a local port that is not a number from 1024 to 65535."},
      {"http-proxy with lport", {{"proto udp\n", "proto tcp-client\n"}}, "http-proxy 192.0.2.1 8080\nlport 999\n",
       "uses \"lport\", " + below + "."},
      {"inside a connection block", {}, "<connection>\nremote 192.0.2.1 1194\nlport 53\n</connection>\n",
       "uses \"lport\", " + below + "."},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string text = read_text(profile_variant("port-" + std::to_string(n) + ".ovpn", "", "", c.extra));
    for (const auto& [from, to] : c.edits) text.replace(text.find(from), from.size(), to);
    auto profile = write_file(lab_fact("VANTORY_LAB_DIR") + "/client/port-edited-" + std::to_string(n++) + ".ovpn",
                              text, 0, 0644);
    auto error = error_text(ask(force_reconnect(kOpenVpn, profile)));
    EXPECT_TRUE(error.starts_with("The configuration " + profile + " was refused: line ")) << error;
    EXPECT_TRUE(error.ends_with(c.refusal)) << error;
    EXPECT_TRUE(children_named(daemon_.pid(), "openvpn").empty());
  }
}

// ctest runs this one against a lab server that listens on port 443: a remote port below 1024
// connects, "port 443" with "nobind" too.
TEST_F(Lab, RemotePort443Connects) {
  ASSERT_EQ(lab_fact("VANTORY_LAB_SERVER_PORT_443"), "1");
  for (const auto& [name, from, to] : {std::tuple{"remote-443.ovpn", " 1194\n", " 443\n"},
                                       std::tuple{"port-443.ovpn", " 1194\n", "\nport 443\n"}}) {
    SCOPED_TRACE(name);
    auto profile = profile_variant(name, from, to, "");
    ASSERT_EQ(ask(force_reconnect(kOpenVpn, profile)), protocol::HelperResponse{protocol::resp::Success{}});
    EXPECT_TRUE(wait_for_state(ConnectionState::Connected, 30s)) << daemon_.stderr_text();
    EXPECT_EQ(ask(protocol::cmd::Disconnect{}), protocol::HelperResponse{protocol::resp::Success{}});
  }
}

// Another user's persistent tun device is not OpenVPN's to take: a dev naming an interface that
// exists already is refused; "dev tun" still makes a device of its own.
TEST_F(Lab, ADevNamingAnExistingDeviceIsRefused) {
  const auto user = user_named("vantory-user");
  ASSERT_EQ(run({"/usr/sbin/ip", "tuntap", "add", "dev", "vtake0123456789", "mode", "tun", "user", std::to_string(user.uid)},
                root())
                .exit_code,
            0);
  // A longer name reaches the kernel cut to 15 bytes.
  for (const std::string dev : {"vtake0123456789", "vtake0123456789-with-a-tail"}) {
    SCOPED_TRACE(dev);
    auto profile = profile_variant("take-" + dev + ".ovpn", "dev tun\n", "dev " + dev + "\ndev-type tun\n", "");
    auto error = error_text(ask(force_reconnect(kOpenVpn, profile)));
    EXPECT_EQ(error, "The configuration " + profile +
                         " was refused: line 2 uses \"dev\", which names a network device that exists already (\"dev "
                         "tun\" lets OpenVPN make one of its own).");
    EXPECT_TRUE(children_named(daemon_.pid(), "openvpn").empty());
  }
  ASSERT_EQ(ask(force_reconnect(kOpenVpn, profile_)), protocol::HelperResponse{protocol::resp::Success{}});
  EXPECT_TRUE(wait_for_state(ConnectionState::Connected, 30s)) << daemon_.stderr_text();
  EXPECT_TRUE(device_exists("vtake0123456789"));
  EXPECT_EQ(run({"/usr/sbin/ip", "tuntap", "del", "dev", "vtake0123456789", "mode", "tun"}, root()).exit_code, 0);
}

// One profile for Windows and Linux: OpenVPN 2.6 on Linux stops at a bare block-outside-dns, and
// skips it once told to.
TEST_F(Lab, IgnoredWindowsOptionsConnect) {
  auto profile = profile_variant("windows-too.ovpn", "", "", "ignore-unknown-option block-outside-dns\nblock-outside-dns\n"
                                                            "setenv FORWARD_COMPATIBLE 1\n");
  ASSERT_EQ(ask(force_reconnect(kOpenVpn, profile)), protocol::HelperResponse{protocol::resp::Success{}});
  EXPECT_TRUE(wait_for_state(ConnectionState::Connected, 30s)) << daemon_.stderr_text();
}

}  // namespace
}  // namespace vantory::test

int main(int argc, char** argv) {
  // Run the helper inside the lab's client namespace.
  if (const char* netns = std::getenv("VANTORY_LAB_CLIENT_NETNS")) ::setenv("VANTORY_SANDBOX_NETNS", netns, 0);
  return vantory::test::sandbox_main(argc, argv);
}

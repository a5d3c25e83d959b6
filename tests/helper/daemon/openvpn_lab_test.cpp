// The real helper runs the real OpenVPN against the lab's OpenVPN server. ctest starts each
// test as `openvpn-lab run -- openvpn_lab_tests --gtest_filter=...`; the test program then
// puts itself into the helper sandbox inside the lab's client namespace.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <csignal>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/helper/helper_session.hpp"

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

bool route_present(const std::string& prefix);
std::vector<pid_t> openvpns_here();

class Lab : public ::testing::Test {
 protected:
  Daemon daemon_;
  std::string profile_ = lab_fact("VANTORY_LAB_PROFILE");
  void SetUp() override { ASSERT_TRUE(daemon_.wait_ready()) << daemon_.stderr_text(); }
  void TearDown() override {
    if (!daemon_.wait_exit(std::chrono::milliseconds(0))) (void)ask(protocol::cmd::Disconnect{});
  }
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
      {"lport after setenv opt", {}, "setenv opt lport 53\n", "uses \"lport\", " + below + "."},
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

// What the real OpenVPN binds for a profile, as ss shows it in this namespace.
std::vector<std::string> openvpn_sockets() {
  auto listed = run({"/usr/bin/ss", "-uantpH"}, root());
  std::vector<std::string> out;
  std::istringstream lines(listed.out);
  for (std::string line; std::getline(lines, line);)
    if (line.contains("\"openvpn\"")) out.push_back(line);
  return out;
}

bool binds_port(const std::string& port) {
  for (const auto& line : openvpn_sockets())
    if (line.contains(":" + port + " ")) return true;
  return false;
}

// A port line that OpenVPN skips once told to (another case, an extra word, a "--" after
// "setenv opt") left "lport 53" in force: started directly, root OpenVPN holds 0.0.0.0:53 for
// each of these. Through the helper each is refused and nothing binds; the same lines written as
// OpenVPN applies them bind exactly what they say.
TEST_F(Lab, PortLinesOpenVpnSkipsAreRefusedAndNothingBinds) {
  const std::string lport = "uses \"lport\", which is not written as OpenVPN applies it (only \"lport PORT\", in lower case).";
  struct {
    const char* name;
    std::string extra;
    std::string refusal;
  } cases[] = {
      {"ignore-unknown-option", "ignore-unknown-option lport\nlport 53\nlport 5000 x\n", lport},
      {"setenv opt", "lport 53\nsetenv opt lport 5000 x\n", lport},
      {"forward compatible", "setenv FORWARD_COMPATIBLE 1\nlport 53\nlport 5000 x\n", lport},
      {"upper case", "ignore-unknown-option LPORT\nlport 53\nLPORT 5000\n", lport},
      {"--lport after setenv opt", "lport 53\nsetenv opt --lport 5000\n", lport},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto profile = profile_variant("skipped-" + std::to_string(n++) + ".ovpn", "nobind\n", "", c.extra);
    auto error = error_text(ask(force_reconnect(kOpenVpn, profile)));
    EXPECT_TRUE(error.starts_with("The configuration " + profile + " was refused: line ")) << error;
    EXPECT_TRUE(error.ends_with(c.refusal)) << error;
    EXPECT_TRUE(children_named(daemon_.pid(), "openvpn").empty());
    EXPECT_FALSE(binds_port("53"));
  }
  // Written as OpenVPN applies it, the later line is the port OpenVPN binds.
  auto applied = profile_variant("applied.ovpn", "nobind\n", "", "lport 53\nsetenv opt lport 5000\n");
  ASSERT_EQ(ask(force_reconnect(kOpenVpn, applied)), protocol::HelperResponse{protocol::resp::Success{}});
  EXPECT_TRUE(wait_until([] { return binds_port("5000"); }, 30s));
  EXPECT_FALSE(binds_port("53"));
}

// OpenVPN opens a named device again at every restart (without persist-tun it closes it first),
// so whatever was checked at Connect, a device another user made meanwhile would be attached: a
// named dev is refused, one that exists nowhere too. "dev tun" asks the kernel for a new device
// each time: across a ping restart it never takes the persistent device another user made.
TEST_F(Lab, ANamedDevIsRefusedAndARestartAttachesNoOtherUsersDevice) {
  const auto user = user_named("vantory-user");
  for (const std::string dev : {"vnamed0", "tun5"}) {
    SCOPED_TRACE(dev);
    ASSERT_FALSE(device_exists(dev));
    auto profile = profile_variant("named-" + dev + ".ovpn", "dev tun\n", "dev " + dev + "\ndev-type tun\n", "");
    auto error = error_text(ask(force_reconnect(kOpenVpn, profile)));
    EXPECT_EQ(error, "The configuration " + profile +
                         " was refused: line 2 uses \"dev\", which names a network device (only \"dev tun\", \"dev "
                         "tap\" and \"dev null\" let OpenVPN make one of its own).");
    EXPECT_TRUE(children_named(daemon_.pid(), "openvpn").empty());
  }

  auto restarting = profile_variant("restarting.ovpn", "persist-tun\n", "",
                                    "pull-filter ignore \"ping-restart\"\nping-restart 2\n");
  ASSERT_EQ(ask(force_reconnect(kOpenVpn, restarting)), protocol::HelperResponse{protocol::resp::Success{}});
  ASSERT_TRUE(wait_for_state(ConnectionState::Connected, 30s)) << daemon_.stderr_text();
  // Another user's persistent devices, made while the tunnel runs: the next free kernel names.
  for (const std::string dev : {"tun1", "tun2"})
    ASSERT_EQ(run({"/usr/sbin/ip", "tuntap", "add", "dev", dev, "mode", "tun", "user", std::to_string(user.uid)}, root())
                  .exit_code,
              0);
  // The server goes quiet: the client restarts, closes its device and opens one again.
  const pid_t server = std::stoi(lab_fact("VANTORY_LAB_SERVER_PID"));
  ASSERT_EQ(::kill(server, SIGSTOP), 0);
  const bool restarted = wait_until([] { return any_log_contains("process restarting"); }, 30s);
  ASSERT_EQ(::kill(server, SIGCONT), 0);
  ASSERT_TRUE(restarted) << daemon_.stderr_text();
  auto completions = [] {
    int count = 0;
    for (const auto& entry : logs_since(0)) count += entry.message.contains("Initialization Sequence Completed");
    return count;
  };
  EXPECT_TRUE(wait_until([&] { return completions() >= 2; }, 60s)) << daemon_.stderr_text();
  auto shown = run({"/usr/sbin/ip", "tuntap", "show"}, root()).out;
  std::istringstream lines(shown);
  std::string device;
  for (std::string line; std::getline(lines, line);) {
    if (!line.starts_with("\t") && !line.starts_with(" ")) device = line.substr(0, line.find(':'));
    else if (device == "tun1" || device == "tun2") ADD_FAILURE() << device << " was attached: " << line;
  }
  EXPECT_EQ(ask(protocol::cmd::Disconnect{}), protocol::HelperResponse{protocol::resp::Success{}});
  for (const std::string dev : {"tun1", "tun2"})
    EXPECT_EQ(run({"/usr/sbin/ip", "tuntap", "del", "dev", dev, "mode", "tun"}, root()).exit_code, 0);
}

// One profile for Windows and Linux: OpenVPN 2.6 on Linux stops at a bare block-outside-dns, and
// skips it once told to.
TEST_F(Lab, IgnoredWindowsOptionsConnect) {
  auto profile = profile_variant("windows-too.ovpn", "", "", "ignore-unknown-option block-outside-dns\nblock-outside-dns\n"
                                                            "setenv FORWARD_COMPATIBLE 1\n");
  ASSERT_EQ(ask(force_reconnect(kOpenVpn, profile)), protocol::HelperResponse{protocol::resp::Success{}});
  EXPECT_TRUE(wait_for_state(ConnectionState::Connected, 30s)) << daemon_.stderr_text();
}

// A remote whose name reads like OpenVPN's device line: OpenVPN writes the name inside its own
// messages about that remote, and none of them names a device or labels an entry.
TEST_F(Lab, ForgedDeviceLineChangesNothing) {
  const std::string forged = "TUN/TAP device tap-forged opened";
  auto profile = profile_variant("forged.ovpn", "remote " + lab_fact("VANTORY_LAB_SERVER_ADDR") + " 1194\n",
                                 "remote \"" + forged + "\" 1194\nremote " + lab_fact("VANTORY_LAB_SERVER_ADDR") +
                                     " 1194\n",
                                 "");
  ASSERT_EQ(ask(force_reconnect(kOpenVpn, profile)), protocol::HelperResponse{protocol::resp::Success{}});
  ASSERT_TRUE(wait_for_state(ConnectionState::Connected, 60s)) << daemon_.stderr_text();
  // OpenVPN did write the forged words: its resolve error names the remote, and OpenVPN itself
  // flags that message a non-fatal error.
  auto entries = logs_since(0);
  auto named = std::find_if(entries.begin(), entries.end(), [&](const protocol::LogEntry& e) {
    return e.message.contains(forged) && !e.message.contains(" = ");
  });
  ASSERT_NE(named, entries.end());
  EXPECT_EQ(named->level, "ERROR") << named->message;

  auto reply = ask(protocol::cmd::ValidateConnection{});
  auto* v = std::get_if<protocol::resp::ValidationResult>(&reply);
  ASSERT_NE(v, nullptr);
  EXPECT_NE(std::find(v->result.details.begin(), v->result.details.end(), "VPN device from logs: tun0"),
            v->result.details.end());
  for (const auto& note : v->result.details) EXPECT_FALSE(note.contains("tap-forged")) << note;
  EXPECT_FALSE(daemon_.stderr_text().contains("Detected VPN device from logs: tap-forged"));
  EXPECT_FALSE(daemon_.stderr_text().contains("Detected VPN device from stdout: tap-forged"));
}

// The helper killed outside a service manager (nobody restarts it): its OpenVPN ends with it and
// takes the tunnel along.
TEST_F(Lab, KilledHelperLeavesNoOpenVpn) {
  ASSERT_EQ(ask(force_reconnect(kOpenVpn, profile_)), protocol::HelperResponse{protocol::resp::Success{}});
  ASSERT_TRUE(wait_for_state(ConnectionState::Connected, 30s)) << daemon_.stderr_text();
  ASSERT_TRUE(device_exists("tun0"));
  ASSERT_EQ(::kill(daemon_.pid(), SIGKILL), 0);
  ASSERT_TRUE(daemon_.wait_exit(10s).has_value());
  EXPECT_TRUE(wait_until([] { return openvpns_here().empty(); }, 15s)) << "an OpenVPN outlived its helper";
  EXPECT_TRUE(wait_until([] { return !device_exists("tun0"); }, 10s));
  EXPECT_FALSE(route_present("10.9.0.0/24"));
}

// ---- Nothing OpenVPN set up outlives the tunnel ----------------------------------------------

// A host on the client's LAN side of the lab link (nobody answers there; a route may name it).
const std::string kLanHost = "192.0.2.66";

bool route_present(const std::string& prefix) {
  auto shown = run({"/usr/sbin/ip", "route", "show", prefix}, root());
  return shown.exit_code == 0 && shown.out.find(prefix) != std::string::npos;
}

// The OpenVPN processes in this network namespace (the lab's server runs in another one),
// whoever their parent is now.
std::vector<pid_t> openvpns_here() {
  std::vector<pid_t> found;
  struct stat own {};
  if (::stat("/proc/self/ns/net", &own) != 0) return found;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    struct stat ns {};
    if (::stat((entry.path() / "ns/net").c_str(), &ns) != 0 || ns.st_ino != own.st_ino) continue;
    std::string comm = read_text((entry.path() / "comm").string());
    if (comm == "openvpn\n") found.push_back(static_cast<pid_t>(std::stoi(name)));
  }
  return found;
}

// A static-key profile like the one the fault was seen with: its tunnel comes up without a
// peer, it asks for a 30-second exit notification, and it routes a network through a LAN host
// (OpenVPN adds that route on the LAN interface, where the tun device's end does not take it
// away). 198.51.100.0/24 is a route the machine already had: OpenVPN cannot add it, and it must
// still be there after every stop.
std::string static_key_profile(const std::string& name) {
  const std::string dir = lab_fact("VANTORY_LAB_DIR") + "/client/";
  const std::string key_file = dir + name + ".key";
  auto made = run({kOpenVpn, "--genkey", "secret", key_file}, root());
  if (made.exit_code != 0) throw std::runtime_error("openvpn --genkey failed: " + made.err);
  const std::string text = "dev tun\nifconfig 10.99.0.2 10.99.0.1\nremote " + lab_fact("VANTORY_LAB_SERVER_ADDR") +
                           " 1199\nnobind\ncipher AES-256-CBC\nauth SHA256\nexplicit-exit-notify 30\n"
                           "route 8.8.8.0 255.255.255.0 " + kLanHost + "\nroute 198.51.100.0 255.255.255.0 " +
                           kLanHost + "\n<secret>\n" + read_text(key_file) + "</secret>\n";
  std::filesystem::remove(key_file);
  return write_file(dir + name, text, 0, 0644);
}

enum class Stop { Disconnect, ForceReconnect, Watchdog, Shutdown };
const char* stop_name(Stop stop) {
  switch (stop) {
    case Stop::Disconnect: return "Disconnect";
    case Stop::ForceReconnect: return "ForceReconnect";
    case Stop::Watchdog: return "watchdog";
    case Stop::Shutdown: return "Shutdown";
  }
  return "?";
}

// The helper with a short heartbeat limit, so the watchdog's stop comes in a few seconds.
const std::vector<std::string> kQuickWatchdog{
    "VANTORY_TEST_TIMINGS=helper_watchdog_interval_ms=500,helper_heartbeat_limit_ms=3000"};

// Brings the tunnel up with `profile` until `route` stands, ends it the way `stop` says, and
// checks that OpenVPN ended inside its grace (its own clean-up ran) and the route is gone.
void stop_and_expect_route_gone(Stop stop, const std::string& profile, const std::string& route) {
  SCOPED_TRACE(stop_name(stop));
  Daemon daemon(kQuickWatchdog);
  ASSERT_TRUE(daemon.wait_ready()) << daemon.stderr_text();
  ASSERT_EQ(ask(force_reconnect(kOpenVpn, profile)), protocol::HelperResponse{protocol::resp::Success{}});
  ASSERT_TRUE(wait_until([&] { return route_present(route); }, 30s)) << daemon.stderr_text();
  switch (stop) {
    case Stop::Disconnect:
      EXPECT_EQ(ask(protocol::cmd::Disconnect{}), protocol::HelperResponse{protocol::resp::Success{}});
      break;
    case Stop::ForceReconnect:
      // Replaced by the lab's own profile, which routes nothing through the LAN.
      EXPECT_EQ(ask(force_reconnect(kOpenVpn, lab_fact("VANTORY_LAB_PROFILE"))),
                protocol::HelperResponse{protocol::resp::Success{}});
      break;
    case Stop::Watchdog:
      break;  // no request from here on
    case Stop::Shutdown:
      (void)exchange(protocol::write_command(protocol::cmd::Shutdown{}) + "\n", root(), true, 30s);
      EXPECT_EQ(daemon.wait_exit(20s), std::optional<int>(0));
      break;
  }
  EXPECT_TRUE(wait_until([&] { return !route_present(route); }, 20s)) << route << " is still there";
  EXPECT_TRUE(wait_until([&] { return daemon.stderr_text().contains("OpenVPN exited gracefully after SIGTERM"); }, 20s))
      << daemon.stderr_text();
  EXPECT_FALSE(daemon.stderr_text().contains("sending SIGKILL"));
  EXPECT_TRUE(route_present("198.51.100.0/24"));
  if (stop == Stop::ForceReconnect) {
    EXPECT_TRUE(wait_for_state(ConnectionState::Connected, 30s)) << daemon.stderr_text();
    (void)ask(protocol::cmd::Disconnect{});
  }
  EXPECT_TRUE(wait_until([] { return openvpns_here().empty(); }, 10s));
  EXPECT_TRUE(wait_until([] { return !device_exists("tun0"); }, 10s));
}

class Teardown : public ::testing::Test {
 protected:
  void SetUp() override {
    // A route this machine had before any tunnel; nothing the helper does may take it.
    ASSERT_EQ(run({"/usr/sbin/ip", "route", "replace", "198.51.100.0/24", "via", kLanHost}, root()).exit_code, 0);
  }
};

TEST_F(Teardown, ProfileRouteViaLanHostGoesAtEveryStop) {
  const std::string profile = static_key_profile("lan-route.ovpn");
  for (Stop stop : {Stop::Disconnect, Stop::ForceReconnect, Stop::Watchdog, Stop::Shutdown})
    stop_and_expect_route_gone(stop, profile, "8.8.8.0/24");
}

// The lab's server pushes `route 203.0.113.0 255.255.255.0 192.0.2.66` and
// `explicit-exit-notify 30` (see tests/helper/daemon/CMakeLists.txt).
TEST_F(Teardown, PushedRouteViaLanHostGoesAfterDisconnectAndWatchdog) {
  for (Stop stop : {Stop::Disconnect, Stop::Watchdog})
    stop_and_expect_route_gone(stop, lab_fact("VANTORY_LAB_PROFILE"), "203.0.113.0/24");
}

// The helper killed (SIGKILL, nobody restarts it) while OpenVPN asks for a 30-second exit
// notification and routes through a LAN host. Its record names the real OpenVPN exactly (id,
// start time, program); whether that OpenVPN still runs when the next helper starts (that one
// stops it) or has ended on the parent-death signal (that one removes the record), nothing of
// it remains, and the next helper serves as usual.
TEST_F(Teardown, NextHelperLeavesNothingOfTheOpenVpnAKilledOneRan) {
  const std::string profile = static_key_profile("left-behind.ovpn");
  const std::string records = "/var/run/vantory-vpn-helper";
  pid_t left = 0;
  {
    Daemon first;
    ASSERT_TRUE(first.wait_ready()) << first.stderr_text();
    ASSERT_EQ(ask(force_reconnect(kOpenVpn, profile)), protocol::HelperResponse{protocol::resp::Success{}});
    ASSERT_TRUE(wait_until([] { return route_present("8.8.8.0/24"); }, 30s)) << first.stderr_text();
    auto children = children_named(first.pid(), "openvpn");
    ASSERT_EQ(children.size(), 1u);
    left = children[0].pid;
    const std::string stat = read_text("/proc/" + std::to_string(left) + "/stat");
    std::istringstream fields(stat.substr(stat.rfind(')') + 2));
    std::string field, start;
    for (int n = 3; n <= 22 && fields >> field; ++n) start = field;
    const std::string record = read_text(records + "/openvpn-running-" + std::to_string(left));
    EXPECT_TRUE(record.starts_with("pid=" + std::to_string(left) + "\nstart=" + start + "\nboot=")) << record;
    struct stat program {};
    ASSERT_EQ(::stat(kOpenVpn.c_str(), &program), 0);
    EXPECT_TRUE(record.contains("\ndev=" + std::to_string(program.st_dev) + "\nino=" + std::to_string(program.st_ino) +
                                "\n"))
        << record;
    EXPECT_TRUE(record.contains("\nroute4=8.8.8.0/24 via " + kLanHost + " dev [NULL] table 0 metric -1\n")) << record;
    EXPECT_FALSE(record.contains("198.51.100.0")) << record;  // the machine's own
    ASSERT_EQ(::kill(first.pid(), SIGKILL), 0);
    ASSERT_TRUE(first.wait_exit(10s).has_value());
  }

  Daemon next;
  ASSERT_TRUE(next.wait_ready(20s)) << next.stderr_text();
  const std::string pid = "(pid: " + std::to_string(left);
  EXPECT_TRUE(next.stderr_text().contains("Stopped an OpenVPN left running by an earlier helper " + pid + ", ") ||
              next.stderr_text().contains("Removed the record of an OpenVPN " + pid + ") that no longer runs"))
      << next.stderr_text();
  EXPECT_TRUE(wait_until([] { return openvpns_here().empty(); }, 20s)) << "the earlier helper's OpenVPN still runs";
  EXPECT_TRUE(wait_until([] { return !route_present("8.8.8.0/24"); }, 20s)) << "8.8.8.0/24 is still there";
  EXPECT_TRUE(wait_until([] { return !device_exists("tun0"); }, 10s));
  EXPECT_TRUE(route_present("198.51.100.0/24"));
  EXPECT_FALSE(std::filesystem::exists(records + "/openvpn-running-" + std::to_string(left)));
  EXPECT_EQ(state_now(), ConnectionState::Disconnected);
  ASSERT_EQ(ask(force_reconnect(kOpenVpn, lab_fact("VANTORY_LAB_PROFILE"))), protocol::HelperResponse{protocol::resp::Success{}});
  EXPECT_TRUE(wait_for_state(ConnectionState::Connected, 30s)) << next.stderr_text();
  (void)ask(protocol::cmd::Disconnect{});
}

// ---- A stop inside a name lookup -------------------------------------------------------------
// ctest runs these in a lab with a resolver that never answers (--silent-dns); this mount
// namespace's /etc/resolv.conf names only it, with glibc's default time-outs (5 s a try, 2 tries).

const std::string kUnresolvable = "vpn.unresolvable.example";

void use_silent_resolver() {
  const std::string conf = lab_fact("VANTORY_LAB_SILENT_RESOLV_CONF");
  ASSERT_EQ(run({"/bin/mount", "--bind", conf, "/etc/resolv.conf"}, root()).exit_code, 0);
}

// How many lookups of `name` the silent resolver has been sent.
std::size_t lookups_of(const std::string& name) {
  std::istringstream lines(read_text(lab_fact("VANTORY_LAB_SILENT_DNS_LOG")));
  std::size_t n = 0;
  for (std::string line; std::getline(lines, line);) n += line.find(" " + name + " ") != std::string::npos;
  return n;
}

// The profile: static key, a first remote where nobody answers and a second one whose
// name never resolves, persist-tun and ping-restart 2 (the routes stay while the next remote is
// looked up), a route through a LAN host, and one the machine had already.
std::string lookup_profile(const std::string& name) {
  const std::string dir = lab_fact("VANTORY_LAB_DIR") + "/client/";
  const std::string key_file = dir + name + ".key";
  auto made = run({kOpenVpn, "--genkey", "secret", key_file}, root());
  if (made.exit_code != 0) throw std::runtime_error("openvpn --genkey failed: " + made.err);
  const std::string text = "dev tun\nifconfig 10.99.0.2 10.99.0.1\nremote " + lab_fact("VANTORY_LAB_SERVER_ADDR") +
                           " 1199\nremote " + kUnresolvable + " 1199\nnobind\npersist-tun\nping-restart 2\n"
                           "cipher AES-256-CBC\nauth SHA256\nroute 8.8.8.0 255.255.255.0 " + kLanHost +
                           "\nroute 198.51.100.0 255.255.255.0 " + kLanHost + "\n<secret>\n" + read_text(key_file) +
                           "</secret>\n";
  std::filesystem::remove(key_file);
  return write_file(dir + name, text, 0, 0644);
}

enum class LookupStop { Disconnect, ForceReconnect, Watchdog, Shutdown, OpenVpnKilled, HelperKilled };

// How long OpenVPN's lookups may take against the stop's grace.
struct LookupBound {
  const char* name;
  std::string timings;
  bool graceful;  // OpenVPN ends on the SIGTERM, inside the grace
};
std::vector<LookupBound> lookup_bounds() {
  const std::string quick = "helper_watchdog_interval_ms=500,helper_heartbeat_limit_ms=6000";
  return {
      {"the helper's lookup bound", quick, true},
      {"lookups longer than the grace", quick + ",helper_openvpn_lookup_try_ms=5000,helper_openvpn_lookup_tries=2,"
                                                "helper_sigterm_grace_ms=1500,helper_exit_notify_allowance_ms=300",
       false},
  };
}

// One run of `profile` until `route` stands and OpenVPN has begun to look its second remote up
// (with `server` paused from then: the tunnel stops answering and OpenVPN restarts), ended the
// way `stop` says. No route of the run stands afterwards; 198.51.100.0/24, the machine's, does.
void stop_inside_lookup(const LookupBound& bound, LookupStop stop, const std::string& profile,
                        const std::string& route, pid_t server = 0) {
  SCOPED_TRACE(std::string(bound.name) + ", stop " + std::to_string(static_cast<int>(stop)));
  const std::vector<std::string> env{"VANTORY_TEST_TIMINGS=" + bound.timings};
  auto daemon = std::make_unique<Daemon>(env);
  ASSERT_TRUE(daemon->wait_ready()) << daemon->stderr_text();
  const std::size_t before = lookups_of(kUnresolvable);
  ASSERT_EQ(ask(force_reconnect(kOpenVpn, profile)), protocol::HelperResponse{protocol::resp::Success{}});
  ASSERT_TRUE(wait_until([&] { return route_present(route); }, 30s)) << daemon->stderr_text();
  struct Resume {
    pid_t pid;
    ~Resume() {
      if (pid > 0) (void)::kill(pid, SIGCONT);
    }
  } resume{server};
  if (server > 0) {
    ASSERT_EQ(::kill(server, SIGSTOP), 0);
  }
  // The first remote does not answer: ping-restart, and OpenVPN looks up the second one.
  ASSERT_TRUE(wait_until([&] { return lookups_of(kUnresolvable) > before; }, 30s)) << daemon->stderr_text();
  ASSERT_TRUE(route_present(route));  // persist-tun kept it
  const auto openvpn = children_named(daemon->pid(), "openvpn");
  ASSERT_EQ(openvpn.size(), 1u);
  switch (stop) {
    case LookupStop::Disconnect:
      EXPECT_EQ(ask(protocol::cmd::Disconnect{}), protocol::HelperResponse{protocol::resp::Success{}});
      break;
    case LookupStop::ForceReconnect:
      EXPECT_EQ(ask(force_reconnect(kOpenVpn, lab_fact("VANTORY_LAB_PROFILE"))),
                protocol::HelperResponse{protocol::resp::Success{}});
      break;
    case LookupStop::Watchdog:
      break;
    case LookupStop::Shutdown:
      (void)exchange(protocol::write_command(protocol::cmd::Shutdown{}) + "\n", root(), true, 30s);
      EXPECT_EQ(daemon->wait_exit(20s), std::optional<int>(0));
      break;
    case LookupStop::OpenVpnKilled:
      ASSERT_EQ(::kill(openvpn[0].pid, SIGKILL), 0);
      break;
    case LookupStop::HelperKilled:
      ASSERT_EQ(::kill(daemon->pid(), SIGKILL), 0);
      ASSERT_TRUE(daemon->wait_exit(10s).has_value());
      daemon = std::make_unique<Daemon>(env);  // its start stops what the killed one left
      ASSERT_TRUE(daemon->wait_ready(30s)) << daemon->stderr_text();
      break;
  }
  EXPECT_TRUE(wait_until([&] { return !route_present(route); }, 20s))
      << route << " is still there\n" << daemon->stderr_text();
  EXPECT_TRUE(route_present("198.51.100.0/24"));
  const bool helper_stop = stop != LookupStop::OpenVpnKilled && stop != LookupStop::HelperKilled;
  if (helper_stop && bound.graceful) {
    EXPECT_TRUE(wait_until([&] { return daemon->stderr_text().contains("OpenVPN exited gracefully after SIGTERM"); },
                           20s))
        << daemon->stderr_text();
    EXPECT_FALSE(daemon->stderr_text().contains("sending SIGKILL"));
  }
  if (helper_stop && !bound.graceful) {
    EXPECT_TRUE(wait_until([&] { return daemon->stderr_text().contains("sending SIGKILL"); }, 20s))
        << daemon->stderr_text();
  }
  if (stop == LookupStop::ForceReconnect) {
    EXPECT_TRUE(wait_for_state(ConnectionState::Connected, 30s)) << daemon->stderr_text();
    (void)ask(protocol::cmd::Disconnect{});
  }
  if (stop != LookupStop::Shutdown) (void)ask(protocol::cmd::Disconnect{});
  EXPECT_TRUE(wait_until([] { return openvpns_here().empty(); }, 20s));
  EXPECT_TRUE(wait_until([] { return !device_exists("tun0"); }, 10s));
  EXPECT_TRUE(route_present("198.51.100.0/24"));
}

// Every way a run ends, while OpenVPN waits in the lookup of its second remote: with the helper's
// own bound on lookups OpenVPN acts on the stop and takes its routes away itself; with lookups
// longer than the grace (the tests' timings) it is killed inside the lookup, and the helper takes
// away what it added. Either way no route of the run stands afterwards, the machine's stays.
TEST(LookupStop, NoRouteOfTheRunOutlivesAStopInsideALookup) {
  use_silent_resolver();
  ASSERT_EQ(run({"/usr/sbin/ip", "route", "replace", "198.51.100.0/24", "via", kLanHost}, root()).exit_code, 0);
  const std::string profile = lookup_profile("lookup.ovpn");
  for (const auto& bound : lookup_bounds())
    for (LookupStop stop : {LookupStop::Disconnect, LookupStop::ForceReconnect, LookupStop::Watchdog,
                            LookupStop::Shutdown, LookupStop::OpenVpnKilled, LookupStop::HelperKilled}) {
      stop_inside_lookup(bound, stop, profile, "8.8.8.0/24");
      if (HasFatalFailure()) return;
    }
}

// The same with the route pushed: the lab's server pushes `route 8.8.8.0 255.255.255.0
// 192.0.2.66` and `keepalive 1 2` (see tests/helper/daemon/CMakeLists.txt), and is paused once
// the route stands. The client then restarts on the pushed ping-restart, tries the same server
// again for its own `ping-restart 2`, and moves on to a second remote whose name never resolves.
TEST(LookupStop, NoPushedRouteOutlivesAStopInsideALookup) {
  use_silent_resolver();
  ASSERT_EQ(run({"/usr/sbin/ip", "route", "replace", "198.51.100.0/24", "via", kLanHost}, root()).exit_code, 0);
  const std::string server = lab_fact("VANTORY_LAB_SERVER_ADDR");
  const std::string profile = profile_variant("pushed-lookup.ovpn", "remote " + server + " 1194\n",
                                              "remote " + server + " 1194\nremote " + kUnresolvable + " 1194\n",
                                              "ping-restart 2\n");
  const pid_t server_pid = std::stoi(lab_fact("VANTORY_LAB_SERVER_PID"));
  for (auto bound : lookup_bounds()) {
    // The lookup begins some 6 s after the connect: no watchdog stop before it.
    bound.timings += ",helper_heartbeat_limit_ms=60000";
    for (LookupStop stop : {LookupStop::Disconnect, LookupStop::OpenVpnKilled, LookupStop::HelperKilled}) {
      stop_inside_lookup(bound, stop, profile, "8.8.8.0/24", server_pid);
      if (HasFatalFailure()) return;
    }
  }
}

// The helper killed while its OpenVPN waits in a long lookup (so the parent-death SIGTERM is not
// acted on), then OpenVPN's program file replaced on disk, as a package upgrade does:
// /proc/PID/exe now reads "... (deleted)", but the process still runs the recorded file, and the
// next helper finds it, stops it and takes its route away.
TEST(LookupStop, ALeftoverIsFoundAfterItsProgramFileWasReplaced) {
  use_silent_resolver();
  const std::string dir = fresh_root_dir();
  const std::string program = dir + "/openvpn";
  ASSERT_TRUE(std::filesystem::copy_file(kOpenVpn, program));
  const std::vector<std::string> env{"VANTORY_TEST_TIMINGS=helper_openvpn_lookup_try_ms=5000,helper_openvpn_lookup_tries=2,"
                                     "helper_sigterm_grace_ms=1500,helper_exit_notify_allowance_ms=300"};
  const std::string profile = lookup_profile("upgraded.ovpn");
  pid_t left = 0;
  {
    Daemon first(env);
    ASSERT_TRUE(first.wait_ready()) << first.stderr_text();
    const std::size_t before = lookups_of(kUnresolvable);
    ASSERT_EQ(ask(force_reconnect(program, profile)), protocol::HelperResponse{protocol::resp::Success{}});
    ASSERT_TRUE(wait_until([&] { return lookups_of(kUnresolvable) > before; }, 30s)) << first.stderr_text();
    auto children = children_named(first.pid(), "openvpn");
    ASSERT_EQ(children.size(), 1u);
    left = children[0].pid;
    ASSERT_EQ(::kill(first.pid(), SIGKILL), 0);
    ASSERT_TRUE(first.wait_exit(10s).has_value());
  }
  // The upgrade: a new file renamed over the old path.
  ASSERT_TRUE(std::filesystem::copy_file(kOpenVpn, program + ".new"));
  std::filesystem::rename(program + ".new", program);
  const std::string exe = std::filesystem::read_symlink("/proc/" + std::to_string(left) + "/exe").string();
  ASSERT_EQ(exe, program + " (deleted)");

  Daemon next(env);
  ASSERT_TRUE(next.wait_ready(30s)) << next.stderr_text();
  EXPECT_TRUE(next.stderr_text().contains("Stopped an OpenVPN left running by an earlier helper (pid: " +
                                          std::to_string(left) + ", "))
      << next.stderr_text();
  EXPECT_TRUE(wait_until([] { return openvpns_here().empty(); }, 20s)) << "the earlier helper's OpenVPN still runs";
  EXPECT_TRUE(wait_until([] { return !route_present("8.8.8.0/24"); }, 20s)) << next.stderr_text();
}

// A person's Cancel while connecting to a server whose name does not resolve (one resolver, which
// never answers): the helper's bound on lookups lets OpenVPN act on the stop at once.
TEST(LookupStop, CancelDuringAnUnresolvableConnectReturnsWithinTwoSeconds) {
  use_silent_resolver();
  Daemon daemon;
  ASSERT_TRUE(daemon.wait_ready()) << daemon.stderr_text();
  const std::string name = "cancel." + kUnresolvable;
  auto profile = profile_variant("unresolvable.ovpn", "remote " + lab_fact("VANTORY_LAB_SERVER_ADDR") + " ",
                                 "remote " + name + " ", "");
  const std::size_t before = lookups_of(name);
  ASSERT_EQ(ask(force_reconnect(kOpenVpn, profile)), protocol::HelperResponse{protocol::resp::Success{}});
  ASSERT_TRUE(wait_until([&] { return lookups_of(name) > before; }, 30s)) << daemon.stderr_text();
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(ask(protocol::cmd::Disconnect{}), protocol::HelperResponse{protocol::resp::Success{}});
  // OpenVPN 2.6 looks a remote up twice before it looks at its signals, and glibc's bound on a
  // lookup is whole seconds: about 2 s at most, where the default took the whole 5-second grace.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 2500ms);
  EXPECT_TRUE(daemon.stderr_text().contains("OpenVPN exited gracefully after SIGTERM")) << daemon.stderr_text();
  EXPECT_EQ(state_now(), ConnectionState::Disconnected);
  EXPECT_TRUE(wait_until([] { return openvpns_here().empty(); }, 10s));
}

}  // namespace
}  // namespace vantory::test

int main(int argc, char** argv) {
  // Run the helper inside the lab's client namespace.
  if (const char* netns = std::getenv("VANTORY_LAB_CLIENT_NETNS")) ::setenv("VANTORY_SANDBOX_NETNS", netns, 0);
  return vantory::test::sandbox_main(argc, argv);
}

// The route, post-connect DNS and log-analysis checks against a real tunnel: ctest starts each
// test as `openvpn-lab run [options] -- diagnostics_lab_tests --gtest_filter=...`; the program
// puts itself into the helper sandbox inside the lab's client namespace, where the real helper
// runs the real OpenVPN against the lab's server and the checks read the context the helper
// gives. With the lab's DNS responder (--dns), this mount namespace's /etc/resolv.conf names only
// the responder, which sits on the server's tunnel address and refuses queries that did not come
// through the tunnel.
#include <sys/mount.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>

#include <gtest/gtest.h>

#include "app/diagnostics/checks/log_analysis.hpp"
#include "app/diagnostics/checks/routing.hpp"
#include "app/diagnostics/context.hpp"
#include "app/runtime/runtime.hpp"
#include "helper/protocol/helper_client.hpp"
#include "tests/support/helper/helper_session.hpp"

namespace vantory::test {
namespace {

using namespace std::chrono_literals;
using namespace vantory::app::diagnostics;
using namespace vantory::app::diagnostics::checks;
using protocol::ConnectionState;

const std::string kOpenVpn = "/usr/sbin/openvpn";
// The names the lab's responder answers (ctest passes them as --dns).
const std::string kServiceTarget = "service.vantory-lab.test:443";
const std::string kPublicTarget = "public.vantory-lab.test:443";

std::string lab_fact(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) throw std::runtime_error(std::string("not inside an OpenVPN lab: ") + name + " is unset");
  return value;
}

std::string text_of(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

struct Targets {
  explicit Targets(const std::string& value) { ::setenv("VANTORY_TEST_POST_CONNECT_DNS_TARGETS", value.c_str(), 1); }
  ~Targets() { ::unsetenv("VANTORY_TEST_POST_CONNECT_DNS_TARGETS"); }
};

using Pairs = std::vector<std::pair<std::string, std::string>>;
Pairs evidence_of(const CheckResult& result) {
  Pairs out;
  for (const auto& e : result.evidence) out.emplace_back(e.label, e.value);
  return out;
}

// What the application's diagnostics would see now: logs, state and validation from the helper.
DiagnosticContext helper_context() {
  return build_context(DiagnosticMode::Full, std::nullopt, std::nullopt, protocol::HelperClient());
}

CheckResult run_check(const DiagnosticCheck& check, const DiagnosticContext& context) {
  app::Runtime runtime{1, 4};
  return check.run(context, CheckServices{protocol::HelperClient(), &runtime});
}

// The helper's entries oldest first, one a line (printed with VANTORY_LAB_PRINT_LOGS=1, to take
// fixtures from).
std::string log_text(const DiagnosticContext& context) {
  std::string out;
  for (auto it = context.helper_logs.rbegin(); it != context.helper_logs.rend(); ++it) out += it->message + "\n";
  return out;
}
void maybe_print(const DiagnosticContext& context) {
  if (const char* print = std::getenv("VANTORY_LAB_PRINT_LOGS"); print && std::string_view(print) == "1")
    std::fputs(log_text(context).c_str(), stdout);
}

// The lab's profile with `extra` before the keys, written as another client profile.
std::string profile_with(const std::string& name, const std::string& text) {
  return write_file(lab_fact("VANTORY_LAB_DIR") + "/client/" + name, text, 0, 0644);
}

class DiagnosticsLab : public ::testing::Test {
 protected:
  Daemon daemon_;
  std::string profile_ = lab_fact("VANTORY_LAB_PROFILE");
  void SetUp() override { ASSERT_TRUE(daemon_.wait_ready()) << daemon_.stderr_text(); }
  void TearDown() override { (void)ask(protocol::cmd::Disconnect{}); }
};

TEST_F(DiagnosticsLab, RoutesAndDnsThroughTheTunnel) {
  ASSERT_EQ(ask(force_reconnect(kOpenVpn, profile_)), protocol::HelperResponse{protocol::resp::Success{}});
  ASSERT_TRUE(wait_for_state(ConnectionState::Connected, 30s)) << daemon_.stderr_text();

  auto context = helper_context();
  ASSERT_TRUE(context.validation);
  auto routes = run_check(RouteConflictsCheck(), context);
  EXPECT_EQ(routes.status, CheckStatus::Passed) << routes.message;
  EXPECT_EQ(routes.message, "The helper sees the expected VPN interface and routes.");
  EXPECT_EQ(evidence_of(routes), (Pairs{{"Has VPN interface", "true"},
                                        {"Has VPN routes", "true"},
                                        {"Default route interface", "lab-c"}}));
  ASSERT_TRUE(routes.detail);
  EXPECT_NE(routes.detail->find("Found VPN interface: tun0"), std::string::npos) << *routes.detail;

  {
    Targets targets(kServiceTarget + "," + kPublicTarget);
    auto dns = run_check(ConnectedDnsCheck(), context);
    EXPECT_EQ(dns.status, CheckStatus::Passed) << dns.message;
    EXPECT_EQ(dns.message, "Post-connect DNS lookups succeeded.");
    EXPECT_EQ(evidence_of(dns), (Pairs{{"Resolved target", kServiceTarget}, {"Resolved target", kPublicTarget}}));
  }
  // Both answers came from the responder, asked from the client's tunnel address.
  auto queries = text_of(lab_fact("VANTORY_LAB_DNS_LOG"));
  EXPECT_NE(queries.find("10.8.0.2 service.vantory-lab.test A answered"), std::string::npos) << queries;
  EXPECT_NE(queries.find("10.8.0.2 public.vantory-lab.test A answered"), std::string::npos) << queries;
  EXPECT_EQ(queries.find("refused"), std::string::npos) << queries;

  {
    // Only the second name is known to the responder.
    Targets targets("unknown.vantory-lab.test:443," + kPublicTarget);
    auto dns = run_check(ConnectedDnsCheck(), context);
    EXPECT_EQ(dns.status, CheckStatus::Passed) << dns.message;
    EXPECT_EQ(evidence_of(dns), (Pairs{{"Resolved target", kPublicTarget}}));
  }
  {
    Targets targets("unknown.vantory-lab.test:443,also-unknown.vantory-lab.test:443");
    auto dns = run_check(ConnectedDnsCheck(), context);
    EXPECT_EQ(dns.status, CheckStatus::Warning);
    EXPECT_EQ(dns.message, "The tunnel appears to be connected, but DNS lookups are failing after connect.");
    EXPECT_TRUE(dns.evidence.empty());
  }

  // Disconnected: the helper's context makes the DNS check skip, and the routes check sees no
  // tunnel and no interface.
  ASSERT_EQ(ask(protocol::cmd::Disconnect{}), protocol::HelperResponse{protocol::resp::Success{}});
  ASSERT_TRUE(wait_for_state(ConnectionState::Disconnected, 10s));
  ASSERT_TRUE(wait_until([] { return run({"/usr/sbin/ip", "link", "show", "tun0"}, root()).exit_code != 0; }, 10s));
  auto after = helper_context();
  Targets targets(kServiceTarget + "," + kPublicTarget);
  EXPECT_EQ(run_check(ConnectedDnsCheck(), after).status, CheckStatus::Skipped);
  auto routes_after = run_check(RouteConflictsCheck(), after);
  if (after.validation) {
    EXPECT_EQ(routes_after.status, CheckStatus::Passed) << routes_after.message;
    EXPECT_EQ(evidence_of(routes_after).at(0), (std::pair<std::string, std::string>{"Has VPN interface", "false"}));
  } else {
    EXPECT_EQ(routes_after.status, CheckStatus::Skipped);
  }
  // The same lookups, forced while no tunnel is up, reach the responder over the link and are
  // refused: the passes above really went through the tunnel.
  after.helper_state = ConnectionState::Connected;
  auto outside = run_check(ConnectedDnsCheck(), after);
  EXPECT_EQ(outside.status, CheckStatus::Warning) << outside.message;
  EXPECT_NE(text_of(lab_fact("VANTORY_LAB_DNS_LOG")).find("192.0.2.2 service.vantory-lab.test A refused"),
            std::string::npos);
}

// Each pattern row's finding in a context taken from the helper: the evidence label and the
// keyword matched.
std::vector<std::string> findings_of(const CheckResult& result) {
  std::vector<std::string> out;
  static const std::regex offset(R"( \(recent log offset \d+\))");
  for (const auto& e : result.evidence)
    if (e.label.starts_with("Detected: ")) out.push_back(e.label + " = " + std::regex_replace(e.value, offset, ""));
  return out;
}

TEST_F(DiagnosticsLab, WrongCaIsACertificateError) {
  // A CA of its own, unrelated to the one that signed the server's certificate.
  const std::string dir = lab_fact("VANTORY_LAB_DIR") + "/client";
  auto made = run({"/usr/bin/openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
                   "-keyout", dir + "/other-ca.key", "-out", dir + "/other-ca.crt", "-days", "1", "-subj",
                   "/CN=Another CA"},
                  root());
  ASSERT_EQ(made.exit_code, 0) << made.err;
  std::string text = text_of(profile_);
  auto from = text.find("<ca>"), to = text.find("</ca>");
  ASSERT_NE(from, std::string::npos);
  text.replace(from, to - from, "<ca>\n" + text_of(dir + "/other-ca.crt"));
  auto profile = profile_with("wrong-ca.ovpn", text);

  ASSERT_EQ(ask(force_reconnect(kOpenVpn, profile)), protocol::HelperResponse{protocol::resp::Success{}});
  ASSERT_TRUE(wait_until([] { return any_log_contains("TLS Error: TLS handshake failed"); }, 30s));
  auto context = helper_context();
  maybe_print(context);
  auto result = run_check(LogErrorClassificationCheck(), context);
  EXPECT_EQ(result.status, CheckStatus::Failed);
  EXPECT_EQ(result.message,
            "A certificate validation error occurred. This could be a server-side issue or your system clock may be "
            "wrong.");
  auto found = findings_of(result);
  ASSERT_FALSE(found.empty()) << log_text(context);
  EXPECT_EQ(found[0], "Detected: Certificate = Matched keyword: 'verify error'") << log_text(context);
  EXPECT_NE(std::find(found.begin(), found.end(), "Detected: TLS / Encryption = Matched keyword: 'ssl routines'"),
            found.end())
      << log_text(context);
}

TEST_F(DiagnosticsLab, RejectedCredentialsAreAnAuthenticationError) {
  // The server (started with an auth-user-pass-verify program that always refuses) rejects the
  // user name and password the profile carries, as a platform profile does, inline.
  std::string text = text_of(profile_);
  text.insert(text.find("<ca>"), "<auth-user-pass>\nlab-user\nnot-the-password\n</auth-user-pass>\n");
  auto profile = profile_with("rejected.ovpn", text);

  ASSERT_EQ(ask(force_reconnect(kOpenVpn, profile)), protocol::HelperResponse{protocol::resp::Success{}});
  ASSERT_TRUE(wait_until([] { return any_log_contains("OpenVPN process exited"); }, 30s)) << daemon_.stderr_text();
  auto context = helper_context();
  maybe_print(context);
  auto result = run_check(LogErrorClassificationCheck(), context);
  EXPECT_EQ(result.status, CheckStatus::Failed);
  EXPECT_EQ(result.message, "The VPN server rejected the login credentials embedded in your config.")
      << log_text(context);
  auto found = findings_of(result);
  ASSERT_FALSE(found.empty());
  EXPECT_EQ(found[0], "Detected: Authentication = Matched keyword: 'auth_failed'") << log_text(context);
  ASSERT_EQ(result.remediation.size(), 1u);
  EXPECT_EQ(result.remediation[0].command_id, FixId::RedownloadConfig);
}

// A connection the user ends: nothing in the helper's log counts as an error.
TEST_F(DiagnosticsLab, RequestedDisconnectIsNoError) {
  ASSERT_EQ(ask(force_reconnect(kOpenVpn, profile_)), protocol::HelperResponse{protocol::resp::Success{}});
  ASSERT_TRUE(wait_for_state(ConnectionState::Connected, 30s)) << daemon_.stderr_text();
  ASSERT_EQ(ask(protocol::cmd::Disconnect{}), protocol::HelperResponse{protocol::resp::Success{}});
  ASSERT_TRUE(wait_until([] { return any_log_contains("OpenVPN process stopped by the helper"); }, 10s));
  auto context = helper_context();
  maybe_print(context);
  auto result = run_check(LogErrorClassificationCheck(), context);
  EXPECT_EQ(result.status, CheckStatus::Passed) << result.message << "\n" << log_text(context);
}

}  // namespace
}  // namespace vantory::test

int main(int argc, char** argv) {
  const char* inside = std::getenv("VANTORY_IN_SANDBOX");
  if (inside && std::string_view(inside) == "1") {
    // Only this mount namespace (the sandbox's) sees the lab's resolver.
    if (const char* resolv = std::getenv("VANTORY_LAB_RESOLV_CONF")) {
      if (::mount(resolv, "/etc/resolv.conf", nullptr, MS_BIND, nullptr) != 0) {
        std::perror("binding the lab's resolv.conf over /etc/resolv.conf");
        return 1;
      }
    }
  } else if (const char* netns = std::getenv("VANTORY_LAB_CLIENT_NETNS")) {
    ::setenv("VANTORY_SANDBOX_NETNS", netns, 0);
  }
  return vantory::test::sandbox_main(argc, argv);
}

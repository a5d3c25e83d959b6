// The route and post-connect DNS checks. The lookups run in a network namespace with only
// loopback up, against targets this suite names: "localhost" resolves from the hosts file,
// anything else fails at once.
#include "app/diagnostics/checks/routing.hpp"

#include <cstdlib>

#include <gtest/gtest.h>

#include "tests/app/diagnostics/offline.hpp"

namespace {

using namespace vantory::app::diagnostics;
using namespace vantory::app::diagnostics::checks;
using vantory::app::Runtime;
using vantory::protocol::ConnectionState;
using vantory::protocol::HelperClient;
using vantory::protocol::ValidationResult;

// Runs the routes check on a context in which only the validation is filled in; nullopt plays the
// helper that supplied none. The runtime pointer is null, so the check must reach its verdict
// without using the runtime.
CheckResult routes(std::optional<ValidationResult> validation) {
  DiagnosticContext context;
  context.validation = std::move(validation);
  return RouteConflictsCheck().run(context, CheckServices{HelperClient("/nonexistent.sock"), nullptr});
}

// Keeps the order of the evidence, so comparing with a Pairs value pins the order and the absence
// of further entries as well as the content.
std::vector<std::pair<std::string, std::string>> evidence_of(const CheckResult& result) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& e : result.evidence) out.emplace_back(e.label, e.value);
  return out;
}

using Pairs = std::vector<std::pair<std::string, std::string>>;

TEST(VpnRoutesCheck, Table) {
  EXPECT_EQ(routes(std::nullopt).status, CheckStatus::Skipped);
  EXPECT_EQ(routes(std::nullopt).message, "No connection validation data was available from the helper.");

  // The fields are positional: connected, has VPN interface, has VPN routes, an optional address,
  // the default route interface, then the helper's text lines.
  auto no_interface = routes(ValidationResult{true, false, true, std::nullopt, "eth0", {}});
  EXPECT_EQ(no_interface.status, CheckStatus::Failed);
  EXPECT_EQ(no_interface.severity, Severity::Critical);
  EXPECT_EQ(no_interface.message,
            "The VPN reports as connected, but no VPN interface is present. The tunnel likely failed after startup.");
  // "eth0" was passed in, yet it is not expected here: a missing VPN interface is reported without
  // the default route's interface, unlike the missing-routes case below.
  EXPECT_EQ(evidence_of(no_interface), (Pairs{{"Has VPN interface", "false"}, {"Has VPN routes", "true"}}));
  EXPECT_EQ(no_interface.remediation.at(0).command_id, FixId::RetryConnection);
  EXPECT_FALSE(no_interface.detail);

  // Not connected, yet an interface without routes: still a failure, severity high.
  auto no_routes = routes(ValidationResult{false, true, false, std::nullopt, "wlan0", {}});
  EXPECT_EQ(no_routes.status, CheckStatus::Failed);
  EXPECT_EQ(no_routes.severity, Severity::High);
  EXPECT_EQ(evidence_of(no_routes), (Pairs{{"Has VPN interface", "true"},
                                           {"Has VPN routes", "false"},
                                           {"Default route interface", "wlan0"}}));
  EXPECT_EQ(no_routes.remediation.at(0).label, "Disconnect conflicting VPN software");
  EXPECT_TRUE(no_routes.detail);

  // With nothing connected and no interface present there is no contradiction to report, so three
  // false values pass with the same message as a healthy tunnel.
  auto quiet = routes(ValidationResult{false, false, false, std::nullopt, std::nullopt, {}});
  EXPECT_EQ(quiet.status, CheckStatus::Passed);
  EXPECT_EQ(quiet.message, "The helper sees the expected VPN interface and routes.");
  EXPECT_EQ(evidence_of(quiet), (Pairs{{"Has VPN interface", "false"}, {"Has VPN routes", "false"}}));
  EXPECT_FALSE(quiet.detail);

  auto up = routes(ValidationResult{true, true, true, "10.8.0.2", "tun0", {"Interface tun0 is up", "Route ok"}});
  EXPECT_EQ(up.status, CheckStatus::Passed);
  // The two text lines are joined with "; ". In the quiet case the list is empty and the detail
  // stays unset instead of becoming an empty string.
  EXPECT_EQ(up.detail, "Interface tun0 is up; Route ok");
  EXPECT_EQ(evidence_of(up).back(), (std::pair<std::string, std::string>{"Default route interface", "tun0"}));
}

// Sets the lookup targets for one scope. The variable belongs to the whole process and is removed
// at the end, not put back to an earlier value, so the object has to be declared before the check
// runs and outlive it.
struct Targets {
  explicit Targets(const char* value) { ::setenv("VANTORY_TEST_POST_CONNECT_DNS_TARGETS", value, 1); }
  ~Targets() { ::unsetenv("VANTORY_TEST_POST_CONNECT_DNS_TARGETS"); }
};

// The runtime lives in this frame and the check gets a bare pointer to it, so the check must have
// finished with it by the time run returns.
CheckResult dns_after_connect(DiagnosticContext context) {
  Runtime runtime{1, 4};
  return ConnectedDnsCheck().run(context, CheckServices{HelperClient("/nonexistent.sock"), &runtime});
}

TEST(DnsAfterConnectCheck, SkippedWithoutATunnel) {
  // A target that does resolve, so a skip here can come only from the missing tunnel and not from
  // a failed lookup.
  Targets targets("localhost:443");
  DiagnosticContext context;
  context.validation = ValidationResult{false, false, false, std::nullopt, std::nullopt, {}};
  auto result = dns_after_connect(context);
  EXPECT_EQ(result.status, CheckStatus::Skipped);
  EXPECT_EQ(result.message, "The VPN is not connected, so post-connect DNS checks were skipped.");
}

TEST(DnsAfterConnectCheck, HelperStateConnectedIsEnoughAndOneTargetPasses) {
  // The first name fails and the second resolves: one success is enough to pass, and the evidence
  // names the target that resolved, not the one that failed.
  Targets targets("nosuch.invalid:443,localhost:443");
  DiagnosticContext context;
  context.helper_state = ConnectionState::Connected;  // no validation at all
  auto result = dns_after_connect(context);
  EXPECT_EQ(result.status, CheckStatus::Passed);
  EXPECT_EQ(result.message, "Post-connect DNS lookups succeeded.");
  EXPECT_EQ(evidence_of(result), (Pairs{{"Resolved target", "localhost:443"}}));
  // The routes check has nothing to judge in that context.
  EXPECT_EQ(RouteConflictsCheck().run(context, CheckServices{HelperClient("/x"), nullptr}).status,
            CheckStatus::Skipped);
}

TEST(DnsAfterConnectCheck, NothingResolvesWarns) {
  Targets targets("nosuch.invalid:443,also-missing.invalid:443");
  DiagnosticContext context;
  // Here the connected flag of the validation stands for the tunnel, where the test above relied
  // on the helper's state. No lookup succeeds, because .invalid is a reserved domain that is not
  // in public DNS.
  context.validation = ValidationResult{true, true, true, std::nullopt, std::nullopt, {}};
  auto result = dns_after_connect(context);
  EXPECT_EQ(result.status, CheckStatus::Warning);
  EXPECT_EQ(result.severity, Severity::High);
  EXPECT_EQ(result.confidence, Confidence::Likely);
  EXPECT_EQ(result.message, "The tunnel appears to be connected, but DNS lookups are failing after connect.");
  EXPECT_TRUE(result.evidence.empty());
  ASSERT_EQ(result.remediation.size(), 1u);
  EXPECT_EQ(result.remediation[0].command_id, FixId::FlushDns);
}

TEST(DnsAfterConnectCheck, ShippedTargetsAreTheServiceThenAPublicSite) {
  ::unsetenv("VANTORY_TEST_POST_CONNECT_DNS_TARGETS");
  auto targets = post_connect_dns_targets();
  ASSERT_EQ(targets.size(), 2u);
  EXPECT_TRUE(targets[0].ends_with(":443")) << targets[0];
  // A slash would mean that a URL had been given where host:port is expected.
  EXPECT_EQ(targets[0].find('/'), std::string::npos) << targets[0];
  EXPECT_EQ(targets[1], "www.google.com:443");
}

}  // namespace

int main(int argc, char** argv) {
  // Entered before any test starts a thread, since a thread inherits the network namespace of the
  // one that creates it. Listing runs no lookups and skips this; if the namespace cannot be
  // entered the program ends with 1 before a test could reach a real network.
  if (!vantory::testing::listing_tests(argc, argv) && !vantory::testing::enter_offline_network()) return 1;
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}

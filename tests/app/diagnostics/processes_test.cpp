// The other-VPN and security-filtering checks: process-name tables, and the real checks reading
// ps fixtures from a stub ps on PATH.
#include <gtest/gtest.h>

#include "app/diagnostics/checks/conflicts.hpp"
#include "app/diagnostics/checks/firewall.hpp"
#include "app/diagnostics/probes/outside_program.hpp"
#include "tests/app/diagnostics/stub_programs.hpp"

namespace {

using namespace vantory::app::diagnostics;
using namespace vantory::app::diagnostics::checks;
using vantory::protocol::HelperClient;
using vantory::testing::StubPrograms;
using Names = std::vector<std::string>;

std::vector<std::string> evidence_pairs(const CheckResult& result) {
  std::vector<std::string> out;
  for (const auto& e : result.evidence) out.push_back(e.label + "=" + e.value);
  return out;
}

TEST(OtherVpnCheck, Tables) {
  EXPECT_EQ(kOtherVpnSignatures.size(), 25u);
  auto none = other_vpn_result({"systemd", "bash", "Xorg"});
  EXPECT_EQ(none.status, CheckStatus::Passed);
  EXPECT_EQ(none.message, "No other VPN software detected running.");

  auto openvpn = other_vpn_result({"OpenVPN"});
  EXPECT_EQ(openvpn.status, CheckStatus::Warning);
  EXPECT_EQ(openvpn.message,
            "We noticed OpenVPN (separate instance) running. Having two VPN clients active at the same time usually "
            "causes conflicts. Try disconnecting the other VPN first.");
  EXPECT_EQ(evidence_pairs(openvpn), (Names{"Running process=OpenVPN (separate instance) (openvpn)"}));
  ASSERT_EQ(openvpn.remediation.size(), 1u);
  EXPECT_EQ(openvpn.remediation[0].label, "Disconnect other VPN software");
  EXPECT_EQ(openvpn.remediation[0].description,
            "Close or disconnect OpenVPN (separate instance) before connecting with Vantory VPN. Two VPN clients "
            "running simultaneously often conflict over network adapters and routes.");

  // Products merge under the first keyword that matched; a corporate keyword turns the outcome.
  auto gp = other_vpn_result({"PanGPA", "PanGPS"});
  EXPECT_EQ(gp.severity, Severity::High);
  EXPECT_EQ(gp.confidence, Confidence::Likely);
  EXPECT_EQ(gp.message,
            "We detected corporate security software running (Palo Alto GlobalProtect). This may block or interfere "
            "with VPN connections. You may need to contact your IT department.");
  EXPECT_EQ(evidence_pairs(gp), (Names{"Running process=Palo Alto GlobalProtect (pangpa)"}));
  EXPECT_EQ(gp.remediation.at(0).action_type, RemediationType::ContactSupport);

  auto two = other_vpn_result({"nordvpnd", "wireguard"});
  EXPECT_TRUE(two.message.starts_with("We noticed WireGuard, NordVPN running.")) << two.message;

  // The mixed-case keyword is matched without case and shown as written.
  auto ds = other_vpn_result({"DSACCESSSERVICE"});
  EXPECT_EQ(evidence_pairs(ds), (Names{"Running process=Cisco Secure Client (dsAccessService)"}));
  EXPECT_FALSE(ds.detail);
}

TEST(OtherVpnCheck, OurOwnHelperTunnelIsNotAnotherVpn) {
  const char* ps =
      "    1     0 systemd\n"
      "  812     1 vantory-helper\n"
      "  900   812 openvpn\n"        // our tunnel: the helper's own child
      " 1200     1 openvpn\n"        // someone else's
      " 1300  1299 Web Content\n"    // names may hold spaces
      "garbage line\n";
  EXPECT_EQ(processes_except_our_tunnel(ps), (Names{"systemd", "vantory-helper", "openvpn", "Web Content"}));
  EXPECT_EQ(processes_except_our_tunnel("  1 0 systemd\n  5 1 vantory-helper\n  6 5 openvpn\n"),
            (Names{"systemd", "vantory-helper"}));
}

TEST(OtherVpnCheck, ReadsPsThroughThePath) {
  StubPrograms stubs;
  stubs.add_printing("ps", "  1 0 systemd\n 10 1 vantory-helper\n 11 10 openvpn\n 12 1 nordvpnd\n");
  auto result = OtherVpnCheck().run(DiagnosticContext{}, CheckServices{HelperClient("/x"), nullptr});
  EXPECT_EQ(evidence_pairs(result), (Names{"Running process=NordVPN (nordvpn)"}));
}

// A busy machine lists thousands of processes: another VPN at the end of the list is still seen.
TEST(OtherVpnCheck, ReadsALongProcessList) {
  std::string ps = "    1     0 systemd\n";
  for (long pid = 100; pid < 6100; ++pid) ps += "  " + std::to_string(pid) + "     1 kworker/u16:3-events_unbound\n";
  ps += " 9000     1 nordvpnd\n";
  ASSERT_GT(ps.size(), vantory::app::diagnostics::probes::kProbeOutputCap);
  StubPrograms stubs;
  stubs.add_printing("ps", ps);
  auto result = OtherVpnCheck().run(DiagnosticContext{}, CheckServices{HelperClient("/x"), nullptr});
  EXPECT_EQ(evidence_pairs(result), (Names{"Running process=NordVPN (nordvpn)"}));
}

TEST(OtherVpnCheck, NoPsPasses) {
  StubPrograms stubs;  // nothing on PATH
  auto result = OtherVpnCheck().run(DiagnosticContext{}, CheckServices{HelperClient("/x"), nullptr});
  EXPECT_EQ(result.status, CheckStatus::Passed);
}

TEST(SecuritySoftwareCheck, Tables) {
  EXPECT_EQ(kSecurityAgentSignatures.size(), 8u);
  auto none = security_software_result({"openvpn", "bash"});
  EXPECT_EQ(none.status, CheckStatus::Passed);
  EXPECT_EQ(none.message, "No known network filtering or corporate security agents were detected.");

  auto gp = security_software_result({"PanGPA", "PanGPS"});
  EXPECT_EQ(evidence_pairs(gp), (Names{"Detected process=Palo Alto GlobalProtect (pangpa)"}));

  // Rows are not merged: two keywords of one product give two findings.
  auto both = security_software_result({"GlobalProtect", "pangpa", "ZSATunnel"});
  EXPECT_EQ(both.status, CheckStatus::Warning);
  EXPECT_EQ(both.severity, Severity::High);
  EXPECT_EQ(both.confidence, Confidence::Likely);
  EXPECT_EQ(both.message,
            "Detected network filtering software: Zscaler Tunnel, Palo Alto GlobalProtect, Palo Alto GlobalProtect. "
            "HTTPS inspection or managed-network controls may interfere with VPN negotiation.");
  EXPECT_EQ(both.detail,
            "This is not automatically wrong, but these products often enforce proxying, certificate inspection, or "
            "policy-based VPN blocking.");
  EXPECT_EQ(evidence_pairs(both), (Names{"Detected process=Zscaler Tunnel (zsatunnel)",
                                 "Detected process=Palo Alto GlobalProtect (globalprotect)",
                                 "Detected process=Palo Alto GlobalProtect (pangpa)"}));
  EXPECT_EQ(both.remediation.at(0).label, "Confirm security policy requirements");
}

TEST(SecuritySoftwareCheck, ReadsPsThroughThePath) {
  StubPrograms stubs;
  stubs.add_printing("ps", "systemd\n  \n FortiClient  \n");
  auto result = SecuritySoftwareCheck().run(DiagnosticContext{}, CheckServices{HelperClient("/x"), nullptr});
  EXPECT_EQ(evidence_pairs(result), (Names{"Detected process=FortiClient (forticlient)"}));
}

}  // namespace

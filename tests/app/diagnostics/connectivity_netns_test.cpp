// The connectivity and clock checks against worlds built in a private network namespace per
// test: no route at all, a loopback world with listeners, a DNS responder, HTTP and HTTPS
// servers and a recording proxy, and a black hole where nothing ever answers. No packet leaves
// the namespace.
#include <cstdlib>
#include <memory>

#include <gtest/gtest.h>
#include <httplib.h>

#include "app/diagnostics/checks/clock.hpp"
#include "app/diagnostics/checks/connectivity.hpp"
#include "app/runtime/runtime.hpp"
#include "net_world.hpp"

namespace diag = vantory::app::diagnostics;
namespace checks = vantory::app::diagnostics::checks;
using vantory::test::DnsResponder;
using vantory::test::NetWorld;
using vantory::test::RecordingProxy;
using vantory::test::TcpListener;
using vantory::test::TestCertificates;
using Records = std::map<std::string, std::vector<std::string>>;

namespace {

// Cleared before and after each test. A proxy or override from the developer's shell would
// otherwise steer the probes, and a value set by one test would leak into the next. A test that
// sets another variable has to add its name here, since nothing else unsets it on a failed
// assertion.
constexpr const char* kOverrides[] = {"VANTORY_TEST_PROBE_TARGETS",      "VANTORY_TEST_PUBLIC_DNS_PROBE",
                                      "VANTORY_TEST_CAPTIVE_PORTAL_URL", "VANTORY_TEST_CLOCK_REFERENCE_URL",
                                      "VANTORY_TEST_CA_BUNDLE",          "HTTP_PROXY",
                                      "HTTPS_PROXY",                     "ALL_PROXY",
                                      "http_proxy",                      "https_proxy",
                                      "all_proxy",                       "NO_PROXY",
                                      "no_proxy"};

// 10.66.0.0/24 lies behind the black hole; 10.77.0.1 is ours on lo. glibc would put the local
// address first; this precedence keeps the responder's order.
constexpr const char* kKeepOrder = "precedence ::ffff:10.66.0.0/120 100\nprecedence ::ffff:10.77.0.0/120 10\n";

// Gives each test a fresh network world and runtime. Tests first shape the world (addresses,
// routes, resolver, environment), then call run(), because the checks take what they probe from
// that surrounding state as well as from the context.
class NetChecks : public ::testing::Test {
 protected:
  // The order matters: on Linux a new thread inherits the network namespace of the thread that
  // creates it. The world therefore comes first, and the runtime, with any threads it starts,
  // after it.
  void SetUp() override {
    for (const char* name : kOverrides) ::unsetenv(name);
    world_ = std::make_unique<NetWorld>();
    runtime_ = std::make_unique<vantory::app::Runtime>(2, 16);
    services_.runtime = runtime_.get();
  }
  // The runtime is shut down while the world still exists, so that work left over from a timed-out
  // probe is dealt with before its network goes away.
  void TearDown() override {
    runtime_->shutdown();
    world_.reset();
    for (const char* name : kOverrides) ::unsetenv(name);
  }

  // Each call uses a newly constructed check, so nothing carries over between two runs in one
  // test. What differs between them is the context, the environment and the world.
  template <class Check>
  diag::CheckResult run(const diag::DiagnosticContext& context = {}) {
    return Check{}.run(context, services_);
  }
  // Leaving out the port or protocol stands for a profile that does not state them. The port check
  // then reports 1194 and udp, as the UDP test below expects.
  static diag::DiagnosticContext server(std::string host, std::optional<std::uint16_t> port = std::nullopt,
                                        std::optional<std::string> protocol = std::nullopt) {
    diag::DiagnosticContext context;
    context.vpn_server_host = std::move(host);
    context.vpn_server_port = port;
    context.vpn_protocol = std::move(protocol);
    return context;
  }
  // The kernel picks a free port, and the listener closes when the function returns, after the
  // number has been read. Nothing listens there any more, so a connection to that port on a local
  // address is refused at once instead of timing out.
  static std::uint16_t closed_port() {
    TcpListener probe("127.0.0.1", 0);
    return probe.port();
  }

  // Held by pointer so that SetUp and TearDown decide when the world begins and ends, rather than
  // the fixture's constructor and destructor.
  std::unique_ptr<NetWorld> world_;
  std::unique_ptr<vantory::app::Runtime> runtime_;
  // Holds a plain pointer to the runtime owned by runtime_, so it can be used only between SetUp
  // and TearDown.
  diag::CheckServices services_;
};

// The evidence the port check is expected to give whether it passes, warns or skips a UDP profile.
// Vectors compare element by element, so the order server, port, protocol is part of the
// expectation.
std::vector<diag::Evidence> facts(const std::string& host, std::uint16_t port, const std::string& protocol) {
  return {{"Server", host, false}, {"Port", std::to_string(port), false}, {"Protocol", protocol, false}};
}

// An HTTP(S) server on 127.0.0.1 in the test's namespace, on a thread of its own.
template <class Server>
class Serving {
 public:
  // The arguments go straight to the server's constructor: none for plain HTTP, the certificate
  // and key paths for TLS.
  template <class... Args>
  explicit Serving(Args&&... args) : server_(std::forward<Args>(args)...) {}
  // stop() makes listen_after_bind() return, and the join then waits for the thread, which still
  // uses server_. Destroying a joinable std::thread would end the whole test program. The
  // joinable() test covers a server that was never started.
  ~Serving() {
    server_.stop();
    if (thread_.joinable()) thread_.join();
  }
  Server& server() { return server_; }
  // Binding happens on the caller's thread, so the port is known on return and the socket already
  // queues connections, even if the new thread has not begun to accept them. Port 0 picks a free
  // one; a fixed port that cannot be bound gives -1, which the caller has to check.
  int start(int port = 0) {
    port_ = port == 0 ? server_.bind_to_any_port("127.0.0.1") : (server_.bind_to_port("127.0.0.1", port) ? port : -1);
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    return port_;
  }

 private:
  Server server_;
  std::thread thread_;
  int port_ = -1;
};

// Formats a moment as an HTTP Date header, always in GMT and cut to whole seconds: 13:20:12.9 UTC
// on 16 December 2026 becomes "Wed, 16 Dec 2026 13:20:12 GMT". The server's handlers call it on
// their own threads, hence gmtime_r, which fills a local struct instead of a shared one.
std::string http_date(std::chrono::system_clock::time_point moment) {
  std::time_t t = std::chrono::system_clock::to_time_t(moment);
  std::tm tm{};
  ::gmtime_r(&t, &tm);
  // The text takes 29 characters and a terminating null, so 64 bytes leave ample room.
  char buffer[64];
  std::strftime(buffer, sizeof buffer, "%a, %d %b %Y %H:%M:%S GMT", &tm);
  return buffer;
}

}  // namespace

// --- no route at all ---------------------------------------------------------------------------

TEST_F(NetChecks, NoRouteConnectivityFailsCritical) {
  // With no route the three connections fail, which makes this the critical case: status, severity
  // and confidence are checked along with the full user-facing text.
  auto result = run<checks::InternetConnectivityCheck>();
  EXPECT_EQ(result.status, diag::CheckStatus::Failed);
  EXPECT_EQ(result.severity, diag::Severity::Critical);
  EXPECT_EQ(result.confidence, diag::Confidence::Confirmed);
  EXPECT_EQ(result.message,
            "We can't reach the internet from your device. Check that your WiFi or ethernet is connected and try "
            "again.");
  EXPECT_EQ(result.detail,
            "Attempted TCP connections to Cloudflare (1.1.1.1), Google (8.8.8.8), and Quad9 (9.9.9.9) DNS servers on "
            "port 53. All failed.");
  // The missing default route is listed before the unreachable targets. In the passing case
  // further down, the route comes after the reachable target instead.
  std::vector<diag::Evidence> expected{{"Default route", "Not found", false},
                                       {"Unreachable", "Cloudflare DNS", false},
                                       {"Unreachable", "Google DNS", false},
                                       {"Unreachable", "Quad9 DNS", false}};
  EXPECT_EQ(result.evidence, expected);
  ASSERT_EQ(result.remediation.size(), 1u);
  EXPECT_EQ(result.remediation[0].label, "Check your network connection");
  EXPECT_EQ(result.remediation[0].description,
            "Make sure your WiFi is connected or your ethernet cable is plugged in. Try opening a website in your "
            "browser to confirm.");
}

TEST_F(NetChecks, NoRouteDnsFailsWithTheFlushBranch) {
  // Neither the server name nor the reference name can be looked up, so the check blames the local
  // DNS setup and offers a cache flush. When only the server name fails, it suggests a new
  // configuration instead.
  auto result = run<checks::DnsResolutionCheck>(server("vpn.lab.test"));
  EXPECT_EQ(result.status, diag::CheckStatus::Failed);
  EXPECT_EQ(result.severity, diag::Severity::High);
  EXPECT_EQ(result.message,
            "We couldn't look up the VPN server address. Your DNS settings might need attention, or your network may "
            "be filtering DNS requests.");
  // Stops the test here if there is no detail, since the next lines dereference it.
  ASSERT_TRUE(result.detail);
  // The resolver's own error text sits between the fixed beginning and end, and it depends on the
  // system, so only the two ends are compared.
  EXPECT_TRUE(result.detail->starts_with("Failed to resolve 'vpn.lab.test': ")) << *result.detail;
  EXPECT_TRUE(result.detail->ends_with(". General DNS also failed.")) << *result.detail;
  std::vector<diag::Evidence> expected{{"Hostname", "vpn.lab.test", false}, {"General DNS", "Also failing", false}};
  EXPECT_EQ(result.evidence, expected);
  ASSERT_EQ(result.remediation.size(), 2u);
  EXPECT_EQ(result.remediation[0].label, "Check your DNS settings");
  EXPECT_EQ(result.remediation[0].action_type, diag::RemediationType::UserAction);
  EXPECT_EQ(result.remediation[1].label, "Flush DNS cache");
  EXPECT_EQ(result.remediation[1].command_id, diag::FixId::FlushDns);
}

TEST_F(NetChecks, NoRouteLaterChecksSkipWithTheirTexts) {
  // The port check resolves the name before it connects. A failed lookup gives Skipped with no
  // evidence, not a warning about the port, because the port was never tried.
  auto port = run<checks::PortReachabilityCheck>(server("vpn.lab.test", 443, "tcp"));
  EXPECT_EQ(port.status, diag::CheckStatus::Skipped);
  EXPECT_EQ(port.message, "Could not resolve VPN server hostname; port check skipped.");
  EXPECT_TRUE(port.evidence.empty());

  // The release endpoints themselves: their names cannot even be looked up here.
  auto portal = run<checks::CaptivePortalCheck>();
  EXPECT_EQ(portal.status, diag::CheckStatus::Skipped);
  EXPECT_TRUE(portal.message.starts_with("Could not perform captive portal check (")) << portal.message;
  EXPECT_TRUE(portal.message.ends_with("). See internet connectivity result.")) << portal.message;

  auto clock = run<checks::ClockSkewCheck>();
  EXPECT_EQ(clock.status, diag::CheckStatus::Skipped);
  EXPECT_TRUE(clock.message.starts_with("Could not compare the system clock to a trusted remote source: "))
      << clock.message;
}

TEST_F(NetChecks, NoHostSkipsBothServerChecks) {
  // The default context has no host. Both checks report this as Skipped with a text of their own,
  // so a missing profile does not look like a network failure.
  auto dns = run<checks::DnsResolutionCheck>();
  EXPECT_EQ(dns.status, diag::CheckStatus::Skipped);
  EXPECT_EQ(dns.message, "No VPN server hostname available to test DNS resolution.");
  auto port = run<checks::PortReachabilityCheck>();
  EXPECT_EQ(port.status, diag::CheckStatus::Skipped);
  EXPECT_EQ(port.message, "No VPN server hostname available to test port reachability.");
}

// --- a loopback world ------------------------------------------------------------------------

TEST_F(NetChecks, OnlyQuad9AnswersPasses) {
  // A /32 on loopback makes this address local, while the other two targets still have no route.
  // One answer out of three is enough to pass, and the evidence names only the target that
  // answered: neither the failed ones nor the missing default route appear.
  world_->add_loopback_address("9.9.9.9/32");
  TcpListener quad9("9.9.9.9", 53);
  auto result = run<checks::InternetConnectivityCheck>();
  EXPECT_EQ(result.status, diag::CheckStatus::Passed);
  EXPECT_EQ(result.message, "Internet connection is working normally.");
  EXPECT_EQ(result.evidence, (std::vector<diag::Evidence>{{"Reachable", "Quad9 DNS", false}}));
}

TEST_F(NetChecks, ReachableTargetsAndTheDefaultRouteAreListed) {
  // The black hole supplies the default route, and the address added next is local, so connections
  // to it do not enter the hole. The other two targets do, and get no answer.
  world_->add_black_hole();
  world_->add_loopback_address("1.1.1.1/32");
  TcpListener cloudflare("1.1.1.1", 53);
  auto result = run<checks::InternetConnectivityCheck>();
  EXPECT_EQ(result.status, diag::CheckStatus::Passed);
  ASSERT_EQ(result.evidence.size(), 2u);
  EXPECT_EQ(result.evidence[0], (diag::Evidence{"Reachable", "Cloudflare DNS", false}));
  EXPECT_EQ(result.evidence[1].label, "Default route");
  // Only the start is compared, because the route line may go on after the device name.
  EXPECT_TRUE(result.evidence[1].value.starts_with("default dev vtbh0")) << result.evidence[1].value;
}

TEST_F(NetChecks, NxdomainWithAWorkingReferenceLookup) {
  // The responder knows the reference name but not the server's. That is how the check tells a
  // wrong server name from broken DNS: the reference lookup succeeds while the other fails.
  DnsResponder dns(Records{{"one.one.one.one", {"127.0.0.1"}}});  // the release reference name
  auto result = run<checks::DnsResolutionCheck>(server("nosuch.lab.test"));
  EXPECT_EQ(result.status, diag::CheckStatus::Failed);
  EXPECT_EQ(result.severity, diag::Severity::High);
  EXPECT_EQ(result.message,
            "The VPN server hostname 'nosuch.lab.test' could not be resolved, but other DNS lookups work. The server "
            "name may be incorrect or temporarily unavailable.");
  ASSERT_TRUE(result.detail);
  EXPECT_TRUE(result.detail->starts_with("DNS lookup error: ")) << *result.detail;
  std::vector<diag::Evidence> expected{{"Hostname", "nosuch.lab.test", false}, {"General DNS", "Working", false}};
  EXPECT_EQ(result.evidence, expected);
  ASSERT_EQ(result.remediation.size(), 2u);
  // A new configuration comes first because the name in the profile is the suspect here; there is
  // no cache flush in this branch.
  EXPECT_EQ(result.remediation[0].command_id, diag::FixId::RedownloadConfig);
  EXPECT_EQ(result.remediation[1].action_type, diag::RemediationType::ContactSupport);
  // The reference lookup comes first.
  auto asked = dns.queries();
  ASSERT_FALSE(asked.empty());
  EXPECT_EQ(asked.front(), "one.one.one.one");
}

TEST_F(NetChecks, NxdomainWithoutAWorkingReferenceLookup) {
  // With no records the reference lookup fails as well, so the same unknown server name now leads
  // to the general DNS failure and its flush step.
  DnsResponder dns(Records{});
  auto result = run<checks::DnsResolutionCheck>(server("nosuch.lab.test", 443));
  EXPECT_EQ(result.status, diag::CheckStatus::Failed);
  EXPECT_EQ(result.evidence[1], (diag::Evidence{"General DNS", "Also failing", false}));
  EXPECT_EQ(result.remediation[1].command_id, diag::FixId::FlushDns);
}

TEST_F(NetChecks, ResolvedAddressesInTheResolversOrder) {
  world_->add_black_hole();  // a route to 10.66.0.9, or glibc would put it last as unusable
  world_->set_gai_conf(kKeepOrder);
  world_->add_loopback_address("10.77.0.1/32");
  DnsResponder dns(Records{{"vpn.lab.test", {"10.66.0.9", "10.77.0.1"}}});
  auto result = run<checks::DnsResolutionCheck>(server("vpn.lab.test"));
  EXPECT_EQ(result.status, diag::CheckStatus::Passed);
  EXPECT_EQ(result.message, "VPN server hostname 'vpn.lab.test' resolved successfully.");
  std::vector<diag::Evidence> expected{{"Resolved IP", "10.66.0.9", false}, {"Resolved IP", "10.77.0.1", false}};
  EXPECT_EQ(result.evidence, expected);
}

TEST_F(NetChecks, AddressLiteralsNeedNoQuery) {
  DnsResponder dns(Records{});
  // The third pair shows that the brackets around an IPv6 literal are removed before the address
  // is reported: "[2001:db8::6]" becomes "2001:db8::6".
  for (const auto& [host, shown] : std::vector<std::pair<std::string, std::string>>{
           {"192.0.2.10", "192.0.2.10"}, {"2001:db8::5", "2001:db8::5"}, {"[2001:db8::6]", "2001:db8::6"}}) {
    auto result = run<checks::DnsResolutionCheck>(server(host));
    EXPECT_EQ(result.status, diag::CheckStatus::Passed) << host;
    EXPECT_EQ(result.evidence, (std::vector<diag::Evidence>{{"Resolved IP", shown, false}})) << host;
  }
  // The responder has no records, yet the literals passed. The reference name may still be asked
  // for; any other name here would mean that a literal had been sent to DNS.
  for (const auto& name : dns.queries()) EXPECT_EQ(name, "one.one.one.one");
}

// The first address lies behind the black hole and the second has a listener. Passing shows that a
// timeout on one address does not end the check and that the next one still gets its turn.
TEST_F(NetChecks, PortPassesOnTheSecondAddressAfterTheFirstTimesOut) {
  world_->add_black_hole();
  world_->set_gai_conf(kKeepOrder);
  world_->add_loopback_address("10.77.0.1/32");
  TcpListener vpn("10.77.0.1", 0);
  DnsResponder dns(Records{{"vpn.lab.test", {"10.66.0.9", "10.77.0.1"}}});
  // The protocol is given in upper case and expected back in lower case in the evidence;
  // "tcp-client" counts as TCP, so a connection is really attempted.
  auto result = run<checks::PortReachabilityCheck>(server("vpn.lab.test", vpn.port(), "TCP-CLIENT"));
  EXPECT_EQ(result.status, diag::CheckStatus::Passed);
  EXPECT_EQ(result.message, "VPN server port " + std::to_string(vpn.port()) + " is reachable on vpn.lab.test.");
  EXPECT_EQ(result.evidence, facts("vpn.lab.test", vpn.port(), "tcp-client"));
}

TEST_F(NetChecks, PortWarningSaysWhatHappened) {
  world_->add_black_hole();
  world_->set_gai_conf(kKeepOrder);
  world_->add_loopback_address("10.77.0.1/32");
  DnsResponder dns(Records{{"two.lab.test", {"10.66.0.9", "10.77.0.1"}}});
  const std::uint16_t closed = closed_port();
  struct Row {
    std::string host;
    std::string happened;
  };
  // One address gives a plain sentence, while several are listed in brackets in the order they
  // were tried, each with its own outcome. Each row must contain "{}" once, because the loop puts
  // the port there; a row without it would make replace() throw.
  const std::vector<Row> rows = {
      {"127.0.0.1", "TCP connection to 127.0.0.1:{} was refused"},
      {"10.66.0.9", "TCP connection to 10.66.0.9:{} timed out after 500 milliseconds"},
      {"two.lab.test",
       "TCP connection to two.lab.test:{} failed on every address (10.66.0.9 timed out after 500 milliseconds; "
       "10.77.0.1 was refused)"},
  };
  for (const auto& row : rows) {
    auto result = run<checks::PortReachabilityCheck>(server(row.host, closed, "tcp"));
    std::string expected_detail = row.happened;
    expected_detail.replace(expected_detail.find("{}"), 2, std::to_string(closed));
    expected_detail += " while testing the configured tcp transport.";
    EXPECT_EQ(result.status, diag::CheckStatus::Warning) << row.host;
    EXPECT_EQ(result.severity, diag::Severity::Medium);
    EXPECT_EQ(result.confidence, diag::Confidence::Possible);
    EXPECT_EQ(result.message, "We couldn't reach the VPN server over tcp on port " + std::to_string(closed) +
                                  ". This may indicate a firewall, proxy, or server-side outage.");
    EXPECT_EQ(result.detail, expected_detail);
    EXPECT_EQ(result.evidence, facts(row.host, closed, "tcp"));
    ASSERT_EQ(result.remediation.size(), 1u);
    EXPECT_EQ(result.remediation[0].description,
              "Make sure your firewall allows outbound connections on port " + std::to_string(closed) +
                  ". If you're on a corporate or public network, VPN traffic may be blocked.");
  }
}

TEST_F(NetChecks, PortUnreachableNetworkIsNamed) {
  // No black hole is added, so there is no route to this address. The connection fails at once
  // with the system's error, and the detail names that error instead of a timeout.
  auto result = run<checks::PortReachabilityCheck>(server("203.0.113.5", 443, "tcp4"));
  EXPECT_EQ(result.status, diag::CheckStatus::Warning);
  EXPECT_EQ(result.detail,
            "TCP connection to 203.0.113.5:443 failed (network unreachable) while testing the configured tcp4 "
            "transport.");
}

TEST_F(NetChecks, UdpProfilesSkipAfterResolving) {
  // Neither port nor protocol is given, so the evidence shows the defaults 1194 and udp. The
  // address is a literal, which needs no resolver, and no route to it is needed because no
  // connection is tried.
  auto udp = run<checks::PortReachabilityCheck>(server("192.0.2.1"));
  EXPECT_EQ(udp.status, diag::CheckStatus::Skipped);
  EXPECT_EQ(udp.message,
            "The VPN profile uses UDP. This client cannot prove UDP reachability without sending live VPN traffic, "
            "so the check avoids a misleading TCP-based result.");
  EXPECT_EQ(udp.evidence, facts("192.0.2.1", 1194, "udp"));
  auto udp6 = run<checks::PortReachabilityCheck>(server("192.0.2.1", 53, "UDP6"));
  // A stated port is kept, and the protocol is shown in lower case.
  EXPECT_EQ(udp6.evidence, facts("192.0.2.1", 53, "udp6"));

  DnsResponder dns(Records{});
  // This is a UDP profile too, but its name does not resolve. The lookup message wins over the UDP
  // one, which shows that resolving comes first.
  auto unresolved = run<checks::PortReachabilityCheck>(server("nosuch.lab.test"));
  EXPECT_EQ(unresolved.message, "Could not resolve VPN server hostname; port check skipped.");
}

TEST_F(NetChecks, CaptivePortalStatusTable) {
  Serving<httplib::Server> http;
  http.server().Get("/generate_204", [](const httplib::Request&, httplib::Response& res) { res.status = 204; });
  // A 204 should carry no body. This one sets one anyway, and the status alone still decides the
  // result.
  http.server().Get("/with-body", [](const httplib::Request&, httplib::Response& res) {
    res.status = 204;
    res.set_content("ignored", "text/plain");
  });
  // The check must report this redirect, not follow it: the evidence expected below is the 302
  // itself.
  http.server().Get("/login", [](const httplib::Request&, httplib::Response& res) {
    res.status = 302;
    res.set_header("Location", "http://127.0.0.1/portal");
  });
  // A 200 where 204 is expected means something answered in the server's place, but without a
  // redirect to a sign-in page. That gives a warning, not a failure. The body is 262144 bytes.
  http.server().Get("/filtered", [](const httplib::Request&, httplib::Response& res) {
    res.status = 200;
    res.set_content(std::string(256 << 10, 'x'), "application/octet-stream");  // never read
  });
  const int port = http.start();
  struct Row {
    std::string path;
    diag::CheckStatus status;
    std::string evidence;
  };
  const Row rows[] = {
      {"/generate_204", diag::CheckStatus::Passed, "204 No Content"},
      {"/with-body", diag::CheckStatus::Passed, "204 No Content"},
      {"/login", diag::CheckStatus::Failed, "302 (redirect)"},
      {"/filtered", diag::CheckStatus::Warning, "200"},
  };
  // The address is set anew for each row and takes effect in the run that follows, so one server
  // covers the whole table.
  for (const auto& row : rows) {
    ::setenv("VANTORY_TEST_CAPTIVE_PORTAL_URL", ("http://127.0.0.1:" + std::to_string(port) + row.path).c_str(), 1);
    auto result = run<checks::CaptivePortalCheck>();
    EXPECT_EQ(result.status, row.status) << row.path << ": " << result.message;
    EXPECT_EQ(result.evidence, (std::vector<diag::Evidence>{{"HTTP status", row.evidence, false}})) << row.path;
    if (row.status == diag::CheckStatus::Failed) {
      EXPECT_EQ(result.severity, diag::Severity::High);
      // at(0) throws if the list is empty, so a missing step fails the test instead of reading
      // past the end.
      EXPECT_EQ(result.remediation.at(0).label, "Sign in to your network");
    }
    if (row.status == diag::CheckStatus::Warning) {
      EXPECT_EQ(result.severity, diag::Severity::Medium);
      EXPECT_EQ(result.remediation.at(0).label, "Check your network");
    }
  }
}

TEST_F(NetChecks, CaptivePortalReleaseAddressThroughTheLocalResolver) {
  // No override is set here, so the check uses its built-in address, and the responder points that
  // host name at the local server.
  DnsResponder dns(Records{{"connectivitycheck.gstatic.com", {"127.0.0.1"}}});
  Serving<httplib::Server> http;
  http.server().Get("/generate_204", [](const httplib::Request&, httplib::Response& res) { res.status = 204; });
  // The built-in address uses plain HTTP on its standard port, so the server must have exactly
  // port 80. If it cannot be bound, start() returns -1 and the test stops here. The private
  // namespace keeps this apart from a web server on the machine itself.
  ASSERT_EQ(http.start(80), 80);
  auto result = run<checks::CaptivePortalCheck>();
  EXPECT_EQ(result.status, diag::CheckStatus::Passed) << result.message;
  EXPECT_EQ(result.message, "No captive portal detected. Your network allows direct internet access.");
}

TEST_F(NetChecks, UpperCaseHttpProxyCarriesTheProbe) {
  RecordingProxy proxy;
  ::setenv("HTTP_PROXY", ("http://user:pw@127.0.0.1:" + std::to_string(proxy.port())).c_str(), 1);
  ::setenv("NO_PROXY", "*", 1);  // the probe follows the six variables alone
  ::setenv("VANTORY_TEST_CAPTIVE_PORTAL_URL", "http://portal.nowhere.test/generate_204", 1);
  auto result = run<checks::CaptivePortalCheck>();
  EXPECT_EQ(result.status, diag::CheckStatus::Passed) << result.message;
  // The full URL in the request line is the form used towards a proxy. The host name does not
  // resolve in this world, so the proxy received it as a name. Comparing the whole list also shows
  // that exactly one request was sent.
  EXPECT_EQ(proxy.request_lines(), (std::vector<std::string>{"GET http://portal.nowhere.test/generate_204 HTTP/1.1"}));
}

TEST_F(NetChecks, ClockAgainstATlsServerWithChosenDates) {
  TestCertificates certs({"clock.lab.test"});
  ::setenv("VANTORY_TEST_CA_BUNDLE", certs.ca_pem.c_str(), 1);
  Serving<httplib::SSLServer> https(certs.cert_pem.c_str(), certs.key_pem.c_str());
  // The handlers run on the server's threads, so additions to the list of methods are guarded.
  std::mutex mutex;
  // Filled only by handlers made with dated(), which are /now, /behind and /ahead. The other paths
  // leave no entry, while a redirect that ends at /now does.
  std::vector<std::string> methods;
  auto dated = [&](std::chrono::seconds shift) {
    // The shift is copied because it is a parameter of dated() and is gone when the handler runs.
    // The mutex and the list are test locals and are captured by reference. The date is worked out
    // for each request, not when the handler is registered.
    return [&, shift](const httplib::Request& req, httplib::Response& res) {
      {
        std::lock_guard lock(mutex);
        methods.push_back(req.method);
      }
      res.status = 204;
      res.set_header("Date", http_date(std::chrono::system_clock::now() + shift));
    };
  };
  // httplib also routes HEAD requests to Get handlers, so these answer the check's HEAD, and
  // req.method still shows which method was used.
  https.server().Get("/now", dated(std::chrono::seconds(0)));
  https.server().Get("/behind", dated(std::chrono::seconds(-3600)));
  https.server().Get("/ahead", dated(std::chrono::seconds(3600)));
  // A valid timestamp, but not in the HTTP date format, so the check has to report it as
  // unreadable instead of guessing.
  https.server().Get("/iso", [](const httplib::Request&, httplib::Response& res) {
    res.status = 200;
    res.set_header("Date", "2026-12-16T13:20:12Z");
  });
  https.server().Get("/nodate", [](const httplib::Request&, httplib::Response& res) { res.status = 204; });
  const int port = https.start();
  const std::string base = "https://127.0.0.1:" + std::to_string(port);
  // Registered after start() because the target needs the port number, but before the first
  // request is sent.
  https.server().Get("/to-https", [&](const httplib::Request&, httplib::Response& res) {
    res.status = 302;
    res.set_header("Location", "https://localhost:" + std::to_string(port) + "/now");
  });
  https.server().Get("/to-http", [&](const httplib::Request&, httplib::Response& res) {
    res.status = 302;
    res.set_header("Location", "http://127.0.0.1:" + std::to_string(port) + "/now");
  });

  auto clock_at = [&](const std::string& path) {
    ::setenv("VANTORY_TEST_CLOCK_REFERENCE_URL", (base + path).c_str(), 1);
    return run<checks::ClockSkewCheck>();
  };

  auto now = clock_at("/now");
  EXPECT_EQ(now.status, diag::CheckStatus::Passed) << now.message;
  // The first answer has no Date header, so passing means the time came from the redirect's
  // target.
  auto followed = clock_at("/to-https");
  EXPECT_EQ(followed.status, diag::CheckStatus::Passed) << followed.message;

  for (const char* path : {"/behind", "/ahead"}) {
    auto off = clock_at(path);
    EXPECT_EQ(off.status, diag::CheckStatus::Warning) << path << ": " << off.message;
    ASSERT_EQ(off.evidence.size(), 3u);
    // stoll reads the leading digits and ignores what follows. Both directions give a positive
    // number. Sent at 12:00:00.9, the header says 11:00:00 for /behind, about 3601 seconds away,
    // and 13:00:00 for /ahead, about 3599.
    auto skew = std::stoll(off.evidence[0].value);
    // The header has whole seconds and the answer takes a while on a busy machine: within a
    // few seconds of the hour either way.
    EXPECT_GE(skew, 3590) << path;
    EXPECT_LE(skew, 3610) << path;
  }

  auto no_date = clock_at("/nodate");
  EXPECT_EQ(no_date.status, diag::CheckStatus::Skipped);
  EXPECT_EQ(no_date.message, "The remote time source did not provide a Date header.");

  auto iso = clock_at("/iso");
  EXPECT_EQ(iso.status, diag::CheckStatus::Skipped);
  EXPECT_TRUE(iso.message.starts_with("Could not parse the remote Date header: ")) << iso.message;

  // A redirect may not leave https.
  auto downgraded = clock_at("/to-http");
  EXPECT_EQ(downgraded.status, diag::CheckStatus::Skipped);
  EXPECT_TRUE(downgraded.message.starts_with("Could not compare the system clock to a trusted remote source: "));
  // Ties the failure to the scheme of the target: any other connection error would also give
  // Skipped, so the status alone would not show that the redirect was rejected.
  EXPECT_NE(downgraded.message.find("plain http"), std::string::npos) << downgraded.message;

  // Every request was a HEAD.
  for (const auto& method : methods) EXPECT_EQ(method, "HEAD");

  // A server the client does not trust gives no time at all.
  ::unsetenv("VANTORY_TEST_CA_BUNDLE");
  // The same address passed at the start of this test; the only change is that the test's
  // certificate authority is no longer given to the client.
  auto untrusted = clock_at("/now");
  EXPECT_EQ(untrusted.status, diag::CheckStatus::Skipped);
  EXPECT_TRUE(untrusted.message.starts_with("Could not compare the system clock to a trusted remote source: "));
}

TEST_F(NetChecks, ClockRedirectsAreCapped) {
  TestCertificates certs;
  ::setenv("VANTORY_TEST_CA_BUNDLE", certs.ca_pem.c_str(), 1);
  Serving<httplib::SSLServer> https(certs.cert_pem.c_str(), certs.key_pem.c_str());
  https.server().Get("/loop", [](const httplib::Request&, httplib::Response& res) {
    res.status = 302;
    // A relative target, so the client must resolve it against the current address. It leads back
    // to itself and would never end without a limit.
    res.set_header("Location", "/loop");
    // The header is readable, yet the result is Skipped: a date on a redirect is not used as the
    // time.
    res.set_header("Date", "Wed, 16 Dec 2026 13:20:12 GMT");
  });
  const int port = https.start();
  ::setenv("VANTORY_TEST_CLOCK_REFERENCE_URL", ("https://127.0.0.1:" + std::to_string(port) + "/loop").c_str(), 1);
  auto result = run<checks::ClockSkewCheck>();
  EXPECT_EQ(result.status, diag::CheckStatus::Skipped);
  EXPECT_NE(result.message.find("too many redirects"), std::string::npos) << result.message;
}

// --- a black hole: nothing ever answers --------------------------------------------------------

TEST_F(NetChecks, BlackHoleEveryCheckEndsOnItsOwnLimit) {
  world_->add_black_hole();
  // The resolver is behind the hole too; its own limit outlasts ours.
  world_->set_resolv_conf("nameserver 10.66.0.53\noptions timeout:2 attempts:1\n");

  auto internet = run<checks::InternetConnectivityCheck>();
  EXPECT_EQ(internet.status, diag::CheckStatus::Failed);
  std::vector<diag::Evidence> unreachable{{"Unreachable", "Cloudflare DNS", false},
                                          {"Unreachable", "Google DNS", false},
                                          {"Unreachable", "Quad9 DNS", false}};
  EXPECT_EQ(internet.evidence, unreachable) << "a default route exists, so it is not listed";

  // The resolver would wait two seconds for its one attempt, so a message naming 500 milliseconds
  // can only come from the check's own limit.
  auto dns = run<checks::DnsResolutionCheck>(server("vpn.lab.test"));
  EXPECT_EQ(dns.status, diag::CheckStatus::Failed);
  EXPECT_EQ(dns.detail,
            "Failed to resolve 'vpn.lab.test': the name lookup did not finish within 500 milliseconds. General DNS "
            "also failed.");

  // A literal address skips the stalled lookup, so this run reaches the connection and times out
  // there. The next one uses a name and stops at the lookup.
  auto port = run<checks::PortReachabilityCheck>(server("10.66.0.9", 443, "tcp"));
  EXPECT_EQ(port.status, diag::CheckStatus::Warning);
  EXPECT_EQ(port.detail,
            "TCP connection to 10.66.0.9:443 timed out after 500 milliseconds while testing the configured tcp "
            "transport.");
  auto unresolved_port = run<checks::PortReachabilityCheck>(server("vpn.lab.test", 443, "tcp"));
  EXPECT_EQ(unresolved_port.message, "Could not resolve VPN server hostname; port check skipped.");

  // No override is set, so this check and the clock check try their built-in addresses. Without an
  // answer they skip, and leave it to the connectivity check to report the failure.
  auto portal = run<checks::CaptivePortalCheck>();
  EXPECT_EQ(portal.status, diag::CheckStatus::Skipped) << portal.message;
  auto clock = run<checks::ClockSkewCheck>();
  EXPECT_EQ(clock.status, diag::CheckStatus::Skipped) << clock.message;
}

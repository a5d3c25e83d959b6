// The proxy variables: which are read, which proxy a probe takes, and that no password is shown.
#include <cstdlib>

#include <gtest/gtest.h>

#include "app/diagnostics/checks/connectivity.hpp"
#include "app/diagnostics/probes/proxy_env.hpp"

namespace diag = vantory::app::diagnostics;
namespace checks = vantory::app::diagnostics::checks;
namespace probes = vantory::app::diagnostics::probes;

namespace {

constexpr const char* kNames[] = {"HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY", "http_proxy", "https_proxy", "all_proxy"};

class ProxyEnv : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : kNames) ::unsetenv(name);
  }
  void TearDown() override {
    for (const char* name : kNames) ::unsetenv(name);
  }
  static diag::CheckResult run_check() {
    diag::DiagnosticContext context;
    diag::CheckServices services;
    return checks::ProxyEnvironmentCheck{}.run(context, services);
  }
};

}  // namespace

TEST(ProxyRedaction, RemovesUserInformationWithOrWithoutScheme) {
  struct Row {
    const char* value;
    const char* shown;
  };
  const Row rows[] = {
      {"http://user:pw@proxy:3128", "http://proxy:3128"},
      {"user:pw@proxy:3128", "proxy:3128"},
      {"http://user@proxy.corp:8080/", "http://proxy.corp:8080/"},
      {"socks5h://u:p%40ss@10.0.0.1:1080", "socks5h://10.0.0.1:1080"},
      {"http://user:p@ss@proxy:3128", "http://proxy:3128"},  // an unencoded '@' in the password
      {"https://:secret@[2001:db8::1]:443", "https://[2001:db8::1]:443"},
      {"http://proxy:3128", "http://proxy:3128"},
      {"proxy:3128", "proxy:3128"},
      {"", ""},
      {"not a proxy", "not a proxy"},
  };
  for (const auto& row : rows) EXPECT_EQ(probes::redact_proxy_value(row.value), row.shown) << row.value;
}

TEST(ProxyRedaction, UnreadableValueWithAnAtSignIsRedactedWhole) {
  const char* rows[] = {
      "http://user:pa/ss@proxy:3128",  // '/' in the password: the host cannot be told apart
      "user:pw@",                      // nothing after the '@'
      "user pw@proxy 3128",            // blanks
      "http://proxy:3128/?token=a@b",  // '@' after the address
      "1http://u:p@proxy:3128",        // not a scheme
      "u:p@proxy:31289999",            // not a port
  };
  for (const char* value : rows) EXPECT_EQ(probes::redact_proxy_value(value), "[redacted]") << value;
}

TEST_F(ProxyEnv, NothingSetPasses) {
  auto result = run_check();
  EXPECT_EQ(result.status, diag::CheckStatus::Passed);
  EXPECT_EQ(result.message, "No proxy environment variables were detected.");
  EXPECT_TRUE(result.evidence.empty());
}

TEST_F(ProxyEnv, EverySetVariableInOrderWithoutPasswords) {
  ::setenv("http_proxy", "", 1);
  ::setenv("HTTPS_PROXY", "http://alice:s3cret@proxy.corp:3128", 1);
  ::setenv("HTTP_PROXY", "bob:hunter2@10.1.1.1:8080", 1);
  ::setenv("all_proxy", "\xff\xfe", 1);  // not UTF-8: not set
  auto result = run_check();
  EXPECT_EQ(result.status, diag::CheckStatus::Warning);
  EXPECT_EQ(result.severity, diag::Severity::Medium);
  EXPECT_EQ(result.confidence, diag::Confidence::Likely);
  EXPECT_EQ(result.message,
            "A proxy is configured in this environment. VPN control traffic or API calls may be routed through an "
            "intercepting proxy.");
  EXPECT_EQ(result.detail,
            "Proxy configuration can interfere with certificate validation, DNS lookups, or outbound connectivity "
            "checks, especially on managed networks.");
  std::vector<diag::Evidence> expected{{"HTTP_PROXY", "10.1.1.1:8080", false},
                                       {"HTTPS_PROXY", "http://proxy.corp:3128", false},
                                       {"http_proxy", "", false}};
  EXPECT_EQ(result.evidence, expected);
  ASSERT_EQ(result.remediation.size(), 1u);
  EXPECT_EQ(result.remediation[0].label, "Review proxy settings");
  EXPECT_EQ(result.remediation[0].action_type, diag::RemediationType::UserAction);
  for (const auto& item : result.evidence) {
    EXPECT_EQ(item.value.find("s3cret"), std::string::npos);
    EXPECT_EQ(item.value.find("hunter2"), std::string::npos);
  }
}

TEST_F(ProxyEnv, UpperAndLowerCaseBothListedUpperFirst) {
  ::setenv("http_proxy", "http://lower:3128", 1);
  ::setenv("HTTP_PROXY", "http://upper:3128", 1);
  auto result = run_check();
  ASSERT_EQ(result.evidence.size(), 2u);
  EXPECT_EQ(result.evidence[0].label, "HTTP_PROXY");
  EXPECT_EQ(result.evidence[1].label, "http_proxy");
}

TEST_F(ProxyEnv, ProbesTakeTheFirstNonEmptyProxyForTheirScheme) {
  EXPECT_EQ(probes::proxy_for_scheme("http"), std::nullopt);
  ::setenv("http_proxy", "http://lower:1", 1);
  EXPECT_EQ(probes::proxy_for_scheme("http"), "http://lower:1");
  EXPECT_EQ(probes::proxy_for_scheme("https"), std::nullopt);
  ::setenv("ALL_PROXY", "http://all:2", 1);
  EXPECT_EQ(probes::proxy_for_scheme("http"), "http://all:2");  // ALL_PROXY comes before http_proxy
  EXPECT_EQ(probes::proxy_for_scheme("https"), "http://all:2");
  ::setenv("HTTP_PROXY", "", 1);  // set but empty: names no proxy
  EXPECT_EQ(probes::proxy_for_scheme("http"), "http://all:2");
  ::setenv("HTTP_PROXY", "http://upper:3", 1);
  EXPECT_EQ(probes::proxy_for_scheme("http"), "http://upper:3");
  ::setenv("HTTPS_PROXY", "http://secure:4", 1);
  EXPECT_EQ(probes::proxy_for_scheme("https"), "http://secure:4");
}

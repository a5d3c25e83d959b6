// The configuration check against real files, and the directive reader.
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "app/diagnostics/checks/config.hpp"

namespace diag = vantory::app::diagnostics;
namespace checks = vantory::app::diagnostics::checks;

namespace {

// Has everything the check asks for, and two remote lines, so that a test can tell the first from
// the last. Other tests append to it or put text before it to spoil one thing at a time.
const std::string kComplete =
    "client\n"
    "dev tun\n"
    "proto udp\n"
    "remote vpn1.example.test 1194\n"
    "remote vpn2.example.test 443\n"
    "<ca>\n-----BEGIN CERTIFICATE-----\nMIIB\n-----END CERTIFICATE-----\n</ca>\n";

// Gives each test a directory of its own and runs the check on files in it, with or without the
// text already in the context.
class ConfigCheck : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/vantory-cfgtest-XXXXXX";
    // A fatal failure in SetUp keeps the test body from running, so no test writes its files to a
    // path that was not created.
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // Binary mode keeps carriage returns and invalid bytes as they are given. The temporary stream
  // is flushed and closed before the path is returned.
  std::string write(const std::string& content, const std::string& name = "profile.ovpn") {
    auto path = dir_ / name;
    std::ofstream(path, std::ios::binary) << content;
    return path.string();
  }
  // The check as a run sees it: the context holds the content only when it is UTF-8 text.
  diag::CheckResult check(const std::string& path, std::optional<std::string> content = std::nullopt) {
    // Leaving out the content stands for a file that was not loaded as text, which makes the check
    // open the path itself.
    diag::DiagnosticContext context;
    context.config_path = path;
    context.config_content = std::move(content);
    diag::CheckServices services;
    return checks::ConfigValidationCheck{}.run(context, services);
  }
  // The usual case: the same text is on disk and in the context.
  diag::CheckResult check_text(const std::string& content) { return check(write(content), content); }

  std::filesystem::path dir_;
};

}  // namespace

TEST_F(ConfigCheck, NoPathSkips) {
  diag::DiagnosticContext context;
  diag::CheckServices services;
  auto result = checks::ConfigValidationCheck{}.run(context, services);
  EXPECT_EQ(result.status, diag::CheckStatus::Skipped);
  EXPECT_EQ(result.message, "No VPN configuration file path available.");
}

TEST_F(ConfigCheck, CompleteFilePassesWithTheFirstRemote) {
  auto result = check_text(kComplete);
  EXPECT_EQ(result.status, diag::CheckStatus::Passed);
  EXPECT_EQ(result.message, "VPN configuration file is valid.");
  // The second remote line must not show up. Entries come in the order server, protocol, device,
  // and the server keeps its port as written.
  std::vector<diag::Evidence> expected{{"Remote server", "vpn1.example.test 1194", false},
                                       {"Protocol", "udp", false},
                                       {"Device type", "tun", false}};
  EXPECT_EQ(result.evidence, expected);
}

// The file on disk decides, not the text: a path that is gone is reported as missing even if the
// context holds a complete configuration. This is critical, while a file that exists but cannot be
// read is high.
TEST_F(ConfigCheck, MissingFileFailsCriticalEvenWhenTheContextHoldsText) {
  auto path = (dir_ / "gone.ovpn").string();
  auto result = check(path, kComplete);
  EXPECT_EQ(result.status, diag::CheckStatus::Failed);
  EXPECT_EQ(result.severity, diag::Severity::Critical);
  EXPECT_EQ(result.message, "The VPN configuration file is missing. Try selecting a server and connecting again.");
  EXPECT_EQ(result.evidence, (std::vector<diag::Evidence>{{"Expected path", path, false}}));
  ASSERT_EQ(result.remediation.size(), 1u);
  EXPECT_EQ(result.remediation[0].command_id, diag::FixId::RedownloadConfig);
  EXPECT_EQ(result.remediation[0].description, "Download a fresh VPN configuration from the server list.");
}

TEST_F(ConfigCheck, UnreadableFilesFailHigh) {
  std::filesystem::create_directory(dir_ / "a-directory");
  ::mkfifo((dir_ / "a-fifo").c_str(), 0600);  // opened without blocking, refused as not regular
  // Three ways to exist and yet be unreadable: bytes that cannot occur in UTF-8, a directory and a
  // pipe. The context gets no content for any of them, so the check has to open each path and
  // report the failure.
  const std::string rows[] = {write(kComplete + "\xff\xfe bad bytes\n", "latin.ovpn"), (dir_ / "a-directory").string(),
                              (dir_ / "a-fifo").string()};
  for (const auto& path : rows) {
    auto result = check(path);
    EXPECT_EQ(result.status, diag::CheckStatus::Failed) << path;
    EXPECT_EQ(result.severity, diag::Severity::High) << path;
    EXPECT_EQ(result.message, "The VPN configuration file exists but could not be read.");
    // Stops before the detail is dereferenced if there is none. The reason after "Read error: "
    // differs between the rows, so just the prefix is fixed.
    ASSERT_TRUE(result.detail) << path;
    EXPECT_TRUE(result.detail->starts_with("Read error: ")) << *result.detail;
    EXPECT_EQ(result.evidence, (std::vector<diag::Evidence>{{"Path", path, false}}));
    ASSERT_EQ(result.remediation.size(), 1u);
    EXPECT_EQ(result.remediation[0].description, "Download a fresh VPN configuration.");
  }
}

TEST_F(ConfigCheck, IssueTable) {
  const std::string small49(49, 'x');
  // The four directive lines take 8 + 11 + 10 + 10 = 39 bytes, and 11 hash signs, read as a
  // comment, fill up to 50. This is the smallest size that is not reported as truncated.
  const std::string fifty = "dev tun\nremote h 1\nca ca.crt\nproto tcp\n" + std::string(50 - 39, '#');
  // Checks the sum above: if a line is edited, the test stops here and does not quietly probe
  // another size.
  ASSERT_EQ(fifty.size(), 50u);
  struct Row {
    std::string name;
    std::string content;
    diag::Severity severity;
    // In the order in which the check reports them, because the detail text is compared as a
    // whole.
    std::vector<std::string> issues;
  };
  // An empty file gives one issue and not a list of everything it lacks. A missing proto alone is
  // high, as there is a default; the other rows are critical. HTML is found in either case and at
  // any place, whereas the ca tag must be lower case. A remote line counts when a space follows
  // the word, so a comment, a bare word and a tab do not. Rows not about size are padded past 50
  // bytes: the upper-case tag row would have 41 without its x characters.
  const std::vector<Row> rows = {
      {"49 bytes of nothing", small49, diag::Severity::Critical,
       {"Configuration file is suspiciously small (49 bytes). It may be truncated.",
        "Missing 'remote' directive — no VPN server address specified.",
        "Missing 'dev' directive — no tunnel device type specified.",
        "Missing CA certificate — the server's identity cannot be verified.",
        "No 'proto' directive found. OpenVPN will default to UDP."}},
      {"empty", "", diag::Severity::Critical, {"Configuration file is empty."}},
      {"complete without proto", "client\ndev tun\nremote vpn.example.test 1194\n<ca>\nx\n</ca>\n",
       diag::Severity::High, {"No 'proto' directive found. OpenVPN will default to UDP."}},
      {"html page", "<!DOCTYPE html>\n<HTML><body>Sign in to the hotel WiFi</body></HTML>\n" + kComplete,
       diag::Severity::Critical,
       {"Configuration file appears to contain HTML instead of OpenVPN config. The download may have been "
        "intercepted."}},
      {"upper-case html tag", kComplete + "<HTML>\n", diag::Severity::Critical,
       {"Configuration file appears to contain HTML instead of OpenVPN config. The download may have been "
        "intercepted."}},
      {"remote only as a comment, bare or with a tab",
       "#remote a 1\nremote\nremote\tb 2\ndev tun\nproto udp\nca ca.crt\n# padding padding padding\n",
       diag::Severity::Critical, {"Missing 'remote' directive — no VPN server address specified."}},
      {"upper-case CA tag", "dev tun\nproto udp\nremote a 1\n<CA>\nxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx\n</CA>\n",
       diag::Severity::Critical, {"Missing CA certificate — the server's identity cannot be verified."}},
  };
  for (const auto& row : rows) {
    auto result = check_text(row.content);
    std::string joined;
    // The newline goes in before each issue but the first, so there is none at the end, matching
    // the check's detail.
    for (const auto& issue : row.issues) joined += (joined.empty() ? "" : "\n") + issue;
    EXPECT_EQ(result.status, diag::CheckStatus::Failed) << row.name;
    EXPECT_EQ(result.severity, row.severity) << row.name;
    EXPECT_EQ(result.confidence, diag::Confidence::Confirmed) << row.name;
    EXPECT_EQ(result.message, "The VPN configuration file has issues that may prevent a connection.") << row.name;
    EXPECT_EQ(result.detail, joined) << row.name;
    EXPECT_EQ(result.evidence,
              (std::vector<diag::Evidence>{{"Issues found", std::to_string(row.issues.size()), false}}))
        << row.name;
    ASSERT_EQ(result.remediation.size(), 1u);
    EXPECT_EQ(result.remediation[0].description,
              "Download a fresh VPN configuration. The current one may be corrupted or outdated.");
  }
  // One byte more than the 49 in the first row, and nothing else missing, so the size limit alone
  // is being tested.
  EXPECT_EQ(check_text(fifty).status, diag::CheckStatus::Passed) << "50 bytes are not small";
}

TEST_F(ConfigCheck, PassingSpecialCases) {
  // A bare dev line satisfies the test but names no device; "<ca>" in a comment counts; an
  // indented remote line with a Windows line end counts.
  auto result = check_text("# <ca> elsewhere\r\n   remote  vpn.example.test 443   \r\ndev\r\nproto tcp\r\n");
  EXPECT_EQ(result.status, diag::CheckStatus::Passed);
  // No device entry: the value would be empty, so it is left out. The server value has lost the
  // spaces on both sides and the carriage return.
  std::vector<diag::Evidence> expected{{"Remote server", "vpn.example.test 443", false}, {"Protocol", "tcp", false}};
  EXPECT_EQ(result.evidence, expected);
}

// Covers the successful side of reading from disk; the other tests that give no content end in a
// read error.
TEST_F(ConfigCheck, ReadsTheFileItselfWhenTheContextHasNoText) {
  auto result = check(write(kComplete));
  EXPECT_EQ(result.status, diag::CheckStatus::Passed);
}

TEST(ExtractDirective, FirstMatchingLineTrimmed) {
  // The value is all that follows the name, not just the next word, with outer spaces cut; the
  // second remote line is not reached.
  EXPECT_EQ(checks::extract_directive("  remote vpn.example.test 1194 udp  \nremote other 1\n", "remote"),
            "vpn.example.test 1194 udp");
  EXPECT_EQ(checks::extract_directive("#remote a\n;remote b\n", "remote"), std::nullopt);
  // The name must be a whole word, so remote-random does not match, and a bare remote has no value
  // to return.
  EXPECT_EQ(checks::extract_directive("remote-random\nremote\n", "remote"), std::nullopt);
  // Trimming covers Unicode spaces as well as ASCII ones, at the start of the line and at the end
  // of the value.
  EXPECT_EQ(checks::extract_directive("\xC2\xA0proto tcp\xC2\xA0\n", "proto"), "tcp");  // no-break spaces
  EXPECT_EQ(checks::extract_directive("dev  tun\r\n", "dev"), "tun");
  EXPECT_EQ(checks::extract_directive("", "dev"), std::nullopt);
}

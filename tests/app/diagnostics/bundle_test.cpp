// The support bundle: redaction (the rules, adversarial inputs), the config summary, both forms
// against golden texts with an injected clock, a canary run of the command through the real
// checks (no planted secret may survive), and saving only to a file the save dialog handed out.
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>

#include <gtest/gtest.h>

#include "app/commands/diagnostics.hpp"
#include "app/diagnostics/bundle/config_summary.hpp"
#include "app/diagnostics/bundle/redact.hpp"
#include "app/diagnostics/bundle/save.hpp"
#include "app/diagnostics/bundle/sources.hpp"
#include "app/diagnostics/checks/environment.hpp"
#include "app/diagnostics/bundle/support_bundle.hpp"
#include "app/registry/command_registry.hpp"
#include "tests/app/diagnostics/offline.hpp"
#include "tests/app/diagnostics/stub_programs.hpp"
#include "tests/app/diagnostics/test_checks.hpp"
#include "tests/support/helper/fake_helper.hpp"
#include "tests/support/shell/fake_app.hpp"

namespace {

using namespace std::chrono_literals;
using Json = nlohmann::ordered_json;
namespace diag = vantory::app::diagnostics;
namespace bundle = vantory::app::diagnostics::bundle;
namespace cmds = vantory::app::commands::diagnostics;
namespace protocol = vantory::protocol;

std::string read_all(const std::filesystem::path& path) {
  std::ifstream in(path);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

// --- redaction ---------------------------------------------------------------------------------

TEST(Redact, Rules) {
  struct Case {
    const char* in;
    const char* out;
  };
  const std::string run24 = "abcdefghijklmnopqrstuvwx";  // 24 letters
  const Case cases[] = {
      // the six rules
      {"from 192.168.1.20 and 172.31.255.1", "from [local-ip] and [local-ip]"},
      {"public 172.15.0.1 172.32.0.1 8.8.8.8", "public 172.15.0.1 172.32.0.1 8.8.8.8"},
      {"AUTH: word rest", "AUTH=[redacted] rest"},
      {"oauth=abc more", "oauth=[redacted] more"},
      {"Password = hunter2", "Password=[redacted]"},
      {"sha 0123456789abcdef0123456789abcdef01234567 end", "sha [redacted-token] end"},
      {"b64 QUJDREVGR0hJSktMTU5PUFFSU1RVVldY== end", "b64 [redacted-token]== end"},
      {"/HOME/alice/x and /Users/bob/y", "/[user-home]/x and /[user-home]/y"},
      {"C:\\Users\\carol\\file", "C:\\Users\\[user]\\file"},
      // rule 6 stops at a line end
      {"C:\\Users\\dave\nnext line", "C:\\Users\\[user]\nnext line"},
      // and nothing else is masked
      {"tun 10.8.0.2 cgnat 100.64.1.2 link 169.254.3.4", "tun 10.8.0.2 cgnat 100.64.1.2 link 169.254.3.4"},
      {"v6 fe80::1c2b:3dff:fe4e:5f60 and 2001:0db8:85a3:0000:0000:8a2e:0370:7334",
       "v6 fe80::1c2b:3dff:fe4e:5f60 and 2001:0db8:85a3:0000:0000:8a2e:0370:7334"},
      {"at 10:00:02 the clock", "at 10:00:02 the clock"},
      {"mac 3c:22:fb:01:02:0a", "mac 3c:22:fb:01:02:0a"},
      {"id 0b7c6a3e-2f44-4d1a-9c1e-5a8e2b7d9f10", "id 0b7c6a3e-2f44-4d1a-9c1e-5a8e2b7d9f10"},
      {"host vpn-eu-1.brackmoor.io user alice", "host vpn-eu-1.brackmoor.io user alice"},
      {"runtime /run/user/1000/bus media /run/media/erin/usb", "runtime /run/user/1000/bus media /run/media/erin/usb"},
      // credentials never leave the machine where they stand...
      {"Authorization: Bearer abc.def", "Authorization: [redacted]"},
      {"Proxy-Authorization: Basic dXNlcjpwYXNz", "Proxy-Authorization: [redacted]"},
      {"sent Bearer eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxIn0.sig-1 then", "sent Bearer [redacted] then"},
      {"Cookie: session=1; other=2", "Cookie: [redacted]"},
      {"Set-Cookie: sid=abc; Path=/", "Set-Cookie: [redacted]"},
      {R"({"password": "p\"w", "user": "u"})", R"({"password": "[redacted]", "user": "u"})"},
      {R"({"api_key":"k1"})", R"({"api_key":"[redacted]"})"},
      {R"({"Token": "t1", "access_token": "t2"})", R"({"Token": "[redacted]", "access_token": "[redacted]"})"},
      {"proxy http://frank:pw@proxy.example:3128/", "proxy http://frank:[redacted]@proxy.example:3128/"},
      {"proxy http://frank:p@ss@proxy.example/", "proxy http://frank:[redacted]@proxy.example/"},
      // ...and nowhere else: a URL's user name, JSON members whose name only contains a secret
      // word, the word after "Bearer" in prose, and the program's own sentences stay whole.
      {"fetch https://alice@vpn.example/profile", "fetch https://alice@vpn.example/profile"},
      {"api https://vpn.example:8443/v1 ok", "api https://vpn.example:8443/v1 ok"},
      {R"({"key_direction": "1", "author": "bob", "monkey": "m"})",
       R"({"key_direction": "1", "author": "bob", "monkey": "m"})"},
      {"sent bearer xyz then", "sent bearer xyz then"},
      {"Bearer authentication failed", "Bearer authentication failed"},
      // The support team's keyword rule takes a blank as a separator too: in a log line it masks
      // the word after the keyword, which is why the program's own sentences bypass the rules.
      {"Refused: inline <key> (the key is encrypted)", "Refused: inline <key> (the key=[redacted] encrypted)"},
      {"sudo: no password provided", "sudo: no password=[redacted]"},
      {"the session cookie was refused", "the session cookie was refused"},
      {"plain text stays", "plain text stays"},
  };
  for (const auto& c : cases) EXPECT_EQ(bundle::redact_sensitive(c.in), c.out) << c.in;
}

// The long-token rule's word boundaries are Unicode's: a letter such as "ñ" is part of a word.
TEST(Redact, LongTokensStandBetweenUnicodeWordBoundaries) {
  struct Case {
    std::string in;
    std::string out;
  };
  const std::string run24 = "abcdefghijklmnopqrstuvwx";  // 24 letters
  const std::string run23 = run24.substr(1);
  const Case cases[] = {
      {run24, "[redacted-token]"},
      {run23, run23},
      // "ñ" and "é" are word characters: no boundary between them and a letter...
      {"\u00f1" + run24, "\u00f1" + run24},
      {run24 + "\u00e9", run24 + "\u00e9"},
      // ...but one between them and "/" or "+", which the run may begin or end with.
      {"\u00f1/" + run24, "\u00f1[redacted-token]"},
      {"\u00f1+" + run24 + " x", "\u00f1[redacted-token] x"},
      {run24 + "/\u00e9", "[redacted-token]\u00e9"},
      // Other scripts' letters and digits, marks and joiners belong to words too.
      {"\u0434" + run24, "\u0434" + run24},
      {"\u0663" + run24, "\u0663" + run24},
      {"e\u0301" + run24, "e\u0301" + run24},
      // Unicode punctuation and blanks do not.
      {"\u00ab" + run24 + "\u00bb", "\u00ab[redacted-token]\u00bb"},
      {"\u00a0" + run24 + "\u3000", "\u00a0[redacted-token]\u3000"},
      // The "=" are taken only when a word follows them; otherwise they stay after the match.
      {run24 + "==", "[redacted-token]=="},
      {run24 + "=x", "[redacted-token]x"},
      {run24 + "==x", "[redacted-token]x"},
      {run24 + "===x", "[redacted-token]===x"},
      // A run that ends in "/" gives the "/" back to end at a boundary.
      {"x " + run24 + "// y", "x [redacted-token]// y"},
      {"+" + run24, "+[redacted-token]"},
      // "_" is a word character outside the run: no boundary, no match.
      {"_" + run24, "_" + run24},
      {run24 + "_", run24 + "_"},
      // Two tokens joined by "=" are two matches.
      {run24 + "=" + run24, "[redacted-token][redacted-token]"},
      // Bytes that are no UTF-8 stand outside words.
      {"\xff" + run24 + "\xfe", "\xff[redacted-token]\xfe"},
  };
  for (const auto& c : cases) EXPECT_EQ(bundle::redact_sensitive(c.in), c.out) << c.in;
}

// Inputs that make backtracking engines take quadratic or exponential time; the expected
// outputs show each was fully scanned.
TEST(Redact, AdversarialInputsAreHandled) {
  const std::size_t mib = 1u << 20;
  EXPECT_EQ(bundle::redact_sensitive(std::string(mib, 'a')), "[redacted-token]");
  EXPECT_EQ(bundle::redact_sensitive("x " + std::string(mib, 'A') + "== y"), "x [redacted-token]== y");
  auto blanks = "key" + std::string(mib, ' ');
  EXPECT_EQ(bundle::redact_sensitive(blanks), blanks);
  EXPECT_EQ(bundle::redact_sensitive(blanks + "v"), "key=[redacted]");
  std::string tokens;
  while (tokens.size() < mib) tokens += "token=1 ";
  auto out = bundle::redact_sensitive(tokens);
  EXPECT_EQ(out.find("token=1"), std::string::npos);
  std::string colons;
  while (colons.size() < mib) colons += "ab:";
  EXPECT_FALSE(bundle::redact_sensitive(colons).empty());
  std::string quotes = "\"password\": \"" + std::string(mib, '\\');
  EXPECT_EQ(bundle::redact_sensitive(quotes), quotes);
}

// --- config summary ----------------------------------------------------------------------------

TEST(ConfigSummary, KeepsConnectionLinesAndMarksBlocksWithoutTheirContent) {
  const std::string config =
      "client\r\n"
      "  dev tun\n"
      "proto udp\n"
      "remote vpn.example.com 1194\n"
      "auth-user-pass\n"
      "remote-cert-tls server\n"
      "key-direction 1\n"
      "   \n"
      "# profile for 192.168.7.7\n"
      "<ca>\n# ca comment\nMIIBca\n</ca>\n"
      "<tls-crypt>\n#\n# 2048 bit OpenVPN static key\nabcdef\n</tls-crypt>\n"
      "<auth-user-pass>\nuser\nremote secret-password\n</auth-user-pass>\n";
  EXPECT_EQ(bundle::config_summary(config),
            (std::vector<std::string>{"client", "dev tun", "proto udp", "remote vpn.example.com 1194",
                                      "# profile for [local-ip]", "<ca> [inline certificate \u2014 redacted]",
                                      "<tls-auth/tls-crypt> [redacted]"}));
}

// --- the two forms -----------------------------------------------------------------------------

struct Golden {
  diag::DiagnosticReport report;
  diag::DiagnosticContext context;
  std::vector<diag::RemediationAttempt> attempts;
  bundle::BundleSources sources;
};

Golden golden_inputs() {
  Golden g;
  auto& r = g.report;
  r.id = "0b7c6a3e-2f44-4d1a-9c1e-5a8e2b7d9f10";
  r.timestamp = "ignored";
  r.symptom_summary = "Connection failed: password=hunter2";
  r.checks.push_back(diag::CheckResult::failed("VT-ENV-001", "Helper Service", diag::CheckCategory::Environment,
                                               diag::Severity::High, diag::Confidence::Likely,
                                               "Helper is not running at /home/alice/.cache")
                         .with_detail("Socket token=abc123")
                         .with_evidence("Socket", "/var/run/vantory-vpn-helper.sock", false)
                         .with_evidence("Secret", "s3cr3t", true)
                         .with_remediation(diag::Remediation::auto_fix("Restart the helper", "Restart the helper service.",
                                                                       diag::FixId::RestartHelper)));
  r.checks.push_back(diag::CheckResult::passed("VT-NET-001", "Internet Connectivity", diag::CheckCategory::Connectivity,
                                               "Reached 1.1.1.1 from 10.8.0.2"));
  diag::Hypothesis h;
  h.check_code = "VT-ENV-001";
  h.title = "Helper Service";
  h.severity = diag::Severity::High;
  h.confidence = diag::Confidence::Likely;
  h.why_it_fits = "Helper is not running at /home/alice/.cache";
  h.supporting_evidence = r.checks[0].evidence;
  h.next_step = "Restart the helper service.";
  h.likely_fixes = {"Restart the helper"};
  h.verification = "Run the diagnostics again.";
  r.hypotheses.push_back(h);
  r.summary = diag::ReportSummary{2, 1, 0, 1, 0, "1 problem found", "Helper is not running at /home/alice/.cache"};
  r.platform = diag::PlatformInfo{"linux", "12", "x86_64"};
  r.duration_ms = 1234;

  auto& c = g.context;
  c.config_content =
      "client\ndev tun\nproto udp\nremote vpn.example.com 1194\n# owner password: hunter2\nauth-user-pass\n"
      "<key>\n# in-key comment\nMIIEvQIBADANBg\n</key>\n";
  c.helper_logs = {protocol::LogEntry{2, "2026-01-05T10:00:01Z", "ERROR", "AUTH: failed for bob"},
                   protocol::LogEntry{1, "2026-01-05T10:00:00Z", "INFO", "Starting"}};
  c.last_error = "Connection failed: password=hunter2";
  c.helper_state = protocol::ConnectionState::Connected;
  c.vpn_server_host = "vpn.example.com";
  c.vpn_server_port = 1194;
  c.vpn_protocol = "udp";

  g.attempts = {{"fix-restart-helper", "Restart the helper", true, "Helper service restarted successfully.",
                 "2026-01-05T09:59:00.000Z"}};

  auto calls = std::make_shared<int>(0);
  g.sources.now = [calls] {
    using namespace std::chrono;
    // 2026-01-05T10:00:02.5Z, then a second later for the stamp.
    auto base = sys_days{year{2026} / January / 5} + 10h + 2s + 500ms;
    return time_point_cast<system_clock::duration>((*calls)++ == 0 ? base : base + 1s);
  };
  g.sources.route_snapshot = [] { return std::optional<std::string>("default via 192.168.1.1 dev eth0\n"); };
  g.sources.dns_snapshot = [] { return std::optional<std::string>(); };
  g.sources.helper_version = [] { return std::optional<std::string>("0.10.0"); };
  g.sources.openvpn_binary = [] { return std::optional<std::string>("/usr/sbin/openvpn"); };
  return g;
}

const char* const kGoldenText = R"(=== Vantory VPN Support Bundle ===
Generated: 2026-01-05T10:00:02.500+00:00
Report ID: 0b7c6a3e-2f44-4d1a-9c1e-5a8e2b7d9f10

--- App ---
Version: 1.0.0
Expected helper version: 0.10.0
Symptom summary: Connection failed: password=hunter2
Last error: Connection failed: password=hunter2

--- Platform ---
OS: linux 12
Architecture: x86_64

--- Diagnostic Summary ---
Total checks: 2
Passed: 1
Warnings: 0
Failed: 1
Skipped: 0
Duration: 1234ms
Verdict: 1 problem found
Top issue: Helper is not running at /home/alice/.cache

--- Top Hypotheses ---
- Helper Service (High, Likely) — Helper is not running at /home/alice/.cache
  Next step: Restart the helper service.
  Likely fixes: Restart the helper

--- Remediation Attempts ---
- [success] Restart the helper at 2026-01-05T09:59:00.000Z — Helper service restarted successfully.

--- Check Results ---
[FAIL] Helper Service (VT-ENV-001) — Helper is not running at /home/alice/.cache
  Detail: Socket token=abc123
  Socket: /var/run/vantory-vpn-helper.sock
  Secret: [redacted]
  Suggestion: Restart the helper — Restart the helper service.

[PASS] Internet Connectivity (VT-NET-001) — Reached 1.1.1.1 from 10.8.0.2

--- VPN Config Summary ---
  client
  dev tun
  proto udp
  remote vpn.example.com 1194
  # owner password=[redacted]
  <key> [inline key — redacted]

--- Recent Logs (last 100) ---
[2026-01-05T10:00:01Z] [ERROR] AUTH=[redacted] for bob
[2026-01-05T10:00:00Z] [INFO] Starting

--- Route Snapshot ---
default via [local-ip] dev eth0


=== End of Support Bundle ===)";

const char* const kGoldenJson = R"({
  "generated_at": "2026-01-05T10:00:02.500+00:00",
  "report_id": "0b7c6a3e-2f44-4d1a-9c1e-5a8e2b7d9f10",
  "app": {
    "version": "1.0.0",
    "helper_expected_version": "0.10.0",
    "helper_running_version": "0.10.0",
    "openvpn_binary": "/usr/sbin/openvpn"
  },
  "platform": {
    "os": "linux",
    "os_version": "12",
    "arch": "x86_64"
  },
  "symptom": {
    "summary": "Connection failed: password=hunter2",
    "last_error": "Connection failed: password=hunter2"
  },
  "connection": {
    "helper_state": "Connected",
    "vpn_server_host": "vpn.example.com",
    "vpn_server_port": 1194,
    "vpn_protocol": "udp"
  },
  "summary": {
    "total_checks": 2,
    "passed": 1,
    "warnings": 0,
    "failed": 1,
    "skipped": 0,
    "verdict": "1 problem found",
    "top_issue": "Helper is not running at /home/alice/.cache"
  },
  "hypotheses": [
    {
      "check_code": "VT-ENV-001",
      "title": "Helper Service",
      "severity": "high",
      "confidence": "likely",
      "why_it_fits": "Helper is not running at /home/alice/.cache",
      "supporting_evidence": [
        {
          "label": "Socket",
          "value": "/var/run/vantory-vpn-helper.sock",
          "is_sensitive": false
        },
        {
          "label": "Secret",
          "value": "[redacted]",
          "is_sensitive": true
        }
      ],
      "next_step": "Restart the helper service.",
      "likely_fixes": [
        "Restart the helper"
      ],
      "verification": "Run the diagnostics again."
    }
  ],
  "remediation_attempts": [
    {
      "command_id": "fix-restart-helper",
      "label": "Restart the helper",
      "success": true,
      "message": "Helper service restarted successfully.",
      "attempted_at": "2026-01-05T09:59:00.000Z"
    }
  ],
  "config_summary": [
    "client",
    "dev tun",
    "proto udp",
    "remote vpn.example.com 1194",
    "# owner password=[redacted]",
    "<key> [inline key — redacted]"
  ],
  "recent_logs": [
    "[2026-01-05T10:00:01Z] [ERROR] AUTH=[redacted] for bob",
    "[2026-01-05T10:00:00Z] [INFO] Starting"
  ],
  "route_snapshot": "default via [local-ip] dev eth0\n",
  "dns_snapshot": null
})";

TEST(SupportBundle, GoldenTextAndJson) {
  auto g = golden_inputs();
  auto made = bundle::generate_bundle(g.report, g.context, g.attempts, g.sources);
  ASSERT_TRUE(made) << made.error();
  EXPECT_EQ(made->content, kGoldenText);
  EXPECT_EQ(made->json_content, kGoldenJson);
  EXPECT_EQ(made->generated_at, "2026-01-05T10:00:02.500+00:00");
  EXPECT_EQ(made->filename, "vantory-vpn-support-20260105-100003.txt");
  EXPECT_EQ(made->json_filename, "vantory-vpn-support-20260105-100003.json");
  EXPECT_EQ(bundle::to_json(*made).begin().key(), "content");
}

TEST(SupportBundle, EmptyReportGoesStraightToTheCheckResults) {
  auto g = golden_inputs();
  g.report.hypotheses.clear();
  g.report.checks.clear();
  g.report.symptom_summary.reset();
  g.report.summary.top_issue.reset();
  g.attempts.clear();
  g.context = {};
  g.sources.route_snapshot = [] { return std::optional<std::string>(); };
  auto made = bundle::generate_bundle(g.report, g.context, g.attempts, g.sources);
  ASSERT_TRUE(made);
  EXPECT_NE(made->content.find("Verdict: 1 problem found\n\n--- Check Results ---\n=== End of Support Bundle ==="),
            std::string::npos)
      << made->content;
  auto doc = Json::parse(made->json_content);
  EXPECT_EQ(doc["config_summary"], Json::array());
  EXPECT_EQ(doc["recent_logs"], Json::array());
  EXPECT_TRUE(doc["route_snapshot"].is_null());
  EXPECT_TRUE(doc["symptom"]["last_error"].is_null());
  EXPECT_EQ(doc["connection"]["helper_state"], "Disconnected");
}

TEST(SupportBundle, ShowsTheHundredNewestLogLines) {
  auto g = golden_inputs();
  g.context.helper_logs.clear();
  for (int i = 150; i >= 1; --i)
    g.context.helper_logs.push_back(protocol::LogEntry{static_cast<std::uint64_t>(i), "t", "INFO", "line " + std::to_string(i)});
  auto made = bundle::generate_bundle(g.report, g.context, g.attempts, g.sources);
  ASSERT_TRUE(made);
  auto logs = Json::parse(made->json_content)["recent_logs"];
  ASSERT_EQ(logs.size(), 100u);
  EXPECT_EQ(logs.front(), "[t] [INFO] line 150");
  EXPECT_EQ(logs.back(), "[t] [INFO] line 51");
}

// A failed helper restart: its sentence holds sudo's lines, and the page hands it back as the
// last error, as the symptom and as the attempt's message. All three are read back whole in
// both forms; the logs go through the rules (a URL's password masked, the user name kept).
TEST(SupportBundle, AFailedHelperRestartsSentenceIsReadBackWhole) {
  const std::string sentence =
      "Helper restart failed: sudo: a terminal is required to read the password; either use the -S option to "
      "read from standard input or configure an askpass helper\nsudo: a password is required";
  const std::string refusal = "Refused line 12: <key> (the key is encrypted)";
  auto g = golden_inputs();
  g.report.symptom_summary = sentence;
  g.context.last_error = sentence;
  g.attempts = {{"fix-restart-helper", "Restart helper service", false, sentence, "2026-01-05T09:59:00.000Z"}};
  g.context.helper_logs = {protocol::LogEntry{3, "t3", "ERROR", refusal},
                           protocol::LogEntry{2, "t2", "INFO", "sudo: no password provided"},
                           protocol::LogEntry{1, "t1", "INFO", "profile from https://alice:pw1@vpn.example/p"}};
  auto made = bundle::generate_bundle(g.report, g.context, g.attempts, g.sources);
  ASSERT_TRUE(made) << made.error();
  const auto& text = made->content;
  EXPECT_NE(text.find("Symptom summary: " + sentence + "\nLast error: " + sentence + "\n"), std::string::npos) << text;
  EXPECT_NE(text.find("--- Remediation Attempts ---\n- [failed] Restart helper service at 2026-01-05T09:59:00.000Z "
                      "\u2014 " + sentence + "\n\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("--- Recent Logs (last 100) ---\n[t3] [ERROR] Refused line 12: <key> (the key=[redacted] encrypted)"
                      "\n[t2] [INFO] sudo: no password=[redacted]\n"
                      "[t1] [INFO] profile from https://alice:[redacted]@vpn.example/p\n"),
            std::string::npos)
      << text;
  auto doc = Json::parse(made->json_content);
  EXPECT_EQ(doc["symptom"]["summary"], sentence);
  EXPECT_EQ(doc["symptom"]["last_error"], sentence);
  ASSERT_EQ(doc["remediation_attempts"].size(), 1u);
  EXPECT_EQ(doc["remediation_attempts"][0]["message"], sentence);
  EXPECT_EQ(doc["recent_logs"][0], "[t3] [ERROR] Refused line 12: <key> (the key=[redacted] encrypted)");
}

// --- failing closed ----------------------------------------------------------------------------

// A rule that does not compile (or whose replacement names a missing group) makes the whole
// set unusable, with a sentence naming the rule; a bundle asked with it is refused.
TEST(Redact, ARuleThatDoesNotCompileStopsTheBundle) {
  struct Case {
    std::vector<bundle::RedactionRule> rules;
    const char* names;  // the part of the error that names the rule
  };
  const Case cases[] = {
      {{{"secret", "[x]"}, {"(unclosed", "[x]"}}, "redaction rule 2 does not compile ("},
      {{{"(a)b", "\\2"}}, "redaction rule 1 does not compile ("},
      {{{"[z-a]", "[x]"}, {"fine", "[x]"}}, "redaction rule 1 does not compile ("},
  };
  auto g = golden_inputs();
  for (const auto& c : cases) {
    auto redactor = bundle::Redactor::compile(c.rules);
    ASSERT_FALSE(redactor) << c.names;
    EXPECT_TRUE(redactor.error().starts_with("The support bundle was not built: ")) << redactor.error();
    EXPECT_NE(redactor.error().find(c.names), std::string::npos) << redactor.error();
    auto made = bundle::generate_bundle(g.report, g.context, g.attempts, g.sources, redactor);
    ASSERT_FALSE(made);
    EXPECT_EQ(made.error(), redactor.error());
  }
  // The application's own rules all compile, and a good custom set is used as given.
  ASSERT_TRUE(bundle::default_redactor()) << bundle::default_redactor().error();
  const bundle::RedactionRule only_one[] = {{"hunter2", "[pw]"}};
  auto custom = bundle::Redactor::compile(only_one);
  ASSERT_TRUE(custom);
  auto made = bundle::generate_bundle(g.report, g.context, g.attempts, g.sources, custom);
  ASSERT_TRUE(made) << made.error();
  EXPECT_NE(made->content.find("[ERROR] AUTH: failed for bob\n"), std::string::npos) << made->content;
}

// --- snapshots -----------------------------------------------------------------------------------

// The programs' outputs as the bundle takes them: whole up to the cap; beyond it cut at the last
// whole line within the cap, with a line that says so.
TEST(Snapshots, OutputOverTheCapIsCutAtALineAndSaysSo) {
  const std::string line = "10.1.2.0/24 via 10.0.0.1 dev eth0 proto static\n";  // 47 bytes
  std::string over;
  while (over.size() <= bundle::kSnapshotCap) over += line;
  std::string exact(bundle::kSnapshotCap - 1, 'a');
  exact += '\n';
  struct Case {
    std::string output;
    std::string expected;
  };
  const std::size_t whole_lines = bundle::kSnapshotCap / line.size();
  std::string cut;
  for (std::size_t i = 0; i < whole_lines; ++i) cut += line;
  const Case cases[] = {
      {"default via 192.168.1.1 dev eth0\n", "default via 192.168.1.1 dev eth0\n"},
      {exact, exact},
      {over, cut + std::string(bundle::kSnapshotCutNote) + "\n"},
      {std::string(bundle::kSnapshotCap + 10, 'b'), std::string(bundle::kSnapshotCutNote) + "\n"},
  };
  for (const auto& c : cases) {
    vantory::testing::StubPrograms stubs;
    stubs.add_printing("ip", c.output);
    stubs.add_printing("resolvectl", c.output);
    auto sources = bundle::machine_sources(protocol::HelperClient(stubs.dir() + "/no-helper.sock"));
    auto route = sources.route_snapshot();
    auto dns = sources.dns_snapshot();
    ASSERT_TRUE(route && dns);
    EXPECT_EQ(route->size(), c.expected.size());
    EXPECT_TRUE(*route == c.expected) << route->substr(route->size() > 200 ? route->size() - 200 : 0);
    EXPECT_TRUE(*dns == c.expected);
  }
  // The note reaches the bundle's section, after the redaction.
  vantory::testing::StubPrograms stubs;
  stubs.add_printing("ip", over);
  auto g = golden_inputs();
  g.sources.route_snapshot = bundle::machine_sources(protocol::HelperClient(stubs.dir() + "/x.sock")).route_snapshot;
  auto made = bundle::generate_bundle(g.report, g.context, g.attempts, g.sources);
  ASSERT_TRUE(made);
  // The snapshot's own last line break, then the section's blank.
  EXPECT_NE(made->content.find("proto static\n" + std::string(bundle::kSnapshotCutNote) + "\n\n\n=== End"),
            std::string::npos);
}

// --- canary: the command with the application's checks ------------------------------------------

class Canary : public ::testing::Test {
 protected:
  void SetUp() override {
    char dir[] = "/tmp/vantory-bundle-canary-XXXXXX";
    dir_ = ::mkdtemp(dir);
    for (const char* name : {"HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY", "http_proxy", "https_proxy", "all_proxy"})
      ::unsetenv(name);
    ::setenv("HTTPS_PROXY", "http://proxyuser:CANARY-PROXY-PASS@proxy.invalid:3128", 1);
  }
  void TearDown() override {
    ::unsetenv("HTTPS_PROXY");
    std::filesystem::remove_all(dir_);
  }
  std::string dir_;
};

// A machine with none of zenity, kdialog or even `which`: VT-ENV-003 warns with its fixed
// sentence about the password prompt, which must reach both forms whole, while every value
// that came from outside (logs, evidence, snapshots, the file) stays masked. The page's own
// texts (the last error, the attempts) are the program's sentences and are written as given.
TEST_F(Canary, NoPlantedSecretReachesEitherFormAndTheChecksOwnSentencesStayWhole) {
  const std::vector<std::string> markers = {
      "CANARY-CFG-COMMENT", "CANARY-INLINE-KEY", "CANARY-IN-KEY-COMMENT", "CANARY-LOG-SECRET", "CANARY-LOG-KEY", "canarylogtoken",
      "CANARY-PROXY-PASS", "canaryoverrideuser",    "CANARY-EVIDENCE",   "CANARY-SENSITIVE",
      "CANARY-ROUTE",       "CANARY-DNS"};
  vantory::testing::StubPrograms stubs;
  stubs.add_printing("ip",
                     "default via 192.168.1.1 dev eth0\n"
                     "10.8.0.0/24 dev tun0 proto kernel scope link src 10.8.0.2\n"
                     "10.10.0.0/16 via 10.8.0.1 dev tun0 proto token=CANARY-ROUTE\n");
  stubs.add_printing("resolvectl", "Global\n  DNS Servers: 192.168.1.1\n  secret: CANARY-DNS\n");
  const std::string config = dir_ + "/profile.ovpn";
  std::ofstream(config) << "client\ndev tun\nproto udp\nremote 127.0.0.1 1194\n"
                        << "# password: CANARY-CFG-COMMENT\n"
                        << "<key>\n# CANARY-IN-KEY-COMMENT\nCANARY-INLINE-KEY\n</key>\n"
                        << "<tls-auth>\nCANARY-INLINE-KEY\n</tls-auth>\n";

  vantory::testing::FakeHelper helper([](const protocol::HelperCommand& c) -> std::optional<protocol::HelperResponse> {
    if (std::holds_alternative<protocol::cmd::Ping>(c)) return protocol::resp::Pong{};
    if (std::holds_alternative<protocol::cmd::GetLogs>(c))
      return protocol::resp::Logs{{protocol::LogEntry{3, "t3", "ERROR", "AUTH_FAILED password=CANARY-LOG-SECRET"},
                                 protocol::LogEntry{2, "t2", "INFO", "tls-crypt key: CANARY-LOG-KEY"},
                                 protocol::LogEntry{1, "t1", "INFO", "PUSH: route 10.10.0.0 255.255.0.0 10.8.0.1"},
                                 protocol::LogEntry{0, "t0", "INFO", "Cookie: sid=canarylogtoken"},
                                 protocol::LogEntry{0, "t0", "INFO", "Bearer canarylogtoken-7f3a9c"}}};
    if (std::holds_alternative<protocol::cmd::Status>(c))
      return protocol::resp::ConnectionState{protocol::ConnectionState::Error};
    if (std::holds_alternative<protocol::cmd::ValidateConnection>(c)) return protocol::resp::ValidationResult{};
    if (std::holds_alternative<protocol::cmd::GetVersion>(c))
      return protocol::resp::Version{protocol::VersionInfo{"0.10.0", {}}};
    return protocol::resp::Error{"unexpected"};
  });
  vantory::app::Runtime runtime(2, 8);
  vantory::app::vpn::VpnManager manager(runtime, protocol::HelperClient(helper.socket_path()));
  // The override must exist, or VT-ENV-002 ignores it and its marker never reaches the bundle.
  // The "-" and "." keep the path from reading as one long token, so only the home-folder rule
  // can hide the user name.
  const std::string override_dir = dir_ + "/opt-/home/canaryoverrideuser/.local";
  std::filesystem::create_directories(override_dir);
  const std::string override_path = override_dir + "/openvpn";
  std::ofstream(override_path) << "#!/bin/sh\necho 'OpenVPN 2.6.9 x86_64-pc-linux-gnu [SSL (OpenSSL)]'\n";
  ::chmod(override_path.c_str(), 0755);
  manager.set_openvpn_path(override_path);

  // The application's checks, plus one whose result carries planted evidence and detail.
  cmds::RegistrySource checks = [] {
    auto registry = diag::CheckRegistry::default_registry();
    registry.add(std::make_shared<vantory::testing::TestCheck>(
        vantory::testing::CheckRow{"VT-TST-001", "Planted", diag::CheckCategory::Environment,
                                   diag::CheckRunMode::Always, false},
        [](const diag::DiagnosticContext&, const diag::CheckServices&) {
          // Its own sentences read like keywords and values, and must pass as written.
          return diag::CheckResult::failed("VT-TST-001", "Planted", diag::CheckCategory::Environment,
                                           diag::Severity::Critical, diag::Confidence::Confirmed,
                                           "The auth token check failed.")
              .with_detail("Key: the session cookie was refused.")
              .with_evidence("plain", "key=CANARY-EVIDENCE", false)
              .with_evidence("hidden", "CANARY-SENSITIVE", true);
        }));
    return registry;
  };
  std::vector<diag::RemediationAttempt> attempts = {
      {"fix-flush-dns", "Flush DNS", false, "token=CANARY-ATTEMPT", "2026-01-05T09:00:00Z"}};
  auto answer = cmds::generate_support_bundle(config, "password: CANARY-LAST-ERROR", attempts, manager, runtime, checks);
  ASSERT_TRUE(answer) << answer.error();
  const std::string text = (*answer)["content"];
  const std::string json = (*answer)["json_content"];
  // The run did see the planted inputs.
  EXPECT_NE(text.find("[FAIL] Planted (VT-TST-001)"), std::string::npos);
  EXPECT_NE(text.find("<key> [inline key \u2014 redacted]"), std::string::npos);
  EXPECT_NE(text.find("--- Recent Logs (last 100) ---"), std::string::npos);
  EXPECT_NE(json.find("\"helper_state\": \"Error\""), std::string::npos);
  // VT-ENV-002 used the override: its path is among the text form's check results (the JSON
  // form lists no passed check), with the home folder's name gone.
  const std::string shown_path = dir_ + "/opt-/[user-home]/.local/openvpn";
  EXPECT_NE(text.find("  Path: " + shown_path + "\n"), std::string::npos) << text;
  for (const auto& marker : markers) {
    EXPECT_EQ(text.find(marker), std::string::npos) << marker << "\n" << text;
    EXPECT_EQ(json.find(marker), std::string::npos) << marker;
  }
  EXPECT_NE(text.find("Last error: password: CANARY-LAST-ERROR\n"), std::string::npos) << text;
  EXPECT_NE(text.find("- [failed] Flush DNS at 2026-01-05T09:00:00Z \u2014 token=CANARY-ATTEMPT\n"), std::string::npos)
      << text;
  // The snapshots were taken, and masked.
  // The tunnel's address and the lab's routes are what support reads there: they stay.
  EXPECT_NE(text.find("--- Route Snapshot ---\ndefault via [local-ip] dev eth0\n"
                      "10.8.0.0/24 dev tun0 proto kernel scope link src 10.8.0.2\n"
                      "10.10.0.0/16 via 10.8.0.1 dev tun0 proto token=[redacted]\n\n"),
            std::string::npos)
      << text;
  EXPECT_NE(json.find("10.8.0.0/24 dev tun0 proto kernel scope link src 10.8.0.2"), std::string::npos) << json;
  EXPECT_NE(text.find("[INFO] PUSH: route 10.10.0.0 255.255.0.0 10.8.0.1\n"), std::string::npos) << text;
  EXPECT_NE(text.find("--- DNS Snapshot ---\nGlobal\n  DNS Servers: [local-ip]\n  secret=[redacted]\n"),
            std::string::npos)
      << text;

  // The checks' own sentences, wherever they appear: the check line, the hypotheses, the top issue.
  const std::string prompt_sentence =
      "No GUI password prompt tool found (zenity or kdialog). You may not see a password dialog when the helper "
      "needs to be installed or started.";
  EXPECT_NE(text.find("[WARN] Linux Prerequisites (VT-ENV-003) — "), std::string::npos) << text;
  EXPECT_NE(text.find(prompt_sentence), std::string::npos) << text;
  EXPECT_NE(text.find("[FAIL] Planted (VT-TST-001) — The auth token check failed.\n  Detail: Key: the session "
                      "cookie was refused.\n"),
            std::string::npos)
      << text;
  EXPECT_EQ(text.find("GUI password="), std::string::npos) << text;
  EXPECT_EQ(json.find("GUI password="), std::string::npos) << json;
  // Among the most severe findings the last one leads: the planted check, added after the others.
  EXPECT_EQ(Json::parse(json)["summary"]["top_issue"], "The auth token check failed.");
  EXPECT_NE(text.find("Top issue: The auth token check failed.\n"), std::string::npos) << text;
}

// The prerequisites check alone on such a machine: its sentence leads the bundle, so it is also
// the top issue and the one hypothesis, in both forms, whole.
TEST_F(Canary, APrerequisitesWarningLeadsTheBundleWhole) {
  vantory::testing::StubPrograms stubs;  // no zenity, kdialog, which, id or systemctl
  vantory::testing::FakeHelper helper([](const protocol::HelperCommand& c) -> std::optional<protocol::HelperResponse> {
    if (std::holds_alternative<protocol::cmd::Ping>(c)) return protocol::resp::Pong{};
    if (std::holds_alternative<protocol::cmd::GetLogs>(c))
      return protocol::resp::Logs{{protocol::LogEntry{1, "t1", "INFO", "password: CANARY-LOG-SECRET"}}};
    return protocol::resp::Error{"unexpected"};
  });
  vantory::app::Runtime runtime(2, 8);
  vantory::app::vpn::VpnManager manager(runtime, protocol::HelperClient(helper.socket_path()));
  cmds::RegistrySource checks = [] {
    diag::CheckRegistry registry;
    registry.add(std::make_shared<diag::checks::LinuxPrerequisitesCheck>());
    return registry;
  };
  auto answer = cmds::generate_support_bundle(std::nullopt, std::nullopt, {}, manager, runtime, checks);
  ASSERT_TRUE(answer) << answer.error();
  const std::string text = (*answer)["content"];
  const auto doc = Json::parse((*answer)["json_content"].get<std::string>());
  const std::string sentence =
      "No GUI password prompt tool found (zenity or kdialog). You may not see a password dialog when the helper "
      "needs to be installed or started.";
  ASSERT_TRUE(doc["summary"]["top_issue"].is_string()) << doc.dump(2);
  const std::string top = doc["summary"]["top_issue"];
  EXPECT_NE(top.find(sentence), std::string::npos) << top;
  EXPECT_NE(text.find("Top issue: " + top + "\n"), std::string::npos) << text;
  EXPECT_NE(text.find("[WARN] Linux Prerequisites (VT-ENV-003) — " + top + "\n"), std::string::npos) << text;
  ASSERT_EQ(doc["hypotheses"].size(), 1u);
  EXPECT_EQ(doc["hypotheses"][0]["why_it_fits"], top);
  EXPECT_NE(text.find("- Linux Prerequisites (Critical, Confirmed) \u2014 " + top + "\n"), std::string::npos)
      << text;
  // The askpass evidence still says which tool there is, and the log line is still masked.
  EXPECT_NE(text.find("  GUI askpass: none\n"), std::string::npos) << text;
  EXPECT_NE(text.find("[t1] [INFO] password=[redacted]"), std::string::npos) << text;
  EXPECT_EQ(text.find("CANARY-LOG-SECRET"), std::string::npos);
  EXPECT_EQ(text.find("=[redacted] tool"), std::string::npos) << text;
}

// --- saving --------------------------------------------------------------------------------------

class Save : public ::testing::Test {
 protected:
  void SetUp() override {
    char dir[] = "/tmp/vantory-bundle-save-XXXXXX";
    dir_ = ::mkdtemp(dir);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::function<bool(const std::filesystem::path&)> granting(std::filesystem::path path) {
    return [path](const std::filesystem::path& asked) { return asked == path; };
  }
  std::filesystem::path dir_;
};

TEST_F(Save, WritesTheChosenFileWholeAndPrivate) {
  auto path = dir_ / "bundle.json";
  std::ofstream(path) << "an older, longer content";
  ASSERT_TRUE(bundle::save_bundle_file(path, "{\n  \"a\": 1\n}", granting(path)));
  EXPECT_EQ(read_all(path), "{\n  \"a\": 1\n}");
  struct stat info {};
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_), {}), 1);
}

TEST_F(Save, RefusesWhatTheDialogDidNotHandOutLinksAndDirectories) {
  auto ungranted = dir_ / "other.json";
  auto result = bundle::save_bundle_file(ungranted, "x", granting(dir_ / "bundle.json"));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), bundle::kNotChosenInDialog);
  EXPECT_FALSE(std::filesystem::exists(ungranted));

  auto target = dir_ / "target";
  std::ofstream(target) << "keep";
  auto link = dir_ / "link.json";
  std::filesystem::create_symlink(target, link);
  result = bundle::save_bundle_file(link, "x", granting(link));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "The support bundle was not saved: " + link.string() +
                                " is a symbolic link. Please choose another file.");
  EXPECT_EQ(read_all(target), "keep");

  auto folder = dir_ / "folder.json";
  std::filesystem::create_directory(folder);
  result = bundle::save_bundle_file(folder, "x", granting(folder));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "Is a directory (os error 21)");

  auto missing = dir_ / "missing" / "bundle.json";
  result = bundle::save_bundle_file(missing, "x", granting(missing));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "No such file or directory (os error 2)");
}

// Through the command registry: the fake application's save dialog never handed out a path.
TEST(SaveCommand, UngrantedPathIsRefused) {
  auto runtime = std::make_shared<vantory::app::Runtime>(1, 4);
  vantory::testing::FakeApp app;
  app.manage(runtime);
  vantory::app::registry::CommandRegistry registry{*runtime, vantory::app::registry::application_commands()};
  auto promise = std::make_shared<std::promise<vantory::app::registry::CommandResult>>();
  auto future = promise->get_future();
  vantory::shell::Reply reply{[promise](vantory::app::registry::CommandResult r) { promise->set_value(std::move(r)); }};
  ASSERT_TRUE(registry.dispatch(app, "save_support_bundle", Json{{"path", "/tmp/x.json"}, {"content", "{}"}}, reply));
  ASSERT_EQ(future.wait_for(20s), std::future_status::ready);
  auto result = future.get();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), bundle::kNotChosenInDialog);
}

}  // namespace

int main(int argc, char** argv) {
  if (!vantory::testing::listing_tests(argc, argv) && !vantory::testing::enter_offline_network()) return 1;
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}

// The log-analysis check on OpenVPN's own lines (taken from real runs: a closed TCP port, a name
// that does not resolve, a wrong CA, rejected credentials, a clean stop, the settings OpenVPN
// lists at start), held newest first as the helper delivers them. tests/app/diagnostics/lab_test.cpp
// runs the check on the helper's log of live lab runs.
#include "app/diagnostics/checks/log_analysis.hpp"

#include <gtest/gtest.h>

#include "common/text/words.hpp"

namespace {

using vantory::text::ascii_lower;

using namespace vantory::app::diagnostics;
using namespace vantory::app::diagnostics::checks;
using vantory::protocol::HelperClient;
using vantory::protocol::LogEntry;

// The lines in the order they were logged; the context holds them newest first.
CheckResult analyse(const std::vector<std::string>& oldest_first) {
  DiagnosticContext context;
  std::uint64_t id = 0;
  for (const auto& line : oldest_first)
    context.helper_logs.insert(context.helper_logs.begin(), LogEntry{id++, "2026-12-16 14:46:37", "INFO", line});
  return LogErrorClassificationCheck().run(context, CheckServices{HelperClient("/x"), nullptr});
}

std::vector<std::string> values(const CheckResult& result) {
  std::vector<std::string> out;
  for (const auto& e : result.evidence) out.push_back(e.label + " = " + e.value);
  return out;
}
using Lines = std::vector<std::string>;

TEST(LogAnalysisCheck, TenRowsInOrder) {
  const auto& rows = log_patterns();
  ASSERT_EQ(rows.size(), 10u);
  Lines names;
  for (const auto& row : rows) names.emplace_back(row.name);
  EXPECT_EQ(names, (Lines{"Authentication", "TLS / Encryption", "DNS Resolution", "Network Connectivity",
                          "Tunnel Device", "Windows Adapter", "Permissions", "Certificate", "Timeout", "Fatal Error"}));
  for (const auto& row : rows)
    for (auto keyword : row.keywords) EXPECT_EQ(std::string(keyword), ascii_lower(keyword));
}

TEST(LogAnalysisCheck, EmptyAndClean) {
  EXPECT_EQ(analyse({}).status, CheckStatus::Skipped);
  EXPECT_EQ(analyse({}).message, "No recent VPN logs available for analysis.");
  Lines quiet(200, "Initialization Sequence Completed");
  auto result = analyse(quiet);
  EXPECT_EQ(result.status, CheckStatus::Passed);
  EXPECT_EQ(result.message, "No known error patterns found in recent logs.");
  EXPECT_EQ(values(result), (Lines{"Lines analyzed = 200"}));
}

TEST(LogAnalysisCheck, RealRuns) {
  struct Row {
    Lines log;  // oldest first
    const char* message;
    Severity severity;
    Confidence confidence;
    Lines evidence;
  };
  const Row rows[] = {
      {// closed TCP port
       {"Attempting to establish TCP connection with [AF_INET]127.0.0.1:1",
        "TCP: connect to [AF_INET]127.0.0.1:1 failed: Connection refused",
        "SIGUSR1[connection failed(soft),connection-failed] received, process restarting",
        "All connections have been connect-retry-max (1) times unsuccessful, exiting", "Exiting due to fatal error"},
       "Cannot reach the VPN server. Your network may be blocking VPN connections, or the server may be temporarily "
       "unavailable.",
       Severity::High,
       Confidence::Confirmed,
       {"Detected: Network Connectivity = Matched keyword: 'connection refused' (recent log offset 1)",
        "Detected: Fatal Error = Matched keyword: 'exiting due to fatal error' (recent log offset 4)",
        "Lines analyzed = 5"}},
      {// a name that does not resolve
       {"RESOLVE: Cannot resolve host address: nosuch.invalid:1194 (Temporary failure in name resolution)",
        "Exiting due to fatal error"},
       "The VPN server hostname could not be resolved. Check your internet connection and DNS settings.",
       Severity::High,
       Confidence::Confirmed,
       {"Detected: DNS Resolution = Matched keyword: 'resolve' (recent log offset 0)",
        "Detected: Fatal Error = Matched keyword: 'exiting due to fatal error' (recent log offset 1)",
        "Lines analyzed = 2"}},
      {// wrong CA: the profile's CA did not sign the server's certificate (OpenVPN 2.6.14, OpenSSL 3.0)
       {"1797440786.119298 14000003 TLS: Initial packet from [AF_INET]192.0.2.1:1194, sid=0eddb3c6 b66794f8",
        "1797440786.127947 3000021 VERIFY ERROR: depth=1, error=self-signed certificate in certificate chain: "
        "CN=Vantory Lab CA, serial=219848231219403689907207677919200907683601238503",
        "1797440786.128062 14000003 Sent fatal SSL alert: unknown CA",
        "1797440786.128098 3000021 OpenSSL: error:0A000086:SSL routines::certificate verify failed:",
        "1797440786.128101 3000021 TLS_ERROR: BIO read tls_read_plaintext error",
        "1797440786.128105 3000021 TLS Error: TLS object -> incoming plaintext read error",
        "1797440786.128108 3000021 TLS Error: TLS handshake failed",
        "1797440786.128235 34000004 TCP/UDP: Closing socket",
        "1797440786.128272 1 SIGUSR1[soft,tls-error] received, process restarting",
        "1797440786.128299 21000003 Restart pause, 1 second(s)"},
       "A certificate validation error occurred. This could be a server-side issue or your system clock may be wrong.",
       Severity::High,
       Confidence::Confirmed,
       {"Detected: Certificate = Matched keyword: 'verify error' (recent log offset 1)",
        "Detected: TLS / Encryption = Matched keyword: 'ssl routines' (recent log offset 3)", "Lines analyzed = 10"}},
      {// rejected credentials: the server refused the profile's user name and password (the last
       // entry is the helper's own)
       {"1797441201.629763 1 [lab-server] Peer Connection Initiated with [AF_INET]192.0.2.1:1194",
        "1797441201.629782 14000003 TLS: move_session: dest=TM_ACTIVE src=TM_INITIAL reinit_src=1",
        "1797441201.629875 14000003 TLS: tls_multi_process: initial untrusted session promoted to trusted",
        "1797441201.630393 0 AUTH: Received control message: AUTH_FAILED",
        "1797441201.630522 34000004 TCP/UDP: Closing socket",
        "1797441201.630559 1 SIGTERM[soft,auth-failure] received, process exiting",
        "OpenVPN process exited with code: 0 (non-zero indicates error)"},
       "The VPN server rejected the login credentials embedded in your config.",
       Severity::High,
       Confidence::Confirmed,
       {"Detected: Authentication = Matched keyword: 'auth_failed' (recent log offset 3)",
        "Detected: Fatal Error = Matched keyword: 'process exiting' (recent log offset 5)", "Lines analyzed = 7"}},
  };
  for (const auto& row : rows) {
    auto result = analyse(row.log);
    EXPECT_EQ(result.status, CheckStatus::Failed) << row.message;
    EXPECT_EQ(result.message, row.message);
    EXPECT_EQ(result.severity, row.severity);
    EXPECT_EQ(result.confidence, row.confidence);
    EXPECT_EQ(values(result), row.evidence) << row.message;
    EXPECT_EQ(result.remediation.size(), 1u);
  }
}

TEST(LogAnalysisCheck, OrderingByOffsetThenSeverityThenTable) {
  auto tls = analyse({"Options error: --auth-user-pass fails with 'x': No such file",
                      "TLS Error: TLS key negotiation failed to occur within 60 seconds (check your network connectivity)",
                      "Exiting due to fatal error"});
  EXPECT_EQ(tls.severity, Severity::High);
  EXPECT_EQ(tls.confidence, Confidence::Likely);
  EXPECT_EQ(tls.remediation.at(0).label, "Check your firewall and antivirus");
  EXPECT_EQ(values(tls), (Lines{"Detected: TLS / Encryption = Matched keyword: 'tls error' (recent log offset 1)",
                                "Detected: Fatal Error = Matched keyword: 'exiting due to fatal error' (recent log "
                                "offset 2)",
                                "Lines analyzed = 3"}));

  auto same_line = analyse({"AUTH_FAILED, Exiting due to fatal error"});
  EXPECT_EQ(same_line.message, "The VPN server rejected the login credentials embedded in your config.");
  EXPECT_EQ(same_line.remediation.at(0).command_id, FixId::RedownloadConfig);
  EXPECT_EQ(values(same_line).size(), 3u);

  // Equal offsets: the higher severity decides before table order (Timeout is medium).
  auto timeout = analyse({"Inactivity timeout (--ping-restart), permission denied"});
  EXPECT_EQ(timeout.message, "The VPN process lacks required permissions. The helper service may need to be restarted.");
  EXPECT_EQ(values(timeout)[1], "Detected: Timeout = Matched keyword: 'inactivity timeout' (recent log offset 0)");
}

TEST(LogAnalysisCheck, OnlyTheMostRecent200Lines) {
  Lines log{"AUTH: Received control message: AUTH_FAILED"};  // the oldest, beyond the window
  for (int i = 0; i < 200; ++i) log.emplace_back("Initialization Sequence Completed");
  auto result = analyse(log);
  EXPECT_EQ(result.status, CheckStatus::Passed);
  EXPECT_EQ(values(result), (Lines{"Lines analyzed = 200"}));
}

// OpenVPN lists its settings when it starts (the helper runs it with --verb 4); those lines
// name options such as resolve_retry_seconds and are no events. A real error after them still
// counts, at its own offset.
TEST(LogAnalysisCheck, SettingsListedAtStartAreNoEvents) {
  Lines start{"1797440786.085531 1 Current Parameter Settings:",
              "1797440786.085751 32000004   resolve_retry_seconds = 1000000000",
              "1797440786.085754 32000004   resolve_in_advance = DISABLED",
              "1797440786.085990 32000004   tls_client = ENABLED",
              "1797441201.586577 32000004   auth_user_pass_verify_script = '[UNDEF]'",
              "  resolve_retry_seconds = 1000000000",
              "1797440786.086612 1 OpenVPN 2.6.14 x86_64-pc-linux-gnu [SSL (OpenSSL)] [LZO] [LZ4] [EPOLL] [PKCS11] "
              "[MH/PKTINFO] [AEAD] [DCO]"};
  auto quiet = analyse(start);
  EXPECT_EQ(quiet.status, CheckStatus::Passed) << quiet.message;
  EXPECT_EQ(values(quiet), (Lines{"Lines analyzed = 7"}));

  start.push_back("1797441301.100000 1 RESOLVE: Cannot resolve host address: nosuch.invalid:1194 (Name or service not known)");
  auto failed = analyse(start);
  EXPECT_EQ(failed.status, CheckStatus::Failed);
  EXPECT_EQ(values(failed)[0], "Detected: DNS Resolution = Matched keyword: 'resolve' (recent log offset 7)");
  // A line that only looks like a setting when it is indented as one.
  auto event = analyse({"1797441301.100000 1 resolve_retry_seconds = 5"});
  EXPECT_EQ(event.status, CheckStatus::Failed);
}

// A disconnect the user asked for: OpenVPN's signal line, then the helper's own stop entry.
// That is no fatal error; a real fatal exit in the same log still is.
TEST(LogAnalysisCheck, RequestedStopIsNotAFatalError) {
  Lines clean{"Initialization Sequence Completed", "event_wait : Interrupted system call (fd=-1,code=4)",
              "SIGTERM[hard,] received, process exiting", "OpenVPN process stopped by the helper (exit status 0)"};
  auto result = analyse(clean);
  EXPECT_EQ(result.status, CheckStatus::Passed) << result.message;

  auto unrequested = analyse({"Initialization Sequence Completed", "SIGTERM[hard,] received, process exiting"});
  EXPECT_EQ(unrequested.status, CheckStatus::Failed);
  EXPECT_EQ(unrequested.message,
            "OpenVPN encountered a fatal error and exited. Check the logs above for the specific cause.");

  Lines fatal_then_stop{"Exiting due to fatal error", "SIGTERM[hard,] received, process exiting",
                        "OpenVPN process stopped by the helper (exit status 1)"};
  auto fatal = analyse(fatal_then_stop);
  EXPECT_EQ(fatal.status, CheckStatus::Failed);
  EXPECT_EQ(values(fatal)[0], "Detected: Fatal Error = Matched keyword: 'exiting due to fatal error' (recent log offset 0)");
}

// The helper's stop entry excuses only the signal line of its own run: a stop nobody asked for,
// followed by a new run that the user then disconnected, is still a fatal error.
TEST(LogAnalysisCheck, AStopEntryOfALaterRunExcusesNothing) {
  Lines two_runs{"Starting OpenVPN with config: /home/u/a.ovpn", "Initialization Sequence Completed",
                 "SIGTERM[hard,] received, process exiting",
                 "Starting OpenVPN with config: /home/u/a.ovpn", "Initialization Sequence Completed",
                 "SIGTERM[hard,] received, process exiting", "OpenVPN process stopped by the helper (exit status 0)"};
  auto result = analyse(two_runs);
  EXPECT_EQ(result.status, CheckStatus::Failed);
  EXPECT_EQ(values(result)[0], "Detected: Fatal Error = Matched keyword: 'process exiting' (recent log offset 2)");

  // Both stops asked for: nothing to report.
  Lines both_requested = two_runs;
  both_requested.insert(both_requested.begin() + 3, "OpenVPN process stopped by the helper (exit status 0)");
  auto clean = analyse(both_requested);
  EXPECT_EQ(clean.status, CheckStatus::Passed) << clean.message;
}

}  // namespace

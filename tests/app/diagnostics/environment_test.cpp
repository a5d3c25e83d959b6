// The helper, OpenVPN and Linux prerequisite checks: a scripted helper (and one that accepts but
// never answers), OpenVPN version lines from stand-ins the helper would start (in the helper
// sandbox's private /run, which only root can change), and id/which/systemctl stubs on PATH.
#include "app/diagnostics/checks/environment.hpp"

#include <memory>

#include <filesystem>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "app/diagnostics/engine.hpp"
#include "tests/app/diagnostics/stub_programs.hpp"
#include "tests/support/fake-openvpn/fake_openvpn.hpp"
#include "tests/support/helper/fake_helper.hpp"

namespace {

using namespace vantory::app::diagnostics;
using namespace vantory::app::diagnostics::checks;
using vantory::protocol::HelperClient;
using vantory::protocol::HelperResponse;
namespace resp = vantory::protocol::resp;
using vantory::testing::FakeHelper;
using vantory::testing::StubPrograms;

// Drives the helper, OpenVPN and Linux prerequisite checks against scripted surroundings and
// compares status, severity, evidence and wording. Small runner functions build the context and
// services and call a check directly; one test goes through the DiagnosticEngine to see the time
// limit it imposes. FakeHelper plays the helper's side of the socket, StandIns makes programs that
// can pass for OpenVPN, and PrereqWorld puts stub commands on PATH. These objects must stay alive
// while the check runs, because it reaches them through sockets, files and PATH.
DiagnosticContext linux_context() {
  DiagnosticContext context;
  context.platform = PlatformInfo{"linux", "12", "x86_64"};
  return context;
}

// Returns the first item with this label, or null if there is none, which some tests use to show
// that an item was left out. The pointer leads into the result, so the result must outlive it.
const Evidence* find(const CheckResult& result, const std::string& label) {
  for (const auto& item : result.evidence)
    if (item.label == label) return &item;
  return nullptr;
}

// ---- VT-ENV-001 ----

FakeHelper::Handler answering(std::optional<HelperResponse> version_reply) {
  // Ping always gets its Pong, so a test scripts just what follows, which for this check is the
  // answer to GetVersion. An empty optional means that no reply is sent. The reply is captured by
  // copy because the handler outlives this call.
  return [version_reply](const vantory::protocol::HelperCommand& command) -> std::optional<HelperResponse> {
    if (std::holds_alternative<vantory::protocol::cmd::Ping>(command)) return resp::Pong{};
    return version_reply;
  };
}

// Calls the check without the engine, so the time limit in force is the client's own and not the
// shorter one that the engine sets.
CheckResult run_helper_check(const std::string& socket) {
  CheckServices services{HelperClient(socket), nullptr};
  return HelperHealthCheck().run(linux_context(), services);
}

TEST(HelperServiceCheck, ExactExpectedVersionPasses) {
  FakeHelper helper(answering(resp::Version{{"0.10.0", {"x"}}}));
  auto result = run_helper_check(helper.socket_path());
  EXPECT_EQ(result.status, CheckStatus::Passed);
  EXPECT_EQ(result.message, "Helper service is running and responsive.");
  ASSERT_EQ(result.evidence.size(), 2u);
  EXPECT_EQ(result.evidence[0].label, "Version");
  EXPECT_EQ(result.evidence[0].value, "0.10.0");
  EXPECT_EQ(result.evidence[1].label, "Expected");
  EXPECT_TRUE(result.remediation.empty());
  EXPECT_FALSE(result.platform);
  // Pins the exchange: Ping first, to learn whether a helper is there at all, then GetVersion. The
  // failure tests below depend on these two steps being separate.
  EXPECT_EQ(helper.names(), (std::vector<std::string>{"Ping", "GetVersion"}));
}

TEST(HelperServiceCheck, AnyOtherVersionWarns) {
  // The version must match exactly. A higher patch number, a lower version and the expected
  // version with a suffix all lead to the same warning.
  for (const char* version : {"0.10.1", "0.9.9", "0.10.0-dev"}) {
    FakeHelper helper(answering(resp::Version{{version, {}}}));
    auto result = run_helper_check(helper.socket_path());
    EXPECT_EQ(result.status, CheckStatus::Warning) << version;
    EXPECT_EQ(result.severity, Severity::Medium);
    EXPECT_EQ(result.confidence, Confidence::Confirmed);
    EXPECT_EQ(result.message, std::string("Helper service is running (v") + version +
                                  ") but a newer version (v0.10.0) is expected. This may cause compatibility issues.");
    ASSERT_EQ(result.evidence.size(), 2u);
    EXPECT_EQ(result.evidence[0].label, "Installed version");
    EXPECT_EQ(result.evidence[0].value, version);
    EXPECT_EQ(result.evidence[1].label, "Expected version");
    ASSERT_EQ(result.remediation.size(), 1u);
    EXPECT_EQ(result.remediation[0].description,
              "Restart the helper so the app can recover from version drift or a stale process.");
    EXPECT_EQ(result.remediation[0].command_id, FixId::RestartHelper);
    EXPECT_TRUE(result.remediation[0].requires_elevation);
  }
}

TEST(HelperServiceCheck, ErrorAndUnexpectedReplies) {
  {
    // The confidence falls with what the reply proves: a wrong version is Confirmed, an error
    // reply is Likely, and a reply of the wrong kind is just Possible.
    FakeHelper helper(answering(resp::Error{"busy"}));
    auto result = run_helper_check(helper.socket_path());
    EXPECT_EQ(result.status, CheckStatus::Warning);
    EXPECT_EQ(result.confidence, Confidence::Likely);
    EXPECT_EQ(result.message, "Helper is running but returned an error when queried.");
    EXPECT_EQ(result.detail, "Helper error: busy");
    EXPECT_EQ(result.remediation.at(0).description, "Restarting the helper may resolve this issue.");
  }
  // Both are valid protocol replies but neither answers GetVersion. There is no error text to
  // quote, so detail stays unset.
  for (HelperResponse reply : {HelperResponse(resp::Pong{}), HelperResponse(resp::Success{})}) {
    FakeHelper helper(answering(reply));
    auto result = run_helper_check(helper.socket_path());
    EXPECT_EQ(result.status, CheckStatus::Warning);
    EXPECT_EQ(result.severity, Severity::Medium);
    EXPECT_EQ(result.confidence, Confidence::Possible);
    EXPECT_EQ(result.message, "Helper returned an unexpected response to version query.");
    EXPECT_FALSE(result.detail);
    EXPECT_TRUE(result.evidence.empty());
    EXPECT_EQ(result.remediation.size(), 1u);
  }
}

TEST(HelperServiceCheck, StoppedHelperFails) {
  FakeHelper helper(answering(std::nullopt));
  // Stopping a helper that was really started leaves a socket path of the right form with nobody
  // answering behind it, so already the Ping fails.
  helper.stop();
  auto result = run_helper_check(helper.socket_path());
  EXPECT_EQ(result.status, CheckStatus::Failed);
  EXPECT_EQ(result.severity, Severity::Critical);
  EXPECT_EQ(result.message,
            "The Vantory helper service is not running. It's required to establish VPN connections.");
  ASSERT_EQ(result.remediation.size(), 2u);
  EXPECT_EQ(result.remediation[0].label, "Restart helper service");
  EXPECT_EQ(result.remediation[0].description,
            "We'll restart the helper service. You may be asked for your password.");
  EXPECT_EQ(result.remediation[1].label, "Reinstall the helper");
  EXPECT_EQ(result.remediation[1].action_type, RemediationType::UserAction);
}

TEST(HelperServiceCheck, PingThenSilenceIsNotResponding) {
  // Since the Ping was answered, the check knows that a helper exists and reports it as not
  // responding instead of not running.
  FakeHelper helper(answering(std::nullopt));  // GetVersion: connection closed without a reply
  auto result = run_helper_check(helper.socket_path());
  EXPECT_EQ(result.status, CheckStatus::Failed);
  EXPECT_EQ(result.message, "Helper service appears to be running but is not responding to commands.");
  ASSERT_TRUE(result.detail);
  // Just the prefix is compared, because the rest is the client's own error text for a closed
  // connection.
  EXPECT_TRUE(result.detail->starts_with("Communication error: ")) << *result.detail;
}

// A socket that accepts connections (the kernel's backlog) but is never read: every exchange
// runs into the client's own bound (shortened in this suite) and the check still ends.
TEST(HelperServiceCheck, HelperThatNeverAnswersIsBounded) {
  // A writable array and not a string literal, because mkdtemp replaces the X characters in place.
  char dir_template[] = "/tmp/vantory-diag-silent-XXXXXX";
  std::string dir = ::mkdtemp(dir_template);
  std::string path = dir + "/helper.sock";
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // The structure was zeroed and snprintf always terminates, so the kernel finds the end of the
  // path although bind is given the size of the whole structure.
  std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  // Nothing ever calls accept. The kernel completes connections up to the backlog by itself, so
  // the client connects and sends but waits in vain for an answer.
  ASSERT_EQ(::listen(fd, 16), 0);
  auto result = run_helper_check(path);
  EXPECT_EQ(result.status, CheckStatus::Failed);
  // Here even the Ping gets no answer, so the result is the same as for a stopped helper and not
  // the "not responding" of the test above.
  EXPECT_EQ(result.message,
            "The Vantory helper service is not running. It's required to establish VPN connections.");
  ::close(fd);
  // Closing a Unix socket does not remove its file, so the folder is deleted together with it.
  std::filesystem::remove_all(dir);
}

// Run by the engine, the check asks through the diagnostics' own short bound (250 ms in this
// suite, under the client's 1 s): a helper that answers Ping and then stalls is reported with it.
TEST(HelperServiceCheck, TheEngineBoundsTheExchangeByTheDiagnosticsLimit) {
  vantory::testing::Gate stall;
  // Lets the Ping through and then blocks in the gate, so the limit is hit while waiting for the
  // version and not at the first step.
  FakeHelper helper(
      [&stall](const vantory::protocol::HelperCommand& command) -> std::optional<HelperResponse> {
        if (std::holds_alternative<vantory::protocol::cmd::Ping>(command)) return resp::Pong{};
        stall.pass();
        return std::nullopt;
      },
      FakeHelper::Serving::Concurrent);
  // Opens the gate on every way out, also when the ASSERT below returns early. It is declared
  // after the helper and so destroyed before it; the blocked handler is released before the helper
  // is torn down.
  struct Release {
    vantory::testing::Gate& gate;
    ~Release() { gate.open(); }
  } release{stall};
  CheckRegistry registry;
  registry.add(std::make_shared<HelperHealthCheck>());
  // The client is passed in with its default limit. The 250 milliseconds in the expected detail
  // therefore show that the engine put its own limit in place.
  DiagnosticEngine engine(std::move(registry), HelperClient(helper.socket_path()), nullptr);
  auto report = engine.run(linux_context());
  ASSERT_EQ(report.checks.size(), 1u);
  const auto& result = report.checks[0];
  EXPECT_EQ(result.message, "Helper service appears to be running but is not responding to commands.");
  EXPECT_EQ(result.detail,
            "Communication error: Failed to read response: the helper did not answer within 250 milliseconds");
}

// ---- VT-ENV-002 ----

TEST(OpenVpnVersionParsing, Table) {
  struct Row {
    const char* raw;
    std::optional<OpenVpnVersion> expected;
  };
  // The major number must parse, or there is no version: 4294967296 does not fit 32 bits and gives
  // nothing. A minor or patch part that is missing, too large or not wholly a number counts as 0.
  // So "2.6_rc2" gives 2.0.0, because "6_rc2" is no number, and "2.6.99999999999" gives 2.6.0. A
  // plus sign is accepted inside a later part, so "2.+6.x" gives 2.6.0.
  const Row rows[] = {
      {"OpenVPN 2.6.9 x86_64-pc-linux-gnu [SSL (OpenSSL)] [LZO] [LZ4]", OpenVpnVersion{2, 6, 9}},
      {"OpenVPN 2.5.11 x86_64-pc-linux-gnu [SSL (OpenSSL)]", OpenVpnVersion{2, 5, 11}},
      {"OpenVPN 3", OpenVpnVersion{3, 0, 0}},
      {"OpenVPN 2.6_rc2 x86_64", OpenVpnVersion{2, 0, 0}},
      {"OpenVPN 2.7.0-ubuntu1", OpenVpnVersion{2, 7, 0}},
      {"OpenVPN   \t +2.6.1", std::nullopt},  // the first digit word is what counts; "+2.6.1" starts with "+"
      {"OpenVPN 2.+6.x", OpenVpnVersion{2, 6, 0}},
      {"OpenVPN 2.6.99999999999", OpenVpnVersion{2, 6, 0}},
      {"OpenVPN 4294967296.1", std::nullopt},
      {"OpenVPN git-master", std::nullopt},
      {"unknown", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& row : rows) EXPECT_EQ(parse_openvpn_version(row.raw), row.expected) << row.raw;
  EXPECT_EQ((OpenVpnVersion{2, 6, 0}).text(), "2.6.0");
  // The line ends at the first newline and loses its carriage return, so output with Windows line
  // ends reads the same.
  EXPECT_EQ(raw_version_line("OpenVPN 2.6.9 x\r\nlibrary versions"), "OpenVPN 2.6.9 x");
  EXPECT_EQ(raw_version_line("OpenVPN 3"), "OpenVPN 3");
  // No output at all becomes "unknown", while output whose first line is empty stays an empty
  // string.
  EXPECT_EQ(raw_version_line(""), "unknown");
  EXPECT_EQ(raw_version_line("\nsecond"), "");
}

// Written out again here rather than taken from the check's own constants, so that a change of
// wording has to be made in both places. HintsWordForWord compares the two.
const std::string kInstallHint =
    "Install OpenVPN 2.6 or newer using your package manager:\n- Debian/Ubuntu: sudo apt-get install openvpn\n"
    "- Fedora/RHEL: sudo dnf install openvpn\n- Arch: sudo pacman -S openvpn";
const std::string kUpgradeHint =
    "Vantory VPN requires OpenVPN >= 2.6.\n"
    "- Ubuntu 24.04+, Fedora 38+ and Arch ship 2.6 by default \xE2\x80\x94 update your packages:\n"
    "Debian/Ubuntu: sudo apt update && sudo apt install --only-upgrade openvpn\n"
    "Fedora/RHEL:   sudo dnf upgrade openvpn\n"
    "Arch:          sudo pacman -Syu openvpn\n"
    "- If your distro only offers an older version:\n"
    "1. Download or compile OpenVPN 2.6+ (see https://openvpn.net/community-downloads/).\n"
    "2. Place the binary somewhere stable, e.g. /usr/local/sbin/openvpn.\n"
    "3. In Vantory VPN \xE2\x86\x92 Settings \xE2\x86\x92 OpenVPN Binary, point the app at that binary.\n"
    "Re-run the troubleshooter to confirm the version is detected.";

// The detail expected whenever the helper's rules refuse a program, both for a choice made in
// Settings and for one found on the machine.
const std::string kProgramRule =
    "The helper starts only OpenVPN's own program: an executable file named openvpn, owned by root, in folders only "
    "root can change. The snap package's launcher and scripts are not started.";

// An empty optional stands for no choice in Settings. The client points at a socket that is not
// there, so the verdict has to come from the program itself and not from a helper's answer.
CheckResult run_openvpn_check(std::optional<std::string> override_path) {
  auto context = linux_context();
  context.openvpn_override = std::move(override_path);
  CheckServices services{HelperClient("/nonexistent.sock"), nullptr};
  return OpenvpnBinaryCheck().run(context, services);
}

// Stand-ins for OpenVPN that the helper would start: ELF programs named openvpn in folders only
// root can change (the sandbox's /run), each running a script.
class StandIns {
 public:
  StandIns() {
    // mkdtemp creates the folder for its owner alone. The chmod after it lets others read and
    // enter, while writing stays with root, as the rule on usable programs demands.
    char dir_template[] = "/run/vantory-diag-openvpn-XXXXXX";
    dir_ = ::mkdtemp(dir_template);
    ::chmod(dir_.c_str(), 0755);
  }
  // The programs vanish with this object, so the paths it hands out must not be used after its
  // scope ends.
  ~StandIns() { std::filesystem::remove_all(dir_); }
  // Prints `text` and exits with `status`.
  std::string printing(const std::string& name, const std::string& text, int status = 0) {
    // The text goes through a file and cat instead of into the script, so quotes, newlines and
    // empty output arrive unchanged without shell quoting.
    const std::string out = dir_ + "/" + name + ".out";
    std::ofstream(out) << text;
    return vantory::test::install_fake_openvpn(dir_, name,
                                               "#!/bin/sh\n/bin/cat '" + out + "'\nexit " + std::to_string(status) + "\n");
  }
  std::string running(const std::string& name, const std::string& body) {
    return vantory::test::install_fake_openvpn(dir_, name, "#!/bin/sh\n" + body + "\n");
  }
  // An ELF file the system cannot start (its header is cut short).
  std::string broken(const std::string& name) {
    // The given name becomes a folder, because the file itself has to be called openvpn to satisfy
    // the name rule.
    std::filesystem::create_directories(dir_ + "/" + name);
    const std::string path = dir_ + "/" + name + "/openvpn";
    // The literal is split because a hex escape takes as many hex digits as follow, and the E of
    // ELF would be read as one. With the right first bytes and the execute bit, the file gets past
    // a look at its type and fails when it is started.
    std::ofstream(path) << "\x7f" "ELF not a program";
    ::chmod(path.c_str(), 0755);
    return path;
  }

 private:
  std::string dir_;
};

TEST(OpenvpnBinaryCheck, JudgesTheFirstOutputLine) {
  ASSERT_STREQ(::getenv("VANTORY_IN_SANDBOX"), "1");
  struct Row {
    const char* output;
    int status;
    CheckStatus expected;
    const char* message;
    const char* version_label;
    const char* version_value;
  };
  // The exit status plays no part: the first row exits with 1 and still passes. "2.6_rc2" is read
  // as 2.0.0 and fails against 2.6.0, and "3" is read as 3.0.0 and passes. Output without a
  // version number, or no output, gives a warning, since nothing proves the program too old.
  const Row rows[] = {
      {"OpenVPN 2.6.9 x86_64-pc-linux-gnu [SSL (OpenSSL)]\nlibrary versions: OpenSSL 3\n", 1, CheckStatus::Passed,
       "OpenVPN binary is available and functional.", "Version", "OpenVPN 2.6.9 x86_64-pc-linux-gnu [SSL (OpenSSL)]"},
      {"OpenVPN 2.5.11 x86_64-pc-linux-gnu\n", 0, CheckStatus::Failed,
       "OpenVPN 2.5.11 is installed, but Vantory VPN requires 2.6.0 or newer.", "Installed version",
       "OpenVPN 2.5.11 x86_64-pc-linux-gnu"},
      {"OpenVPN 2.6_rc2\n", 0, CheckStatus::Failed, "OpenVPN 2.0.0 is installed, but Vantory VPN requires 2.6.0 or newer.",
       "Installed version", "OpenVPN 2.6_rc2"},
      {"OpenVPN 3\n", 0, CheckStatus::Passed, "OpenVPN binary is available and functional.", "Version", "OpenVPN 3"},
      {"OpenVPN git-master\n", 0, CheckStatus::Warning,
       "OpenVPN version string could not be parsed; unable to verify the minimum required version (2.6).",
       "Raw version", "OpenVPN git-master"},
      {"", 0, CheckStatus::Warning,
       "OpenVPN version string could not be parsed; unable to verify the minimum required version (2.6).",
       "Raw version", "unknown"},
  };
  for (const auto& row : rows) {
    StubPrograms stubs;
    StandIns standins;
    auto path = standins.printing("my-openvpn", row.output, row.status);
    auto result = run_openvpn_check(path);
    EXPECT_EQ(result.status, row.expected) << row.output;
    EXPECT_EQ(result.message, row.message);
    ASSERT_NE(find(result, "Path"), nullptr);
    EXPECT_EQ(find(result, "Path")->value, path);
    ASSERT_NE(find(result, row.version_label), nullptr) << row.output;
    EXPECT_EQ(find(result, row.version_label)->value, row.version_value);
    if (row.expected == CheckStatus::Failed) {
      EXPECT_EQ(result.severity, Severity::Critical);
      EXPECT_EQ(find(result, "Required version")->value, ">= 2.6.0");
      ASSERT_EQ(result.remediation.size(), 1u);
      EXPECT_EQ(result.remediation[0].label, "Install OpenVPN 2.6 or newer");
      EXPECT_EQ(result.remediation[0].description, kUpgradeHint);
    }
    // An unreadable version is a weak finding, so the severity is Low and no fix is offered.
    if (row.expected == CheckStatus::Warning) {
      EXPECT_EQ(result.severity, Severity::Low);
      EXPECT_EQ(result.confidence, Confidence::Possible);
      EXPECT_TRUE(result.remediation.empty());
    }
  }
}

TEST(OpenvpnBinaryCheck, UnrunnableOrHungProgramCouldNotBeExecuted) {
  ASSERT_STREQ(::getenv("VANTORY_IN_SANDBOX"), "1");
  StubPrograms stubs;
  StandIns standins;
  // Two ways to get no version: a file that the system refuses to start, and a program that starts
  // but never ends. Both must give the same warning, and the second must not hold up the check for
  // its full 60 seconds.
  auto not_startable = standins.broken("cut-short");
  auto hung = standins.running("hung-openvpn", "exec /bin/sleep 60");
  for (const auto& path : {not_startable, hung}) {
    auto result = run_openvpn_check(path);
    EXPECT_EQ(result.status, CheckStatus::Warning) << path;
    EXPECT_EQ(result.severity, Severity::High);
    EXPECT_EQ(result.message, "OpenVPN binary was found but could not be executed.");
    ASSERT_TRUE(result.detail);
    EXPECT_TRUE(result.detail->starts_with("Execution error: ")) << *result.detail;
    EXPECT_EQ(find(result, "Path")->value, path);
    ASSERT_EQ(result.remediation.size(), 1u);
    EXPECT_EQ(result.remediation[0].label, "Install OpenVPN");
    EXPECT_EQ(result.remediation[0].description, kInstallHint);
  }
}

TEST(OpenvpnBinaryCheck, UnusableOverrideFallsBackToTheInstallPlaces) {
  // The expected path is the machine's real OpenVPN, so without one there is nothing to fall back
  // to and the test is skipped.
  if (!std::filesystem::exists("/usr/sbin/openvpn")) GTEST_SKIP() << "no /usr/sbin/openvpn here";
  // A blank value and a path that does not exist are treated like no choice at all: the search
  // goes on and no refusal is reported. A file that exists but is refused is handled differently,
  // as the next test shows.
  for (std::optional<std::string> value : {std::optional<std::string>(" \t "),
                                           std::optional<std::string>("/nonexistent/openvpn"),
                                           std::optional<std::string>()}) {
    auto result = run_openvpn_check(value);
    EXPECT_EQ(find(result, "Path")->value, "/usr/sbin/openvpn");
    EXPECT_EQ(result.status, CheckStatus::Passed) << result.message;  // the real program, 2.6 or newer
  }
}

// A program chosen in Settings that the helper refuses (a script, not OpenVPN's program): the
// check says so and names the program connections use instead.
TEST(OpenvpnBinaryCheck, AnOverrideTheHelperRefusesIsSaidSo) {
  if (!std::filesystem::exists("/usr/sbin/openvpn")) GTEST_SKIP() << "no /usr/sbin/openvpn here";
  StubPrograms stubs;
  // The script prints a version that would pass, so the warning can come from nothing but the
  // refusal of the program itself.
  auto script = stubs.add_printing("my-openvpn", "OpenVPN 2.6.9 x86_64-pc-linux-gnu\n");
  auto result = run_openvpn_check(script);
  EXPECT_EQ(result.status, CheckStatus::Warning) << result.message;
  EXPECT_EQ(result.severity, Severity::Medium);
  EXPECT_EQ(result.message, "The OpenVPN program chosen in Settings cannot be used: the helper does not start it.");
  EXPECT_EQ(result.detail, kProgramRule);
  EXPECT_EQ(find(result, "Path")->value, script);
  // The text after the colon is the particular reason, which is left open here.
  EXPECT_TRUE(find(result, "Refusal")->value.starts_with("The OpenVPN program " + script + " was refused: "))
      << find(result, "Refusal")->value;
  EXPECT_EQ(find(result, "Used instead")->value, "/usr/sbin/openvpn");
  ASSERT_EQ(result.remediation.size(), 1u);
  EXPECT_EQ(result.remediation[0].label, "Choose another OpenVPN program");
}

// A machine whose only OpenVPN is the snap package's launcher (the test build's system root
// holds the fixed places): the helper never starts it, so the check fails and says why.
TEST(OpenvpnBinaryCheck, ASnapOnlyMachineFails) {
  StubPrograms stubs;  // PATH holds no OpenVPN
  // Holds a replacement for the fixed install places, so that an OpenVPN really installed on the
  // machine is not found.
  const std::string root = stubs.dir() + "/system-root";
  std::filesystem::create_directories(root + "/snap/bin");
  std::filesystem::create_symlink("/bin/true", root + "/snap/bin/openvpn");  // stands in for /usr/bin/snap
  ::setenv("VANTORY_TEST_SYSTEM_ROOT", root.c_str(), 1);
  // The variable is set just around this call; left in place, it would send later tests in the
  // same process to this root as well.
  auto result = run_openvpn_check(std::nullopt);
  ::unsetenv("VANTORY_TEST_SYSTEM_ROOT");
  EXPECT_EQ(result.status, CheckStatus::Failed) << result.message;
  // More serious than a refused choice in Settings, which is a Medium warning: there another
  // program takes over, here none is left and no connection can start.
  EXPECT_EQ(result.severity, Severity::Critical);
  EXPECT_EQ(result.confidence, Confidence::Confirmed);
  EXPECT_EQ(result.message, "The OpenVPN found on this machine cannot be used: the helper does not start it.");
  EXPECT_EQ(result.detail, kProgramRule);
  // The path is shown as on a real machine, without the folder of the test root in front.
  EXPECT_EQ(find(result, "Path")->value, "/snap/bin/openvpn");
  EXPECT_EQ(find(result, "Refusal")->value,
            "The OpenVPN program /snap/bin/openvpn was refused: it is the snap launcher, which the helper does not "
            "run; install OpenVPN from the distribution's packages.");
  ASSERT_EQ(result.remediation.size(), 1u);
  EXPECT_EQ(result.remediation[0].label, "Install OpenVPN");
  EXPECT_EQ(result.remediation[0].description, kInstallHint);
}

TEST(OpenvpnBinaryCheck, HintsWordForWord) {
  // Ties the constants of the check to the copies above, which the other tests use as their
  // expected text.
  EXPECT_EQ(kOpenvpnInstallHint, kInstallHint);
  EXPECT_EQ(kOpenvpnUpgradeHint, kUpgradeHint);
}

// ---- VT-ENV-003 ----

struct PrereqWorld {
  StubPrograms stubs;
  // Built from stubs.dir(), so stubs must stay declared before it, as members are initialised in
  // that order. The file does not exist until unit_file() is called, and leaving that call out
  // stands for a service that is not installed.
  std::string unit = stubs.dir() + "/vantory-vpn-helper.service";
  void groups(const std::string& text) { stubs.add_printing("id", text + "\n"); }
  // which: exit 0 for the named tools, 1 otherwise.
  void tools(const std::string& present) {
    // The spaces around the list and around $1 make the shell match whole names. With "zenity
    // kdialog" the pattern for kdialog is found; with an empty list neither tool is, and the stub
    // exits with 1.
    stubs.add("which", "case \" " + present + " \" in *\" $1 \"*) echo /usr/bin/$1; exit 0;; esac\nexit 1");
  }
  void systemd(const std::string& state) {
    // Answers --version with success, which shows that systemd is there. Any other call prints the
    // state and exits with 3, even for "active", so the check has to go by the printed word and
    // not the exit status.
    stubs.add("systemctl", "if [ \"$1\" = --version ]; then echo 'systemd 252'; exit 0; fi\necho " + state + "\nexit 3");
  }
  void unit_file() { std::ofstream(unit) << "[Unit]\n"; }
};

TEST(LinuxPrerequisitesCheck, AllPresentPasses) {
  PrereqWorld world;
  world.groups("user adm sudo");
  // Both tools are there but the evidence names zenity alone, so zenity is preferred and kdialog
  // is the second choice.
  world.tools("zenity kdialog");
  world.systemd("active");
  world.unit_file();
  auto result = linux_prerequisites(world.unit);
  EXPECT_EQ(result.status, CheckStatus::Passed);
  EXPECT_EQ(result.message, "All Linux prerequisites are met.");
  EXPECT_EQ(result.platform, "linux");
  // Label and value pairs are compared as one list, which pins the order and also catches an item
  // too many.
  std::vector<std::pair<std::string, std::string>> evidence;
  for (const auto& e : result.evidence) evidence.emplace_back(e.label, e.value);
  EXPECT_EQ(evidence, (std::vector<std::pair<std::string, std::string>>{
                          {"Groups", "user adm sudo"}, {"GUI askpass", "zenity"}, {"systemd", "available"},
                          {"Service state", "active"}}));
  EXPECT_TRUE(result.remediation.empty());
}

TEST(LinuxPrerequisitesCheck, NothingPresentIsACriticalWarningWithThreeIssues) {
  PrereqWorld world;
  world.groups("user staff");
  world.tools("");  // no systemctl at all
  auto result = linux_prerequisites(world.unit);
  EXPECT_EQ(result.status, CheckStatus::Warning);
  // The Critical severity goes with the missing administrator group: the test with the hung id has
  // that issue alone and gets the same severity, while a stopped service alone is Medium.
  EXPECT_EQ(result.severity, Severity::Critical);
  EXPECT_EQ(result.confidence, Confidence::Confirmed);
  // The texts of the issues are joined with spaces in the order they were checked, and the
  // remediation list follows the same order.
  EXPECT_EQ(result.message,
            "Your user account is not in the sudo or wheel group. The helper cannot be installed or started without "
            "administrator access. No GUI password prompt tool found (zenity or kdialog). You may not see a password "
            "dialog when the helper needs to be installed or started. systemd is not available on this system. The "
            "helper service cannot be auto-started on boot.");
  EXPECT_EQ(result.detail, "3 issue(s) found that may prevent the helper from working correctly.");
  EXPECT_EQ(result.platform, "linux");
  ASSERT_EQ(result.remediation.size(), 3u);
  EXPECT_EQ(result.remediation[0].label, "Grant sudo access");
  EXPECT_EQ(result.remediation[0].description,
            "Ask an administrator to run:\n  sudo usermod -aG sudo $USER\nThen log out and back in for the change to "
            "take effect.");
  EXPECT_EQ(result.remediation[1].label, "Install a GUI askpass tool");
  EXPECT_EQ(result.remediation[1].description,
            "Install zenity (GNOME/GTK) or kdialog (KDE):\n- Debian/Ubuntu: sudo apt install zenity\n- Fedora: sudo dnf "
            "install zenity\n- Arch: sudo pacman -S zenity\n- KDE users: sudo apt install kdialog");
  EXPECT_EQ(result.remediation[2].label, "Start helper manually");
  EXPECT_EQ(result.remediation[2].description,
            "Your distribution does not use systemd. Start the helper manually with:\n  sudo vantory-helper\nYou will "
            "need to do this each time your machine reboots.");
  EXPECT_EQ(find(result, "GUI askpass")->value, "none");
  EXPECT_EQ(find(result, "systemd")->value, "not found");
  // Without systemd there is no service to ask about, so the state is left out instead of being
  // reported as empty.
  EXPECT_EQ(find(result, "Service state"), nullptr);
}

TEST(LinuxPrerequisitesCheck, InstalledServiceNotRunningIsMedium) {
  PrereqWorld world;
  // wheel counts as administrator access just as sudo does, so the stopped service is the one
  // issue left and the detail counts 1.
  world.groups("user wheel");
  world.tools("kdialog");
  world.systemd("inactive");
  world.unit_file();
  auto result = linux_prerequisites(world.unit);
  EXPECT_EQ(result.status, CheckStatus::Warning);
  EXPECT_EQ(result.severity, Severity::Medium);
  EXPECT_EQ(result.message, "The helper service is installed but not running (state: inactive).");
  EXPECT_EQ(result.detail, "1 issue(s) found that may prevent the helper from working correctly.");
  EXPECT_EQ(find(result, "GUI askpass")->value, "kdialog");
  ASSERT_EQ(result.remediation.size(), 1u);
  EXPECT_EQ(result.remediation[0].description, "Run: sudo systemctl start vantory-vpn-helper.service");
}

TEST(LinuxPrerequisitesCheck, NoUnitFileNoServiceIssue) {
  PrereqWorld world;
  world.groups("sudoers");
  world.tools("zenity");
  world.systemd("inactive");
  auto result = linux_prerequisites(world.unit);
  EXPECT_EQ(result.status, CheckStatus::Passed);
  // The state is still recorded as evidence. The same "inactive" was an issue in the test before,
  // where the unit file existed; here it is missing, so nothing is reported.
  EXPECT_EQ(find(result, "Service state")->value, "inactive");
}

// A hung id is stopped at the probe limit and counts as no administrator (no "Groups" item).
TEST(LinuxPrerequisitesCheck, HungProgramCountsAsAbsent) {
  PrereqWorld world;
  world.stubs.add("id", "exec /bin/sleep 60");
  // The tool and systemd are in place and there is no unit file, so the warning can come from the
  // hung id alone.
  world.tools("zenity");
  world.systemd("active");
  auto result = linux_prerequisites(world.unit);
  EXPECT_EQ(result.status, CheckStatus::Warning);
  EXPECT_EQ(result.severity, Severity::Critical);
  EXPECT_EQ(find(result, "Groups"), nullptr);
}

TEST(LinuxPrerequisitesCheck, NotRunOffLinux) {
  // The other tests call linux_prerequisites directly and so pass by this condition. The context
  // is the same for both questions except for the os name, which is therefore what decides.
  auto context = linux_context();
  EXPECT_TRUE(LinuxPrerequisitesCheck().should_run(context));
  context.platform.os = "macos";
  EXPECT_FALSE(LinuxPrerequisitesCheck().should_run(context));
}

}  // namespace

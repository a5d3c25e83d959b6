// The troubleshooter's helper restart, as root in the helper sandbox (private /tmp, /run,
// /usr/local/bin, /etc/systemd/system) with recording stubs for sudo, systemctl and the
// password dialog, and the real helper under them.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "app/commands/diagnostics.hpp"
#include "app/diagnostics/remediation/remediation.hpp"
#include "app/helper_install/paths.hpp"
#include "app/helper_install/status.hpp"
#include "common/process/run_program.hpp"
#include "tests/support/fake-openvpn/fake_openvpn.hpp"
#include "tests/support/system/stub_world.hpp"

namespace {

using namespace std::chrono_literals;
namespace diag = vantory::app::diagnostics;
namespace rem = vantory::app::diagnostics::remediation;
namespace hi = vantory::app::helper_install;
namespace process = vantory::process;
using vantory::test::StubWorld;

const std::string kInstalled(hi::kInstalledHelperPath);
const std::string kUnit(hi::kUnitFilePath);
const std::string kService(hi::kServiceName);
const diag::RemediationOutcome kRestarted{true, "Helper service restarted successfully."};

std::vector<std::string> askpass_dirs_left() {
  std::vector<std::string> out;
  for (auto& entry : std::filesystem::directory_iterator("/tmp"))
    if (entry.path().filename().string().starts_with("vantory-askpass-")) out.push_back(entry.path());
  return out;
}

bool wait_until_running() {
  for (auto deadline = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < deadline;) {
    if (hi::is_helper_running()) return true;
    std::this_thread::sleep_for(50ms);
  }
  return false;
}

class Restart : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_STREQ(::getenv("VANTORY_IN_SANDBOX"), "1");
    ASSERT_EQ(::geteuid(), 0u);
    ASSERT_TRUE(std::filesystem::is_empty("/usr/local/bin"));
  }
  void TearDown() override {
    hi::send_shutdown();
    world_.stop_helpers();
    ::unsetenv("VANTORY_STUB_ANSWER");
  }

  void install(const std::filesystem::path& program, bool with_unit) {
    std::filesystem::copy_file(program, kInstalled, std::filesystem::copy_options::overwrite_existing);
    ::chmod(kInstalled.c_str(), 0755);
    if (with_unit) std::ofstream(kUnit) << hi::unit_text(kInstalled) << "\n";
  }
  void start_service() {
    auto started = process::run_program({(world_.sys() / "bin/systemctl").string(), "start", kService}, {});
    ASSERT_TRUE(started && started->success);
    ASSERT_TRUE(wait_until_running());
  }
  std::vector<std::string> sudo_since(std::size_t before) {
    auto lines = world_.sudo_lines();
    return {lines.begin() + static_cast<long>(std::min(before, lines.size())), lines.end()};
  }
  rem::RemediationServices services() {
    return {vantory::protocol::HelperClient(), [this] { ++stopped_; }};
  }

  StubWorld world_;
  int stopped_ = 0;
};

TEST_F(Restart, ThroughTheUnitWhenItsFileExists) {
  install(VANTORY_HELPER_PROGRAM, true);
  start_service();
  auto before = world_.sudo_lines().size();
  auto outcome = rem::execute("fix-restart-helper", services());
  ASSERT_TRUE(outcome) << outcome.error();
  EXPECT_EQ(*outcome, kRestarted);
  EXPECT_EQ(stopped_, 1);  // Shutdown went to the running helper
  EXPECT_EQ(sudo_since(before), std::vector<std::string>{"sudo -A /bin/systemctl restart " + kService});
  auto sudo = world_.calls_of("sudo").back();
  EXPECT_EQ(sudo["prompt"], rem::kRestartPrompt);
  EXPECT_EQ(sudo["askpass_mode"], 0700);
  EXPECT_EQ(sudo["askpass_dir_mode"], 0700);
  EXPECT_TRUE(sudo["askpass"].get<std::string>().starts_with("/tmp/vantory-askpass-"));
  EXPECT_EQ(world_.calls_of("zenity").size(), 1u);
  EXPECT_TRUE(askpass_dirs_left().empty());
  EXPECT_TRUE(hi::is_helper_running());
}

TEST_F(Restart, WithoutAUnitTheHelperIsStartedDirectlyAfterThePassword) {
  install(VANTORY_HELPER_PROGRAM, false);
  auto outcome = rem::restart_helper(services());
  ASSERT_TRUE(outcome) << outcome.error();
  EXPECT_EQ(*outcome, kRestarted);
  EXPECT_EQ(stopped_, 0);  // nothing was running: no Shutdown
  EXPECT_EQ(world_.sudo_lines(), (std::vector<std::string>{"sudo -A -v", "sudo -A " + kInstalled}));
  // The start may ask again only where sudo keeps no credentials; here they are kept.
  EXPECT_EQ(world_.calls_of("sudo")[1]["askpass"], world_.calls_of("sudo")[0]["askpass"]);
  EXPECT_FALSE(world_.calls_of("sudo")[1].contains("asked"));
  EXPECT_TRUE(world_.calls_of("systemctl").empty());
  EXPECT_TRUE(askpass_dirs_left().empty());
  EXPECT_TRUE(hi::is_helper_running());
}

TEST_F(Restart, WrongPasswordFailsOnBothPaths) {
  ::setenv("VANTORY_STUB_ANSWER", "wrong", 1);
  for (bool with_unit : {true, false}) {
    SCOPED_TRACE(with_unit ? "unit" : "direct");
    std::filesystem::remove(kUnit);
    install(VANTORY_HELPER_PROGRAM, with_unit);
    auto outcome = rem::restart_helper(services());
    ASSERT_TRUE(outcome) << outcome.error();
    EXPECT_EQ(*outcome, (diag::RemediationOutcome{false, "Helper restart failed: sudo: 1 incorrect password attempt"}));
    EXPECT_TRUE(askpass_dirs_left().empty());
    EXPECT_FALSE(hi::is_helper_running());
  }
}

TEST_F(Restart, HelperThatNeverAnswersEndsTheWait) {
  std::ofstream(kInstalled) << "#!/bin/sh\nexit 0\n";
  ::chmod(kInstalled.c_str(), 0755);
  std::ofstream(kUnit) << hi::unit_text(kInstalled) << "\n";
  auto outcome = rem::restart_helper(services());
  ASSERT_TRUE(outcome) << outcome.error();
  EXPECT_EQ(*outcome, (diag::RemediationOutcome{false, "Helper restart was attempted but it didn't come back in "
                                                       "time. Try restarting it from Settings."}));
  EXPECT_TRUE(askpass_dirs_left().empty());
}

TEST_F(Restart, MissingProgramFailsBeforeAnyPrompt) {
  auto outcome = rem::restart_helper(services());
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error(), "Helper binary not found. Please reinstall from Settings.");
  EXPECT_TRUE(world_.calls().empty());
  EXPECT_TRUE(askpass_dirs_left().empty());
}

// A tunnel is up when the restart's Shutdown ends the helper: afterwards the connection no
// longer says it is connected.
TEST_F(Restart, TunnelUpAtTheTimeIsNoLongerShownConnected) {
  install(VANTORY_HELPER_PROGRAM, true);
  start_service();
  // An OpenVPN stand-in (root's, in a root-only directory, as the helper demands) that reports
  // the tunnel up and stays.
  const std::string standin = vantory::test::install_fake_openvpn(
      "/usr/local/bin", "openvpn-standin",
      "#!/bin/sh\necho \"$(date +%s).000000 1 Initialization Sequence Completed\"\nexec sleep 600\n");
  const std::string profile = world_.root() / "tunnel.ovpn";
  std::ofstream(profile) << "client\ndev tun\nremote 127.0.0.1 1194\n";
  vantory::app::Runtime runtime(1, 4);
  vantory::app::vpn::VpnManager manager(runtime);
  manager.set_openvpn_path(standin);
  auto connected = manager.connect({"lab", profile, {}, {}});
  ASSERT_TRUE(connected) << connected.error().display();
  auto deadline = std::chrono::steady_clock::now() + 20s;
  while (manager.get_status().state != vantory::app::vpn::ConnectionState::Connected &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(50ms);
  ASSERT_EQ(manager.get_status().state, vantory::app::vpn::ConnectionState::Connected);

  auto answer = vantory::app::commands::diagnostics::execute_remediation("fix-restart-helper", manager);
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ((*answer)["success"], true) << answer->dump();
  EXPECT_EQ(manager.get_status().state, vantory::app::vpn::ConnectionState::Disconnected);
  EXPECT_TRUE(hi::is_helper_running());
  // The old connection's watcher and heartbeat write no more.
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(manager.get_status().state, vantory::app::vpn::ConnectionState::Disconnected);
}

}  // namespace

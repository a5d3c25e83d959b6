// Installing OpenVPN under shortened limits (this binary's sandbox sets them): the password is
// asked for first under the sudo limit; the package manager then runs under its own generous
// limit, and is never stopped: past that limit we only stop waiting.
#include <chrono>
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include "app/commands/openvpn_install.hpp"
#include "common/timing/timing.hpp"
#include "tests/support/system/stub_world.hpp"

namespace {

using namespace vantory::app;
using vantory::test::StubWorld;

bool finished(const StubWorld& world) {
  for (auto& call : world.calls_of("apt-get"))
    if (call.value("finished", false)) return true;
  return false;
}

class OpenVpnLimits : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_STREQ(::getenv("VANTORY_IN_SANDBOX"), "1");
    // The limits this binary runs with, so that the sleeps below mean what they say.
    ASSERT_EQ(vantory::timing::ms(vantory::timing::Key::sudo_run_limit_ms), std::chrono::milliseconds(3000));
    ASSERT_EQ(vantory::timing::ms(vantory::timing::Key::package_install_limit_ms), std::chrono::milliseconds(12000));
  }
  StubWorld world_{{"sudo", "zenity", "apt-get"}};
};

TEST_F(OpenVpnLimits, PackageManagerOutlastingTheSudoLimitIsNotStopped) {
  ::setenv("VANTORY_STUB_SLEEP", "6", 1);
  auto done = commands::vpn::install_openvpn();
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ(done->get<std::string>(), "OpenVPN installed successfully using apt-get");
  EXPECT_EQ(world_.sudo_lines(), (std::vector<std::string>{"sudo -A -v", "sudo -A /usr/bin/apt-get install -y openvpn"}));
  EXPECT_TRUE(finished(world_));
  EXPECT_EQ(world_.calls_of("sudo").back()["result"], 0);
}

TEST_F(OpenVpnLimits, SudoThatKeepsNoCredentialsAsksAgainAndStillInstalls) {
  ::setenv("VANTORY_STUB_SUDO_NO_CACHE", "1", 1);
  auto done = commands::vpn::install_openvpn();
  ::unsetenv("VANTORY_STUB_SUDO_NO_CACHE");
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ(world_.sudo_lines(), (std::vector<std::string>{"sudo -A -v", "sudo -A /usr/bin/apt-get install -y openvpn"}));
  EXPECT_EQ(world_.calls_of("zenity").size(), 2u);
  EXPECT_TRUE(finished(world_));
}

TEST_F(OpenVpnLimits, PackageManagerPastItsLimitIsLeftToFinish) {
  ::setenv("VANTORY_STUB_SLEEP", "16", 1);
  auto done = commands::vpn::install_openvpn();
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error(),
            "Failed to install OpenVPN: apt-get is still running after 12 seconds. It was left to finish so that no "
            "package is left half installed; check again once it has ended.");
  EXPECT_FALSE(finished(world_));
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!finished(world_) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_TRUE(finished(world_));
  // sudo (the stub, which passes signals on like the real one) ended with the command's success.
  // (Each sudo call is written down when it ends.)
  deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (world_.calls_of("sudo").size() < 2 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(world_.sudo_lines(), (std::vector<std::string>{"sudo -A -v", "sudo -A /usr/bin/apt-get install -y openvpn"}));
  ASSERT_EQ(world_.calls_of("sudo").size(), 2u);
  EXPECT_EQ(world_.calls_of("sudo")[1]["result"], 0);
}

}  // namespace

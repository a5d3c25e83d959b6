// The TUN adapter check: device nodes and module directories made by the test, lsmod stubs on
// PATH, and the machine's own /dev/net/tun.
#include "app/diagnostics/checks/adapter.hpp"

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "tests/app/diagnostics/stub_programs.hpp"

namespace {

using namespace vantory::app::diagnostics;
using namespace vantory::app::diagnostics::checks;
using vantory::protocol::HelperClient;
using vantory::testing::StubPrograms;

struct Place {
  Place() {
    char dir_template[] = "/tmp/vantory-diag-tun-XXXXXX";
    dir = ::mkdtemp(dir_template);
  }
  ~Place() { std::filesystem::remove_all(dir); }
  std::string dir;
  std::string device() const { return dir + "/tun"; }
  std::string module() const { return dir + "/module-tun"; }
};

TEST(NetworkAdapterCheck, LsmodFirstWordOnly) {
  EXPECT_TRUE(lsmod_lists_tun("Module Size Used by\ntun 61440 2\r\nbridge 1 0\n"));
  EXPECT_FALSE(lsmod_lists_tun("Module Size Used by\nvhost_net 32768 0\nvhost 1 1 vhost_net,tun\n"));
  EXPECT_FALSE(lsmod_lists_tun("tunnel4 16384 1 sit\n"));
  EXPECT_FALSE(lsmod_lists_tun(""));
}

TEST(NetworkAdapterCheck, MissingDeviceFails) {
  Place place;
  auto result = tun_adapter_result(place.device(), place.module());
  EXPECT_EQ(result.status, CheckStatus::Failed);
  EXPECT_EQ(result.severity, Severity::Critical);
  EXPECT_EQ(result.message,
            "The TUN device (/dev/net/tun) is missing. OpenVPN needs it to create a tunnel interface.");
  EXPECT_EQ(result.platform, "linux");
  ASSERT_EQ(result.remediation.size(), 1u);
  EXPECT_EQ(result.remediation[0].description,
            "Run: sudo modprobe tun\nIf that doesn't work, the device may need to be created:\nsudo mkdir -p /dev/net "
            "&& sudo mknod /dev/net/tun c 10 200 && sudo chmod 666 /dev/net/tun");
}

TEST(NetworkAdapterCheck, PermissionsDecideTheMessage) {
  struct Row {
    mode_t mode;
    const char* message;
    const char* shown;
  };
  const Row rows[] = {
      {0600, "TUN device is available. The helper runs as root so restricted permissions are acceptable.", "600"},
      {0666, "TUN device is available with correct permissions.", "666"},
      {0777, "TUN device is available with correct permissions.", "777"},
  };
  for (const auto& row : rows) {
    Place place;
    std::ofstream(place.device()) << "";
    ::chmod(place.device().c_str(), row.mode);
    std::filesystem::create_directory(place.module());
    auto result = tun_adapter_result(place.device(), place.module());
    EXPECT_EQ(result.status, CheckStatus::Passed);
    EXPECT_EQ(result.message, row.message);
    EXPECT_EQ(result.platform, "linux");
    ASSERT_EQ(result.evidence.size(), 2u);
    EXPECT_EQ(result.evidence[0].value, "/dev/net/tun");
    EXPECT_EQ(result.evidence[1].label, "Permissions");
    EXPECT_EQ(result.evidence[1].value, row.shown);
  }
}

// A node that exists but cannot be opened (a directory stands in for one no driver serves), no
// module directory: lsmod decides, and a machine without lsmod counts the module as loaded.
TEST(NetworkAdapterCheck, ModuleLoadedByLsmodOrNoLsmod) {
  Place place;
  ASSERT_TRUE(std::filesystem::create_directory(place.device()));
  {
    StubPrograms stubs;
    stubs.add_printing("lsmod", "Module Size Used by\nvhost 1 1 vhost_net,tun\n");
    auto result = tun_adapter_result(place.device(), place.module());
    EXPECT_EQ(result.status, CheckStatus::Warning);
    EXPECT_EQ(result.severity, Severity::Medium);
    EXPECT_EQ(result.confidence, Confidence::Likely);
    EXPECT_EQ(result.message,
              "The TUN device node exists but the tun kernel module is not loaded. OpenVPN may fail to create a tunnel "
              "interface.");
    ASSERT_EQ(result.evidence.size(), 2u);
    EXPECT_EQ(result.evidence[1].label, "tun module");
    EXPECT_EQ(result.evidence[1].value, "not loaded");
    EXPECT_EQ(result.remediation.at(0).description, "Run: sudo modprobe tun");
  }
  {
    StubPrograms stubs;
    stubs.add_printing("lsmod", "Module Size Used by\ntun 61440 0\n");
    EXPECT_EQ(tun_adapter_result(place.device(), place.module()).status, CheckStatus::Passed);
  }
  {
    StubPrograms stubs;  // no lsmod
    EXPECT_EQ(tun_adapter_result(place.device(), place.module()).status, CheckStatus::Passed);
  }
  {
    // Built into the kernel: lsmod does not list it, the sysfs directory shows it.
    StubPrograms stubs;
    stubs.add_printing("lsmod", "Module Size Used by\n");
    std::filesystem::create_directory(place.module());
    EXPECT_EQ(tun_adapter_result(place.device(), place.module()).status, CheckStatus::Passed);
  }
}

// The machine's own device: where it opens (the tun driver serves it) the check passes even
// when lsmod does not list the module.
TEST(NetworkAdapterCheck, RealDevice) {
  if (!std::filesystem::exists("/dev/net/tun")) GTEST_SKIP() << "no /dev/net/tun";
  StubPrograms stubs;
  stubs.add_printing("lsmod", "Module Size Used by\n");
  auto result = TapAdapterCheck().run(DiagnosticContext{}, CheckServices{HelperClient("/x"), nullptr});
  EXPECT_EQ(result.status, CheckStatus::Passed) << result.message;
  EXPECT_EQ(result.platform, "linux");
}

}  // namespace

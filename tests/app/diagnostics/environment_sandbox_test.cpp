// The helper check against the real vantory-helper, running as root in this test's own private
// mount namespace (so on its compiled-in socket path); then with the helper stopped.
#include <gtest/gtest.h>

#include "app/diagnostics/checks/environment.hpp"
#include "helper/protocol/helper_client.hpp"
#include "tests/app/diagnostics/offline.hpp"
#include "tests/support/helper/sandbox_harness.hpp"

namespace {

using namespace vantory::app::diagnostics;
using namespace vantory::app::diagnostics::checks;

// Asks the helper health check about the real helper, once while it runs and once after it has
// stopped. The client is built without a path and so uses its default socket, which is why main
// must set up the sandbox before any test starts.
CheckResult helper_check() {
  DiagnosticContext context;
  CheckServices services{vantory::protocol::HelperClient(), nullptr};
  return HelperHealthCheck().run(context, services);
}

TEST(HelperServiceWithRealHelper, RunningThenStopped) {
  {
    // The inner block ends the daemon's life before the second check; without it the helper would
    // still answer there.
    vantory::test::Daemon daemon;
    ASSERT_TRUE(daemon.wait_ready()) << daemon.stderr_text();
    auto result = helper_check();
    EXPECT_EQ(result.status, CheckStatus::Passed) << result.message;
    EXPECT_EQ(result.message, "Helper service is running and responsive.");
    ASSERT_EQ(result.evidence.size(), 2u);
    EXPECT_EQ(result.evidence[0].value, "0.10.0");
  }
  auto result = helper_check();
  EXPECT_EQ(result.status, CheckStatus::Failed);
  EXPECT_EQ(result.message,
            "The Vantory helper service is not running. It's required to establish VPN connections.");
}

}  // namespace

int main(int argc, char** argv) {
  const char* inside = std::getenv("VANTORY_IN_SANDBOX");
  // Listing the tests needs no isolation, and a process already marked as inside is not isolated
  // again. Otherwise a failed switch to the offline network ends the program before any test.
  if (!vantory::testing::listing_tests(argc, argv) && !(inside && std::string_view(inside) == "1") &&
      !vantory::testing::enter_offline_network())
    return 1;
  return vantory::test::sandbox_main(argc, argv);
}

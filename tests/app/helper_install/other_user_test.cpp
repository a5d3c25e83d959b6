// A second desktop user of a computer whose helper serves the first: the real helper runs as
// root in the sandbox, installed for vantory-user, and the environment check runs as another
// user. It must say so at once, without a password prompt or any sudo run.
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "app/helper_install/system_programs.hpp"
#include "app/environment/environment_check.hpp"
#include "app/helper_install/installer.hpp"
#include "app/helper_install/lifecycle.hpp"
#include "app/helper_install/paths.hpp"
#include "app/helper_install/status.hpp"
#include "common/process/run_program.hpp"
#include "tests/support/system/stub_world.hpp"

namespace {

using namespace vantory::app;
namespace process = vantory::process;
using vantory::test::RecordingSink;
using vantory::test::StubWorld;
namespace hi = vantory::app::helper_install;

struct Account {
  uid_t uid = 0;
  gid_t gid = 0;
};

Account account(const char* name) {
  const passwd* entry = ::getpwnam(name);
  if (entry == nullptr) return {};
  return {entry->pw_uid, entry->pw_gid};
}

// What the check answered in the child, and the loading events it sent.
struct Outcome {
  bool ok = false;
  std::string text;  // the error text, or the result's message
  std::string events;
};

// Runs `work` in a child process that has become the given user.
template <typename Work>
Outcome run_as(Account user, Work work) {
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) return {false, "pipe failed", ""};
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(pipe_fds[0]);
    if (::setgroups(0, nullptr) != 0 || ::setresgid(user.gid, user.gid, user.gid) != 0 ||
        ::setresuid(user.uid, user.uid, user.uid) != 0)
      ::_exit(3);
    const std::string out = work();
    (void)!::write(pipe_fds[1], out.data(), out.size());
    ::_exit(0);
  }
  ::close(pipe_fds[1]);
  std::string data;
  char buffer[4096];
  for (ssize_t n; (n = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0;) data.append(buffer, static_cast<std::size_t>(n));
  ::close(pipe_fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return {false, "the child failed", data};
  auto first = data.find('\n');
  auto second = data.find('\n', first + 1);
  if (first == std::string::npos || second == std::string::npos) return {false, "no answer", data};
  return {data.substr(0, first) == "ok", data.substr(first + 1, second - first - 1), data.substr(second + 1)};
}

// The environment check as the given user: its answer, then its loading events.
Outcome check_as(Account user, const std::filesystem::path& resources) {
  return run_as(user, [&] {
    RecordingSink sink;
    const std::string_view openvpn[] = {"/usr/sbin/openvpn"};  // this machine's, linked into the world
    auto result = environment::check_environment_internal({&sink, resources}, openvpn);
    std::string out = result ? "ok\n" + result->message : "error\n" + result.error();
    out += "\n";
    for (const auto& text : sink.texts("loading-event")) out += text + "|";
    return out;
  });
}

class OtherUserTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_EQ(std::system("PATH=/usr/sbin:/usr/bin:/sbin:/bin " VANTORY_SOURCE_DIR "/tests/support/ensure-test-users"), 0);
  }

  void SetUp() override {
    ASSERT_STREQ(::getenv("VANTORY_IN_SANDBOX"), "1");
    ASSERT_EQ(::geteuid(), 0u);
    served_ = account("vantory-user");
    other_ = account("vantory-other");
    ASSERT_NE(served_.uid, 0u);
    ASSERT_NE(other_.uid, 0u);
    // The helper as an earlier installation for vantory-user left it, running as the service.
    ASSERT_TRUE(std::filesystem::is_empty("/usr/local/bin"));
    std::filesystem::copy_file(VANTORY_HELPER_PROGRAM, std::string(hi::kInstalledHelperPath));
    ::chmod(std::string(hi::kInstalledHelperPath).c_str(), 0755);
    std::ofstream(std::string(hi::kUnitFilePath)) << hi::unit_text(hi::kInstalledHelperPath) << "\n";
    std::filesystem::create_directories("/etc/vantory-vpn");
    ::chmod("/etc/vantory-vpn", 0755);
    std::ofstream("/etc/vantory-vpn/helper-user") << served_.uid << "\n";
    ::chmod("/etc/vantory-vpn/helper-user", 0644);
    auto started = process::run_program({hi::system_program(hi::kSystemctlProgram), "start", std::string(hi::kServiceName)}, {});
    ASSERT_TRUE(started && started->success);
    for (int i = 0; i < 200 && !hi::is_helper_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_TRUE(hi::is_helper_running());
    // The stubs run as the checking user too: let them record.
    ::chmod((world_.root() / "calls.jsonl").c_str(), 0666);
    baseline_ = world_.calls().size();
  }

  void TearDown() override {
    hi::send_shutdown();
    world_.stop_helpers();
    std::error_code ec;
    for (const auto& path : {std::string(hi::kInstalledHelperPath), std::string(hi::kUnitFilePath),
                             std::string("/etc/vantory-vpn/helper-user")})
      std::filesystem::remove(path, ec);
  }

  // The stub calls since the helper was started.
  std::vector<std::string> new_programs() const {
    std::vector<std::string> out;
    auto all = world_.calls();
    for (std::size_t i = baseline_; i < all.size(); ++i) out.push_back(all[i]["prog"]);
    return out;
  }

  StubWorld world_;
  Account served_, other_;
  std::size_t baseline_ = 0;
};

TEST_F(OtherUserTest, AnotherUserIsToldAtOnceWithoutAPasswordPrompt) {
  auto outcome = check_as(other_, world_.resource_dir_with(VANTORY_HELPER_PROGRAM));
  EXPECT_FALSE(outcome.ok);
  EXPECT_EQ(outcome.text, hi::kHelperServesAnotherUser);
  // No sudo (neither the quiet start nor the prompt), no password dialog, no start attempted.
  EXPECT_EQ(new_programs(), std::vector<std::string>{});
  EXPECT_EQ(outcome.events.find("Starting vantory helper"), std::string::npos) << outcome.events;
  // The helper goes on serving its own user.
  EXPECT_TRUE(hi::is_helper_running());
}

TEST_F(OtherUserTest, StartingTheHelperAsAnotherUserSaysWhyWithoutAPasswordPrompt) {
  auto outcome = run_as(other_, [] {
    auto started = hi::start_helper_and_wait();
    return (started ? std::string("ok\nstarted") : "error\n" + started.error()) + "\n";
  });
  EXPECT_FALSE(outcome.ok);
  EXPECT_EQ(outcome.text, hi::kHelperServesAnotherUser);
  EXPECT_EQ(new_programs(), std::vector<std::string>{});
}

TEST_F(OtherUserTest, TheUserItServesIsReady) {
  auto outcome = check_as(served_, world_.resource_dir_with(VANTORY_HELPER_PROGRAM));
  EXPECT_TRUE(outcome.ok) << outcome.text;
  EXPECT_EQ(outcome.text, "Environment ready");
  EXPECT_EQ(new_programs(), std::vector<std::string>{});
}

// A helper that is installed but stopped is still started as before (with the quiet sudo).
TEST_F(OtherUserTest, AStoppedHelperIsNotTakenForAnotherUsersOne) {
  hi::send_shutdown();
  for (int i = 0; i < 100 && hi::is_helper_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_FALSE(hi::is_helper_running());
  EXPECT_FALSE(hi::helper_serves_another_user());
}

}  // namespace

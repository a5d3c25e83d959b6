// Debian's real sudo with the generated askpass script, run by a test user that exists only
// inside this test's mount namespace: private copies of /etc/passwd, /etc/group and
// /etc/shadow are bound over the real ones and a tmpfs over /etc/sudoers.d holds the rule, so
// the machine's accounts and sudo configuration are never touched.
#include <crypt.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/helper_install/askpass.hpp"
#include "app/helper_install/installer.hpp"
#include "app/helper_install/paths.hpp"
#include "app/helper_install/status.hpp"
#include "helper/client/helper_client.hpp"
#include "app/helper_install/privileged.hpp"
#include "tests/install/stub_world.hpp"

namespace {

using namespace vantory::app;
using vantory::test::StubWorld;

constexpr const char* kPassword = "Corr3ct horse \"battery\"";

std::string read_all(const std::filesystem::path& path) {
  std::ifstream in(path);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

void bind_private_copy(const std::filesystem::path& original, const std::filesystem::path& copy,
                       const std::string& extra_line, mode_t mode) {
  std::ofstream(copy) << read_all(original) << extra_line << "\n";
  ::chmod(copy.c_str(), mode);
  ASSERT_EQ(::mount(copy.c_str(), original.c_str(), nullptr, MS_BIND, nullptr), 0) << std::strerror(errno);
}

class RealSudo : public ::testing::Test {
 protected:
  void SetUp() override {
    // Only ever inside the sandbox: everything below is private to its mount namespace.
    ASSERT_STREQ(::getenv("VANTORY_IN_SANDBOX"), "1");
    ASSERT_EQ(::geteuid(), 0u);
    uid_ = 61000 + static_cast<uid_t>(::getpid() % 4000);
    while (::getpwuid(uid_) != nullptr || ::getgrgid(uid_) != nullptr || ::getpwuid(uid_ + 1) != nullptr ||
           ::getgrgid(uid_ + 1) != nullptr)
      uid_ += 2;
    other_uid_ = uid_ + 1;
    name_ = "vantory-sudo-" + std::to_string(uid_);
    const std::string other = "vantory-sudo-" + std::to_string(other_uid_);
    const std::string other_id = std::to_string(other_uid_);
    auto etc = world_.root() / "etc";
    std::filesystem::create_directory(etc);
    auto home = world_.root() / "home";
    std::filesystem::create_directory(home);
    ASSERT_EQ(::chown(home.c_str(), uid_, uid_), 0);
    const std::string id = std::to_string(uid_);
    bind_private_copy("/etc/passwd", etc / "passwd",
                      name_ + ":x:" + id + ":" + id + "::" + home.string() + ":/bin/sh\n" + other + ":x:" + other_id +
                          ":" + other_id + "::" + home.string() + ":/bin/sh",
                      0644);
    bind_private_copy("/etc/group", etc / "group", name_ + ":x:" + id + ":\n" + other + ":x:" + other_id + ":", 0644);
    const char* hash = ::crypt(kPassword, "$6$vantorytestsalt$");
    ASSERT_NE(hash, nullptr);
    bind_private_copy("/etc/shadow", etc / "shadow", name_ + ":" + hash + ":19000:0:99999:7:::", 0640);
    ASSERT_EQ(::mount("tmpfs", "/etc/sudoers.d", "tmpfs", 0, "mode=0755"), 0) << std::strerror(errno);
    std::ofstream("/etc/sudoers.d/vantory-test")
        << "Defaults:" << name_ << " !mail_badpass, passwd_tries=1\n"
        << name_ << " ALL=(root) " << (full_rights_ ? "ALL" : "/usr/bin/id") << "\n";
    ::chmod("/etc/sudoers.d/vantory-test", 0440);
    // The stub directory: the zenity stub and the real sudo.
    std::filesystem::create_symlink("/usr/bin/sudo", world_.bin() / "sudo");
    ::chmod((world_.root() / "calls.jsonl").c_str(), 0666);
  }

  // Runs body as the test user in a child process; body writes its findings into the JSON.
  nlohmann::json as_user(const std::function<void(nlohmann::json&)>& body) { return as(uid_, body); }

  nlohmann::json as(uid_t uid, const std::function<void(nlohmann::json&)>& body) {
    int pipe_fds[2];
    EXPECT_EQ(::pipe(pipe_fds), 0);
    pid_t child = ::fork();
    if (child == 0) {
      ::close(pipe_fds[0]);
      nlohmann::json out;
      if (::setgroups(0, nullptr) != 0 || ::setgid(uid) != 0 || ::setuid(uid) != 0) ::_exit(90);
      ::setenv("HOME", (world_.root() / "home").c_str(), 1);
      ::setenv("USER", name_.c_str(), 1);
      body(out);
      auto text = out.dump();
      (void)!::write(pipe_fds[1], text.data(), text.size());
      ::_exit(0);
    }
    ::close(pipe_fds[1]);
    std::string text;
    char buffer[4096];
    for (ssize_t n; (n = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(n));
    ::close(pipe_fds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    return text.empty() ? nlohmann::json{} : nlohmann::json::parse(text);
  }

  StubWorld world_{{"zenity"}};
  bool full_rights_ = false;
  uid_t uid_ = 0;
  uid_t other_uid_ = 0;
  std::string name_;
};

TEST_F(RealSudo, AskpassScriptAnswersSudoAndTheCredentialsServeANonInteractiveRun) {
  ::setenv("VANTORY_STUB_ANSWER", kPassword, 1);
  auto out = as_user([](nlohmann::json& out) {
    auto script = helper_install::AskpassScript::create("Real sudo \"prompt\"");
    if (!script) return;
    out["script"] = script->path().string();
    auto first = helper_install::run_askpass(*script, {"id", "-u"});
    out["first_ok"] = first.has_value();
    out["first"] = first ? first->stdout_text : first.error().text;
    auto quiet = helper_install::run_noninteractive({"id", "-u"});
    out["quiet_ok"] = quiet.has_value();
    out["quiet"] = quiet ? quiet->stdout_text : quiet.error().text;
    auto denied = helper_install::run_noninteractive({"cat", "/etc/shadow"});
    out["denied_ok"] = denied.has_value();
    script->remove();
    out["script_left"] = std::filesystem::exists(out["script"].get<std::string>());
  });
  EXPECT_TRUE(out["first_ok"]) << out.dump();
  EXPECT_EQ(out["first"], "0\n");
  EXPECT_TRUE(out["quiet_ok"]) << out.dump();
  EXPECT_EQ(out["quiet"], "0\n");
  EXPECT_FALSE(out["denied_ok"]);
  EXPECT_FALSE(out["script_left"]);
  auto dialogs = world_.calls_of("zenity");
  ASSERT_EQ(dialogs.size(), 1u);
  EXPECT_EQ(dialogs[0]["uid"], uid_);
  EXPECT_EQ(dialogs[0]["args"], nlohmann::json({"--password", "--title=Vantory VPN", "--text=Real sudo \"prompt\""}));
}

TEST_F(RealSudo, WrongPasswordFailsWithSudosOwnText) {
  ::setenv("VANTORY_STUB_ANSWER", "not the password", 1);
  auto out = as_user([](nlohmann::json& out) {
    auto script = helper_install::AskpassScript::create("Enter it");
    if (!script) return;
    auto run = helper_install::run_askpass(*script, {"id", "-u"});
    out["ok"] = run.has_value();
    out["started"] = run ? true : run.error().started;
    out["text"] = run ? run->stdout_text : run.error().text;
  });
  EXPECT_FALSE(out["ok"]) << out.dump();
  EXPECT_TRUE(out["started"]);
  EXPECT_NE(out["text"].get<std::string>().find("incorrect password attempt"), std::string::npos) << out.dump();
}

#ifdef VANTORY_HELPER_PROGRAM
// The whole installation by an ordinary user through the real sudo (systemctl is the stub the
// sandbox's private /usr/local/sbin holds, found through sudo's secure_path): the helper then
// serves that user, recorded by the installation, and nobody else.
class RealSudoInstall : public RealSudo {
 protected:
  void SetUp() override {
    full_rights_ = true;
    RealSudo::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(std::filesystem::is_empty("/usr/local/sbin"));
    std::filesystem::create_symlink(VANTORY_RECORDING_STUB, "/usr/local/sbin/systemctl");
    // The shipped helper, in a place every user can read.
    resources_ = world_.root() / "resources";
    std::filesystem::create_directory(resources_);
    std::filesystem::copy_file(VANTORY_HELPER_PROGRAM, resources_ / "vantory-helper");
    ::chmod((resources_ / "vantory-helper").c_str(), 0755);
  }
  void TearDown() override {
    std::ifstream pid_file("/tmp/service.pid");
    if (pid_t pid = 0; pid_file >> pid && pid > 0) {
      std::ifstream cmdline("/proc/" + std::to_string(pid) + "/cmdline");
      std::string args((std::istreambuf_iterator<char>(cmdline)), {});
      if (args.find("vantory-helper") != std::string::npos) ::kill(pid, SIGKILL);
    }
  }
  std::filesystem::path resources_;
};

TEST_F(RealSudoInstall, UserInstallsTheHelperWhichThenServesThatUserOnly) {
  ::setenv("VANTORY_STUB_ANSWER", kPassword, 1);
  auto resources = resources_;
  auto out = as_user([resources](nlohmann::json& out) {
    auto done = helper_install::install_helper_internal({nullptr, resources});
    out["install"] = done ? *done : done.error();
    auto running = helper_install::wait_for_helper_running();
    out["running"] = running.has_value();
    auto version = helper_install::fetch_running_helper_version();
    out["version"] = version ? *version : version.error();
  });
  EXPECT_EQ(out["install"], "Helper installed successfully to /usr/local/bin/vantory-helper") << out.dump();
  EXPECT_TRUE(out["running"]) << out.dump();
  EXPECT_EQ(out["version"], "0.10.0");
  EXPECT_EQ(read_all(helper_install::kHelperUserFile), std::to_string(uid_) + "\n");
  struct stat info {};
  ASSERT_EQ(::stat(std::string(helper_install::kInstalledHelperPath).c_str(), &info), 0);
  EXPECT_EQ(info.st_uid, 0u);
  EXPECT_EQ(info.st_mode & 07777, 0755u);
  // One password dialog for the whole installation.
  EXPECT_EQ(world_.calls_of("zenity").size(), 1u);
  auto other = as(other_uid_, [](nlohmann::json& out) { out["running"] = helper_install::is_helper_running(); });
  ASSERT_FALSE(other.empty());
  EXPECT_FALSE(other["running"]);
}
#endif

}  // namespace

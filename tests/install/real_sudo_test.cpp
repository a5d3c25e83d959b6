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
    while (::getpwuid(uid_) != nullptr || ::getgrgid(uid_) != nullptr) ++uid_;
    name_ = "vantory-sudo-" + std::to_string(uid_);
    auto etc = world_.root() / "etc";
    std::filesystem::create_directory(etc);
    auto home = world_.root() / "home";
    std::filesystem::create_directory(home);
    ASSERT_EQ(::chown(home.c_str(), uid_, uid_), 0);
    const std::string id = std::to_string(uid_);
    bind_private_copy("/etc/passwd", etc / "passwd", name_ + ":x:" + id + ":" + id + "::" + home.string() + ":/bin/sh", 0644);
    bind_private_copy("/etc/group", etc / "group", name_ + ":x:" + id + ":", 0644);
    const char* hash = ::crypt(kPassword, "$6$vantorytestsalt$");
    ASSERT_NE(hash, nullptr);
    bind_private_copy("/etc/shadow", etc / "shadow", name_ + ":" + hash + ":19000:0:99999:7:::", 0640);
    ASSERT_EQ(::mount("tmpfs", "/etc/sudoers.d", "tmpfs", 0, "mode=0755"), 0) << std::strerror(errno);
    std::ofstream("/etc/sudoers.d/vantory-test")
        << "Defaults:" << name_ << " !mail_badpass, passwd_tries=1\n"
        << name_ << " ALL=(root) /usr/bin/id\n";
    ::chmod("/etc/sudoers.d/vantory-test", 0440);
    // The stub directory: the zenity stub and the real sudo.
    std::filesystem::create_symlink("/usr/bin/sudo", world_.bin() / "sudo");
    ::chmod((world_.root() / "calls.jsonl").c_str(), 0666);
  }

  // Runs body as the test user in a child process; body writes its findings into the JSON.
  nlohmann::json as_user(const std::function<void(nlohmann::json&)>& body) {
    int pipe_fds[2];
    EXPECT_EQ(::pipe(pipe_fds), 0);
    pid_t child = ::fork();
    if (child == 0) {
      ::close(pipe_fds[0]);
      nlohmann::json out;
      if (::setgroups(0, nullptr) != 0 || ::setgid(uid_) != 0 || ::setuid(uid_) != 0) ::_exit(90);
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
  uid_t uid_ = 0;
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

}  // namespace

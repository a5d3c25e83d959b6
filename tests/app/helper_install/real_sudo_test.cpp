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

#include <algorithm>
#include <fstream>
#include <sys/statvfs.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/helper_install/askpass.hpp"
#include "app/helper_install/installer.hpp"
#include "app/helper_install/lifecycle.hpp"
#include "app/helper_install/paths.hpp"
#include "app/helper_install/shipped_helper.hpp"
#include "app/helper_install/status.hpp"
#include "helper/protocol/helper_client.hpp"
#include "app/helper_install/privileged.hpp"
#include "tests/support/system/stub_world.hpp"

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
        << "Defaults:" << name_ << " !mail_badpass, passwd_tries=1" << extra_defaults_ << "\n"
        << name_ << " ALL=(root) " << (full_rights_ ? "ALL" : "/usr/bin/id") << "\n";
    ::chmod("/etc/sudoers.d/vantory-test", 0440);
    // The zenity stub on PATH; the real sudo at the test system root's /usr/bin/sudo.
    std::filesystem::create_symlink("/usr/bin/sudo", world_.sys() / "usr/bin/sudo");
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
  std::string extra_defaults_;  // more sudoers defaults for the test user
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
    auto first = helper_install::run_askpass(*script, {"/usr/bin/id", "-u"});
    out["first_ok"] = first.has_value();
    out["first"] = first ? first->stdout_text : first.error().text;
    auto quiet = helper_install::run_noninteractive({"/usr/bin/id", "-u"});
    out["quiet_ok"] = quiet.has_value();
    out["quiet"] = quiet ? quiet->stdout_text : quiet.error().text;
    auto denied = helper_install::run_noninteractive({"/bin/cat", "/etc/shadow"});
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
    auto run = helper_install::run_askpass(*script, {"/usr/bin/id", "-u"});
    out["ok"] = run.has_value();
    out["started"] = run ? true : run.error().started;
    out["text"] = run ? run->stdout_text : run.error().text;
  });
  EXPECT_FALSE(out["ok"]) << out.dump();
  EXPECT_TRUE(out["started"]);
  EXPECT_NE(out["text"].get<std::string>().find("incorrect password attempt"), std::string::npos) << out.dump();
}

// No dialog program and no terminal (the application started from the desktop menu): the
// script cannot ask and says nothing, so the failure is sudo's own lines and nothing else.
TEST_F(RealSudo, WithNoDialogAndNoTerminalTheFailureIsSudosLinesOnly) {
  std::filesystem::remove(world_.bin() / "zenity");
  auto out = as_user([](nlohmann::json& out) {
    ::setsid();  // no controlling terminal: /dev/tty cannot be opened
    auto script = helper_install::AskpassScript::create("Enter it");
    if (!script) return;
    auto run = helper_install::run_askpass(*script, {"/usr/bin/id", "-u"});
    out["ok"] = run.has_value();
    out["started"] = run ? true : run.error().started;
    out["text"] = run ? run->stdout_text : run.error().text;
  });
  EXPECT_FALSE(out["ok"]) << out.dump();
  EXPECT_TRUE(out["started"]);
  const std::string text = out["text"];
  ASSERT_FALSE(text.empty());
  std::size_t at = 0;
  while (at < text.size()) {
    const auto end = text.find('\n', at);
    const auto line = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
    EXPECT_TRUE(line.starts_with("sudo: ")) << text;
    at = end == std::string::npos ? text.size() : end + 1;
  }
  EXPECT_EQ(text.find("/dev/tty"), std::string::npos) << text;
}

#ifdef VANTORY_HELPER_PROGRAM
// The whole installation by an ordinary user through the real sudo (systemctl is the recording
// stub at the test system root's /bin/systemctl, which sudo runs as root): the helper then
// serves that user, recorded by the installation, and nobody else.
class RealSudoInstall : public RealSudo {
 protected:
  void SetUp() override {
    full_rights_ = true;
    RealSudo::SetUp();
    if (HasFatalFailure()) return;
    std::filesystem::create_symlink(VANTORY_RECORDING_STUB, world_.sys() / "bin/systemctl");
    // The shipped helper in the user's own resource directory, as an installed application
    // in the user's home would have it (so the user can also swap it).
    resources_ = world_.root() / "resources";
    std::filesystem::create_directory(resources_);
    ASSERT_EQ(::chown(resources_.c_str(), uid_, uid_), 0);
    ship_helper();
    secret_ = world_.root() / "secret";
    std::ofstream(secret_) << kSecret;
    ::chmod(secret_.c_str(), 0600);
  }
  void TearDown() override { stop_service(); }

  // A fresh, genuine shipped helper owned by the user.
  void ship_helper() {
    auto shipped = resources_ / "vantory-helper";
    std::filesystem::remove(shipped);
    std::filesystem::copy_file(VANTORY_HELPER_PROGRAM, shipped);
    ::chmod(shipped.c_str(), 0755);
    ASSERT_EQ(::lchown(shipped.c_str(), uid_, uid_), 0);
  }

  // Stops the service the systemctl stub started, if any.
  void stop_service() {
    std::ifstream pid_file("/tmp/service.pid");
    if (pid_t pid = 0; pid_file >> pid && pid > 0) {
      std::ifstream cmdline("/proc/" + std::to_string(pid) + "/cmdline");
      std::string args((std::istreambuf_iterator<char>(cmdline)), {});
      if (args.find("vantory-helper") != std::string::npos) ::kill(pid, SIGKILL);
    }
    std::filesystem::remove("/tmp/service.pid");
  }

  std::string install_as_user() {
    auto resources = resources_;
    auto out = as_user([resources](nlohmann::json& out) {
      auto done = helper_install::install_helper_internal({nullptr, resources});
      out["install"] = done ? *done : done.error();
    });
    return out.value("install", std::string("(no result)"));
  }

  static constexpr const char* kSecret = "root-only secret line\n";
  std::filesystem::path resources_;
  std::filesystem::path secret_;
};

std::vector<std::string> entries(const std::filesystem::path& dir) {
  std::vector<std::string> out;
  for (auto& entry : std::filesystem::directory_iterator(dir)) out.push_back(entry.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

bool any_file_holds(const std::filesystem::path& dir, const std::string& text) {
  for (auto& entry : std::filesystem::recursive_directory_iterator(dir))
    if (entry.is_regular_file() && read_all(entry.path()).find(text) != std::string::npos) return true;
  return false;
}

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

// The shipped helper changed by the user: swapped for a link (to a root-only file, to a device)
// while the password is being asked, rewritten in place then, or wrong or a link from the
// start. Root reads only the file the application opened and checked, at most its expected
// size, and installs only a copy with the compiled-in hash: nothing else is ever left in
// /usr/local/bin, and nothing is filled.
TEST_F(RealSudoInstall, SwappedOrLinkedShippedHelperLeavesNothingBehindAndFillsNothing) {
  ::setenv("VANTORY_STUB_ANSWER", kPassword, 1);
  // A small /usr/local/bin: a copy that never ended (from /dev/zero) could fill only this.
  const auto room = std::to_string(3 * helper_install::kShippedHelperSize / (1024 * 1024) + 4) + "m";
  ASSERT_EQ(::mount("tmpfs", "/usr/local/bin", "tmpfs", 0, ("mode=0755,size=" + room).c_str()), 0) << std::strerror(errno);
  const std::string shipped = (resources_ / "vantory-helper").string();
  const std::string swap_to =
      "/bin/ln -s '%s' '" + shipped + ".new' && /bin/mv -fT '" + shipped + ".new' '" + shipped + "'";
  auto swap = [&](const std::string& target) {
    auto command = swap_to;
    command.replace(command.find("%s"), 2, target);
    return command;
  };
  const std::string installed_text = "Helper installed successfully to /usr/local/bin/vantory-helper";
  const std::string foreign_text = "Helper binary " + shipped +
                                   " is not the helper program this application was built with; refusing to install it.";
  struct Case {
    std::string name;
    std::string before;  // run as the user before the installation starts
    std::string hook;    // run as the user while the password is asked for
    std::string result;
    bool asks;
  };
  const std::vector<Case> cases = {
      {"link to a root-only file swapped in during the prompt", "", swap(secret_.string()), installed_text, true},
      {"link to /dev/zero swapped in during the prompt", "", swap("/dev/zero"), installed_text, true},
      {"rewritten in place during the prompt", "", "printf 'not the helper' > '" + shipped + "'",
       "Failed to install helper: the copy does not match the helper program this application was built with; "
       "nothing was installed.",
       true},
      {"another program from the start", "printf x >> '" + shipped + "'", "", foreign_text, false},
      {"link to a root-only file from the start", swap(secret_.string()), "",
       "Helper binary not found at: " + secret_.string() + ". Please rebuild the application.", false},
      {"link to /dev/zero from the start", swap("/dev/zero"), "",
       "Helper binary not found at: /dev/zero. Please rebuild the application.", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ship_helper();
    stop_service();
    for (auto& entry : std::filesystem::directory_iterator("/usr/local/bin")) std::filesystem::remove(entry.path());
    std::ofstream(world_.root() / "calls.jsonl", std::ios::trunc).close();
    if (!c.before.empty()) {
      auto before = c.before;
      as_user([before](nlohmann::json&) { (void)!std::system(before.c_str()); });
    }
    ::setenv("VANTORY_STUB_DIALOG_HOOK", c.hook.c_str(), 1);
    EXPECT_EQ(install_as_user(), c.result);
    ::unsetenv("VANTORY_STUB_DIALOG_HOOK");
    EXPECT_EQ(world_.calls_of("zenity").size(), c.asks ? 1u : 0u);
    if (c.result == installed_text) {
      EXPECT_EQ(entries("/usr/local/bin"), std::vector<std::string>{"vantory-helper"});
      EXPECT_EQ(*helper_install::sha256_of_file(helper_install::kInstalledHelperPath), helper_install::kShippedHelperSha256);
    } else {
      EXPECT_TRUE(entries("/usr/local/bin").empty());
    }
    EXPECT_FALSE(any_file_holds("/usr/local/bin", "root-only secret"));
    struct statvfs fs {};
    ASSERT_EQ(::statvfs("/usr/local/bin", &fs), 0);
    EXPECT_LE((fs.f_blocks - fs.f_bfree) * fs.f_frsize, helper_install::kShippedHelperSize + 1024 * 1024);
  }
}

// Root writes the user's number itself, through a temporary name and a rename: links planted at
// the record or its temporary name are replaced, not followed, and a file of the user's swapped
// for a link to a root-only file (which root would once have copied) plays no part. Every sudo
// asks here, so the swap runs before each step.
class RealSudoRecord : public RealSudoInstall {
 protected:
  void SetUp() override {
    extra_defaults_ = ", timestamp_timeout=0";
    RealSudoInstall::SetUp();
  }
};

TEST_F(RealSudoRecord, UserRecordIsWrittenByRootFromTheNumber) {
  ::setenv("VANTORY_STUB_ANSWER", kPassword, 1);
  const auto kept_a = world_.root() / "kept-a";
  const auto kept_b = world_.root() / "kept-b";
  std::ofstream(kept_a) << "keep a\n";
  std::ofstream(kept_b) << "keep b\n";
  std::filesystem::create_directory(helper_install::kHelperUserDirectory);
  std::filesystem::create_symlink(kept_a, helper_install::kHelperUserFile);
  std::filesystem::create_symlink(kept_b, helper_install::kHelperUserTemporaryPath);
  // Root writes the number it is given: no file of the user's is read, so the links planted at
  // the record and at its temporary name are all an attacker has.
  EXPECT_EQ(install_as_user(), "Helper installed successfully to /usr/local/bin/vantory-helper");
  EXPECT_GT(world_.calls_of("zenity").size(), 1u);
  struct stat info {};
  ASSERT_EQ(::lstat(std::string(helper_install::kHelperUserFile).c_str(), &info), 0);
  EXPECT_TRUE(S_ISREG(info.st_mode));
  EXPECT_EQ(info.st_uid, 0u);
  EXPECT_EQ(info.st_mode & 07777, 0644u);
  EXPECT_EQ(read_all(helper_install::kHelperUserFile), std::to_string(uid_) + "\n");
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(helper_install::kHelperUserTemporaryPath)));
  EXPECT_EQ(read_all(kept_a), "keep a\n");
  EXPECT_EQ(read_all(kept_b), "keep b\n");
  EXPECT_EQ(entries(helper_install::kHelperUserDirectory), std::vector<std::string>{"helper-user"});
  auto served = as_user([](nlohmann::json& out) {
    out["running"] = helper_install::wait_for_helper_running().has_value();
  });
  EXPECT_TRUE(served["running"]);
}

// A sudo and a cp first on the user's PATH are never run: the application and root name every
// program by its absolute path.
TEST_F(RealSudoInstall, FakeSudoAndCpOnThePathAreIgnored) {
  ::setenv("VANTORY_STUB_ANSWER", kPassword, 1);
  auto fake = world_.root() / "fake-bin";
  std::filesystem::create_directory(fake);
  auto marker = world_.root() / "fake-ran";
  std::ofstream(marker).close();
  ::chmod(marker.c_str(), 0666);
  for (const char* name : {"sudo", "cp", "install", "sh", "systemctl", "mv", "dd", "sha256sum"}) {
    std::ofstream(fake / name) << "#!/bin/sh\necho \"$0 $*\" >> '" << marker.string() << "'\nexit 1\n";
    ::chmod((fake / name).c_str(), 0755);
  }
  const std::string path = fake.string() + ":" + world_.bin().string();
  auto resources = resources_;
  auto out = as_user([resources, path](nlohmann::json& out) {
    ::setenv("PATH", path.c_str(), 1);
    auto done = helper_install::install_helper_internal({nullptr, resources});
    out["install"] = done ? *done : done.error();
  });
  EXPECT_EQ(out["install"], "Helper installed successfully to /usr/local/bin/vantory-helper") << out.dump();
  EXPECT_EQ(read_all(marker), "");
  EXPECT_EQ(*helper_install::sha256_of_file(helper_install::kInstalledHelperPath), helper_install::kShippedHelperSha256);
}
#endif

}  // namespace

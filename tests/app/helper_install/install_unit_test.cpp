// Pieces of the helper installation that need no root: version comparison, the askpass script,
// the program runner, the sudo runner against the recording stub, the unit text, the lookup
// of the shipped helper.
#include <chrono>
#include <fstream>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "app/helper_install/askpass.hpp"
#include "app/helper_install/lifecycle.hpp"
#include "app/helper_install/paths.hpp"
#include "app/helper_install/privileged.hpp"
#include "app/helper_install/version.hpp"
#include "common/process/run_program.hpp"
#include "common/timing/timing.hpp"
#include "helper/protocol/helper_client.hpp"
#include "tests/support/system/stub_world.hpp"

namespace {

using namespace vantory::app;
namespace process = vantory::process;
using vantory::test::StubWorld;

// lstat does not follow a symbolic link, so a link put in place of the file would show its own
// mode. The mask keeps the permission bits plus setuid, setgid and sticky. If lstat fails, info
// stays zeroed and the result is 0, which cannot pass for 0700.
mode_t mode_of(const std::filesystem::path& path) {
  struct stat info {};
  ::lstat(path.c_str(), &info);
  return info.st_mode & 07777;
}

// A file that cannot be opened gives an empty string, not an error.
std::string read_all(const std::filesystem::path& path) {
  std::ifstream in(path);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

TEST(HelperVersion, ComparesTheFirstThreeNumbers) {
  struct Case {
    const char* version;
    bool outdated;
  };
  // Missing parts count as zero, so 0.10 equals 0.10.0, and a fourth part is ignored. Text without
  // numbers becomes 0.0.0 and is outdated. An empty part is dropped like an unreadable one:
  // "0..10" turns into 0, 10, 0 and is current, while a leading plus sign is accepted.
  const Case cases[] = {
      {"0.9.5", true},      {"0.10", false},      {"0.10.0.7", false}, {"0.10.0-beta", false},
      {"v0.10.0", false},   {"", true},           {"unknown", true},   {"0.10.0", false},
      {"1.0.0", false},     {"0.9.99", true},     {"+0.+10.0", false}, {"0.4294967296.1", true},
      {"0..10", false},     {"0.9.4294967295", true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(helper_install::is_version_outdated(c.version, "0.10.0"), c.outdated) << c.version;
  // Parts above 32 bits are dropped, so the rest shifts up.
  EXPECT_EQ(helper_install::version_triple("0.4294967296.1"), (std::array<std::uint32_t, 3>{0, 1, 0}));
  // "v0" is not a number and is dropped, so 10 moves to the front. That is why the table above
  // expects "v0.10.0" to count as current.
  EXPECT_EQ(helper_install::version_triple("v0.10.0"), (std::array<std::uint32_t, 3>{10, 0, 0}));
}

TEST(HelperUnit, TextIsTheServiceUnit) {
  // The text is compared byte for byte, blank lines and final newline included, so a change to the
  // unit has to be made here as well. The path passed in appears solely in ExecStart.
  EXPECT_EQ(helper_install::unit_text("/usr/local/bin/vantory-helper"),
            "[Unit]\nDescription=Vantory VPN Privileged Helper\nAfter=network.target\n\n[Service]\nType=simple\n"
            "ExecStart=/usr/local/bin/vantory-helper\nRestart=always\nRestartSec=5\nUser=root\n"
            "StandardOutput=journal\nStandardError=journal\n\n[Install]\nWantedBy=multi-user.target\n");
}

TEST(HelperSource, TakesResourcesFirstAndNamesBothWhenMissing) {
  StubWorld world(vantory::test::kNoStubs);
  // The space in the name shows that the path goes through the lookup and into the message without
  // being split or escaped.
  auto dir = world.root() / "res dir";
  std::filesystem::create_directories(dir / "resources");
  auto missing = helper_install::get_helper_source_bin_path(dir);
  ASSERT_FALSE(missing);
  // The message names the candidates in the order they are tried, the resources subdirectory
  // first.
  EXPECT_EQ(missing.error(), "Helper binary not found in app bundle. Searched: [\"" + (dir / "resources/vantory-helper").string() +
                                 "\", \"" + (dir / "vantory-helper").string() + "\"]");
  // An empty file without execute permission is enough: the lookup goes by presence, not by
  // content or mode.
  std::ofstream(dir / "vantory-helper").close();
  EXPECT_EQ(*helper_install::get_helper_source_bin_path(dir), dir / "vantory-helper");
  // Both candidates exist from here on, so this checks precedence and not mere presence.
  std::ofstream(dir / "resources/vantory-helper").close();
  EXPECT_EQ(*helper_install::get_helper_source_bin_path(dir), dir / "resources/vantory-helper");
}

TEST(HelperSource, ResourceDirectoryBesideTheProgramOrInTheBuildTree) {
  StubWorld world(vantory::test::kNoStubs);
  auto build = world.root() / "build";
  std::filesystem::create_directories(build / "app");
  std::filesystem::create_directories(build / "helper/program");
  // The program file itself is not created; the lookup works from its path alone.
  auto app = build / "app/vantory-vpn";
  // Nothing anywhere: the program's own directory.
  EXPECT_EQ(helper_install::resource_dir_for_program(app), build / "app");
  std::ofstream(build / "helper/program/vantory-helper").close();
  // From build/app the build tree copy is reached through the sibling directory helper/program.
  EXPECT_EQ(helper_install::resource_dir_for_program(app), build / "helper/program");
  // A shipped copy beside the program wins.
  std::filesystem::create_directories(build / "app/resources");
  std::ofstream(build / "app/resources/vantory-helper").close();
  // The answer is the directory above resources, because get_helper_source_bin_path adds
  // "resources/" itself.
  EXPECT_EQ(helper_install::resource_dir_for_program(app), build / "app");
}

TEST(AskpassScript, PrivateRandomFileRemovedWithItsDirectory) {
  StubWorld world(vantory::test::kNoStubs);
  // Declared outside the block so that the paths outlive the scripts and can be checked after
  // their destruction.
  std::filesystem::path path, dir;
  {
    auto first = helper_install::AskpassScript::create("one");
    // Both scripts exist at the same time, so the differing names below cannot come from one
    // directory being reused after removal.
    auto second = helper_install::AskpassScript::create("two");
    ASSERT_TRUE(first) << first.error();
    ASSERT_TRUE(second) << second.error();
    path = first->path();
    dir = first->directory();
    // This holds as long as neither a private XDG_RUNTIME_DIR nor TMPDIR points elsewhere; the
    // next test covers those two.
    EXPECT_EQ(dir.parent_path(), "/tmp");
    EXPECT_NE(first->path(), second->path());
    EXPECT_NE(first->directory(), second->directory());
    EXPECT_EQ(mode_of(dir), 0700u);
    // The owner's execute bit is needed because sudo starts the script as a program; nobody else
    // may read or replace it.
    EXPECT_EQ(mode_of(path), 0700u);
    // The file holds the same fixed text for every prompt. The prompt travels in the environment
    // pair checked below.
    EXPECT_EQ(read_all(path), helper_install::askpass_script_text());
    auto env = first->environment();
    ASSERT_EQ(env.size(), 2u);
    EXPECT_EQ(env[0], (std::pair<std::string, std::string>{"SUDO_ASKPASS", path.string()}));
    EXPECT_EQ(env[1], (std::pair<std::string, std::string>{"VANTORY_ASKPASS_PROMPT", "one"}));
  }
  // Leaving the block destroyed the script object, and its destructor removed file and directory.
  // A caller must therefore keep the object alive until sudo has finished with it.
  EXPECT_FALSE(std::filesystem::exists(path));
  EXPECT_FALSE(std::filesystem::exists(dir));
}

TEST(AskpassScript, UsesTheRuntimeDirectoryOnlyWhenItIsPrivate) {
  StubWorld world(vantory::test::kNoStubs);
  auto runtime = world.root() / "runtime";
  // The mode is set by chmod afterwards, since what create_directory gives depends on the umask.
  std::filesystem::create_directory(runtime);
  ::chmod(runtime.c_str(), 0700);
  ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
  EXPECT_EQ(helper_install::AskpassScript::create("x")->directory().parent_path(), runtime);
  ::chmod(runtime.c_str(), 0777);
  ::setenv("TMPDIR", world.root().c_str(), 1);
  // With mode 0777 other users could swap files in the runtime directory, so it is passed over and
  // TMPDIR is used.
  EXPECT_EQ(helper_install::AskpassScript::create("x")->directory().parent_path(), world.root());
}

TEST(AskpassScript, IsPlainShWithoutBashisms) {
  auto text = std::string(helper_install::askpass_script_text());
  // "read -s" belongs to bash and is not known to dash; switching echo off with stty, checked
  // below, does its work.
  EXPECT_EQ(text.find("read -s"), std::string::npos);
  // The echo built into dash interprets backslashes and would alter a password containing them.
  EXPECT_EQ(text.find("echo \"$password"), std::string::npos);
  EXPECT_EQ(text.find("\n    echo"), std::string::npos);
  // The empty IFS keeps leading and trailing blanks of the password, and -r keeps its backslashes.
  EXPECT_NE(text.find("IFS= read -r password"), std::string::npos);
  EXPECT_NE(text.find("stty -echo"), std::string::npos);
  StubWorld world(vantory::test::kNoStubs);
  auto script = helper_install::AskpassScript::create("p");
  // With -n dash parses the script without running it, so nothing prompts here.
  auto syntax = process::run_program({"dash", "-n", script->path().string()}, {});
  ASSERT_TRUE(syntax);
  EXPECT_TRUE(syntax->success) << syntax->stderr_text;
}

// The prompt is never parsed by the shell: quotes, $() and backquotes arrive unchanged.
TEST(AskpassScript, DialogsGetThePromptFromTheEnvironment) {
  // If a shell evaluated this text, touch would create /tmp/pwned, which is looked for at the end
  // of each round.
  const std::string prompt = "Say \"hi\" $(touch /tmp/pwned) `id` \\n done";
  for (const std::string dialog : {"zenity", "kdialog"}) {
    // One dialog per world, so that the script has to take the branch for that program.
    StubWorld world({dialog});
    auto script = helper_install::AskpassScript::create(prompt);
    ASSERT_TRUE(script);
    EXPECT_EQ(read_all(script->path()).find("hi"), std::string::npos);
    auto env = script->environment();
    env.emplace_back("VANTORY_STUB_ANSWER", "pa ss\"word");
    // The argument imitates the prompt sudo hands to an askpass program. The recorded dialog
    // arguments show that the script ignores it and uses the environment.
    auto answer = process::run_program({script->path().string(), "[sudo] password:"}, {env});
    ASSERT_TRUE(answer);
    EXPECT_TRUE(answer->success) << answer->stderr_text;
    // The blank and the quote come through unchanged, and the newline ends the line that sudo
    // reads.
    EXPECT_EQ(answer->stdout_text, "pa ss\"word\n");
    auto calls = world.calls_of(dialog);
    ASSERT_EQ(calls.size(), 1u);
    if (dialog == "zenity")
      EXPECT_EQ(calls[0]["args"], nlohmann::json({"--password", "--title=Vantory VPN", "--text=" + prompt}));
    else
      EXPECT_EQ(calls[0]["args"], nlohmann::json({"--password", prompt, "--title", "Vantory VPN"}));
    EXPECT_FALSE(std::filesystem::exists("/tmp/pwned"));
  }
}

// Without a dialog program the script reads the terminal under dash, with echo off.
TEST(AskpassScript, TerminalFallbackUnderDash) {
  StubWorld world(vantory::test::kNoStubs, {"stty", "printf"});
  auto script = helper_install::AskpassScript::create("unused");
  ASSERT_TRUE(script);
  int master = -1, slave = -1;
  // The test holds the master side and plays the user at the keyboard; the slave side becomes the
  // script's terminal.
  ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  int out[2];
  ASSERT_EQ(::pipe(out), 0);
  // In the child, setsid must precede TIOCSCTTY, as only a session leader can acquire a
  // controlling terminal. Standard output goes to the pipe and the rest to the terminal, which
  // keeps the answer apart from prompt and echo. The parent then closes its copies of the slave
  // and of the pipe's write end.
  pid_t child = ::fork();
  if (child == 0) {
    ::setsid();
    ::ioctl(slave, TIOCSCTTY, 0);
    ::dup2(slave, 0);
    ::dup2(out[1], 1);
    ::dup2(slave, 2);
    ::close(master);
    ::execl("/bin/dash", "dash", script->path().c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(slave);
  ::close(out[1]);
  std::string terminal;
  char buffer[512];
  // Wait for the prompt, then type the password.
  for (int i = 0; i < 100 && terminal.find("password: ") == std::string::npos; ++i) {
    // At most 100 rounds of up to 100 ms each, so a script that shows no prompt fails the test
    // after about ten seconds.
    pollfd fd{master, POLLIN, 0};
    if (::poll(&fd, 1, 100) > 0) {
      ssize_t n = ::read(master, buffer, sizeof buffer);
      if (n > 0) terminal.append(buffer, static_cast<std::size_t>(n));
    }
  }
  ASSERT_NE(terminal.find("Enter your computer login password: "), std::string::npos) << terminal;
  // The terminal decides about echo when the bytes arrive, so the script gets a moment to switch
  // it off before the password is typed.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  ASSERT_EQ(::write(master, "s3 cr\\et\n", 9), 9);
  std::string answer;
  // This ends when the last write end of the pipe is closed, at the child's exit. It would hang
  // had the parent kept its own copy open.
  for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;) answer.append(buffer, static_cast<std::size_t>(n));
  int status = 0;
  ::waitpid(child, &status, 0);
  // Collects what the terminal showed after the password was typed, so that an echo would be found
  // by the last check. A read error once the slave side is closed also ends the loop.
  for (int i = 0; i < 5; ++i) {
    pollfd fd{master, POLLIN, 0};
    if (::poll(&fd, 1, 50) <= 0) break;
    ssize_t n = ::read(master, buffer, sizeof buffer);
    if (n <= 0) break;
    terminal.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(master);
  ::close(out[0]);
  EXPECT_EQ(answer, "s3 cr\\et\n");
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(terminal.find("s3 cr"), std::string::npos) << "password echoed: " << terminal;
}

TEST(RunProgram, CapturesBothStreamsStatusAndLossyText) {
  StubWorld world(vantory::test::kNoStubs);
  // Octal 377 is the byte FF, which is not valid UTF-8 and comes back as the replacement character
  // EF BF BD. Exit status 3 is still a result with success false; the error side is for a program
  // that could not be started.
  auto ran = process::run_program({"sh", "-c", "printf 'out\\377\\n'; printf 'err' >&2; exit 3"}, {});
  ASSERT_TRUE(ran);
  EXPECT_FALSE(ran->success);
  EXPECT_EQ(ran->exit_code, 3);
  EXPECT_EQ(ran->stdout_text, "out\xEF\xBF\xBD\n");
  EXPECT_EQ(ran->stderr_text, "err");
  auto missing = process::run_program({"no-such-program-here"}, {});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");
}

TEST(RunProgram, EnvironmentIsTheChildsOnlyAndStdinIsEmpty) {
  StubWorld world(vantory::test::kNoStubs);
  ::setenv("VANTORY_PROBE", "ours", 1);
  // cat returns only at end of input, so this would hang if the child's standard input were left
  // open. The child's value replaces the inherited one.
  auto ran = process::run_program({"sh", "-c", "printf '%s' \"$VANTORY_PROBE\"; cat"}, {{{"VANTORY_PROBE", "child's"}}});
  ASSERT_TRUE(ran);
  EXPECT_TRUE(ran->success);
  EXPECT_EQ(ran->stdout_text, "child's");
  EXPECT_STREQ(::getenv("VANTORY_PROBE"), "ours");
}

TEST(RunProgram, StopsAChildAtTheLimit) {
  StubWorld world(vantory::test::kNoStubs);
  auto start = std::chrono::steady_clock::now();
  // A child that was not stopped would take 30 seconds, well over the bound of 10 below. Reaching
  // the limit is reported in the result, not as an error.
  auto ran = process::run_program({"sleep", "30"}, {{}, std::chrono::milliseconds(300)});
  ASSERT_TRUE(ran);
  EXPECT_TRUE(ran->timed_out);
  EXPECT_FALSE(ran->success);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
}

TEST(RunProgram, DoesNotWaitForAGrandchildHoldingThePipes) {
  StubWorld world(vantory::test::kNoStubs);
  auto start = std::chrono::steady_clock::now();
  // The background sleep inherits both pipes and holds them open for 5 seconds. Finishing in under
  // 3 shows that the runner goes by the child's exit and does not wait for end of file.
  auto ran = process::run_program({"sh", "-c", "sleep 5 & echo started"}, {});
  ASSERT_TRUE(ran);
  EXPECT_TRUE(ran->success);
  EXPECT_EQ(ran->stdout_text, "started\n");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
}

TEST(RunProgram, StandardInputFromAGivenDescriptor) {
  char path[] = "/tmp/vantory-stdin-XXXXXX";
  int fd = ::mkstemp(path);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::write(fd, "from the file", 13), 13);
  // Writing left the offset at 13, and the child shares that offset, so without the rewind cat
  // would find nothing to read.
  ASSERT_EQ(::lseek(fd, 0, SEEK_SET), 0);
  process::RunOptions options;
  options.stdin_fd = fd;
  auto ran = process::run_program({"cat"}, options);
  ::close(fd);
  ::unlink(path);
  ASSERT_TRUE(ran);
  EXPECT_EQ(ran->stdout_text, "from the file");
}

// Asked to leave it running, the limit ends only our wait: the child goes on (its output still
// read, so it is not ended by a broken pipe) and finishes by itself.
TEST(RunProgram, LeavesAChildRunningAtTheLimitWhenAsked) {
  char dir[] = "/tmp/vantory-left-XXXXXX";
  ASSERT_NE(::mkdtemp(dir), nullptr);
  const std::string done = std::string(dir) + "/done";
  process::RunOptions options;
  // The loop below takes 20 times 0.05 seconds, about one second, so the limit strikes while the
  // child is still printing.
  options.limit = std::chrono::milliseconds(300);
  options.leave_running_at_limit = true;
  auto ran = process::run_program(
      {"sh", "-c", "i=0; while [ $i -lt 20 ]; do echo line $i; i=$((i+1)); sleep 0.05; done; touch " + done}, options);
  ASSERT_TRUE(ran);
  EXPECT_TRUE(ran->timed_out);
  EXPECT_TRUE(ran->left_running);
  EXPECT_FALSE(ran->success);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // The file is the child's last act, so its appearance proves that the loop ran to its end after
  // run_program had returned.
  while (!std::filesystem::exists(done) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_TRUE(std::filesystem::exists(done));
  std::filesystem::remove_all(dir);
}

TEST(SudoRun, AskpassRunPassesTheScriptAndReportsStderr) {
  StubWorld world;
  auto script = helper_install::AskpassScript::create("Prompt here");
  ASSERT_TRUE(script);
  auto ok = helper_install::run_askpass(*script, {"/bin/sh", "-c", "echo done"});
  ASSERT_TRUE(ok) << ok.error().text;
  EXPECT_EQ(ok->stdout_text, "done\n");
  auto sudo = world.calls_of("sudo");
  ASSERT_EQ(sudo.size(), 1u);
  EXPECT_EQ(sudo[0]["flags"], nlohmann::json({"-A"}));
  EXPECT_EQ(sudo[0]["askpass"], script->path().string());
  EXPECT_EQ(sudo[0]["prompt"], "Prompt here");
  EXPECT_EQ(sudo[0]["askpass_mode"], 0700);
  EXPECT_EQ(sudo[0]["askpass_dir_mode"], 0700);
  // The askpass variables went to the child alone; this process's environment is untouched.
  EXPECT_EQ(::getenv("SUDO_ASKPASS"), nullptr);
  EXPECT_EQ(world.calls_of("zenity").size(), 1u);

  // The first run left sudo with valid credentials. Without this it would not ask again, and the
  // wrong password would not be noticed.
  world.forget_sudo_credentials();
  ::setenv("VANTORY_STUB_ANSWER", "wrong", 1);
  auto wrong = helper_install::run_askpass(*script, {"/bin/true"});
  ASSERT_FALSE(wrong);
  // started separates a sudo that ran and failed from one that could not be launched; the text is
  // then its stderr, newline included.
  EXPECT_TRUE(wrong.error().started);
  EXPECT_EQ(wrong.error().text, "sudo: 1 incorrect password attempt\n");

  // The failed attempt left no credentials, so with -n sudo gives up at once instead of asking.
  auto quiet = helper_install::run_noninteractive({"/bin/true"});
  ASSERT_FALSE(quiet);
  EXPECT_EQ(quiet.error().text, "sudo: a password is required\n");
  EXPECT_EQ(world.calls_of("sudo").back()["flags"], nlohmann::json({"-n"}));
}

TEST(SudoRun, MissingSudoIsNotStarted) {
  StubWorld world(vantory::test::kNoStubs, vantory::test::kNoStubs);
  auto script = helper_install::AskpassScript::create("p");
  auto run = helper_install::run_askpass(*script, {"/bin/true"});
  ASSERT_FALSE(run);
  EXPECT_FALSE(run.error().started);
  EXPECT_EQ(run.error().text, "No such file or directory (os error 2)");
}

// A command that PATH would have to find is never handed to sudo; sudo itself is taken from its
// fixed place, whatever PATH holds.
TEST(SudoRun, ProgramsAreNamedByAbsolutePathOnly) {
  StubWorld world;
  auto fake = world.root() / "fake";
  std::filesystem::create_directory(fake);
  std::ofstream(fake / "sudo") << "#!/bin/sh\ntouch " << (world.root() / "fake-sudo-ran").string() << "\n";
  ::chmod((fake / "sudo").c_str(), 0755);
  ::setenv("PATH", (fake.string() + ":" + world.bin().string()).c_str(), 1);
  auto script = helper_install::AskpassScript::create("p");
  ASSERT_TRUE(script);
  // Bare names, a leading "-n" that sudo would take for its own option, and an empty list with no
  // program at all are refused alike.
  const std::vector<std::vector<std::string>> unnamed = {{"true"}, {"sh", "-c", "true"}, {"-n", "true"}, {}};
  for (const auto& args : unnamed) {
    auto refused = helper_install::run_askpass(*script, args);
    ASSERT_FALSE(refused);
    EXPECT_FALSE(refused.error().started);
    EXPECT_EQ(refused.error().text, "The administrator command is not named by its absolute path.");
  }
  EXPECT_FALSE(helper_install::run_noninteractive({"systemctl", "start", "x"}));
  EXPECT_TRUE(world.calls_of("sudo").empty());
  // An absolute path goes through in the same setup, so the refusals above came from the argument
  // check and not from an unreachable sudo.
  auto ran = helper_install::run_askpass(*script, {"/bin/true"});
  ASSERT_TRUE(ran) << ran.error().text;
  EXPECT_EQ(world.calls_of("sudo").size(), 1u);
  EXPECT_FALSE(std::filesystem::exists(world.root() / "fake-sudo-ran"));
}

TEST(PrivilegedLock, OneOperationAtATime) {
  std::atomic<int> inside{0};
  std::atomic<int> most{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([&] {
      // inside counts the threads holding the lock and most keeps the highest count seen. The 30
      // ms sleep makes the four threads overlap if the lock lets them.
      auto lock = helper_install::PrivilegedLock::acquire();
      ASSERT_TRUE(lock);
      int now = ++inside;
      most = std::max(most.load(), now);
      std::this_thread::sleep_for(std::chrono::milliseconds(30));
      // The count drops while the lock is still held, as it is released when the lambda returns.
      // Otherwise the next holder could still count this thread and record 2.
      --inside;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(most.load(), 1);
}

// The one wait: asks at once, then after each pause, and gives up once the limit has passed.
// Borrowed short keys keep it quick: 500 ms limit, 250 ms pause.
TEST(HelperLifecycle, WaitAsksAtOnceAndStopsAtItsLimit) {
  const helper_install::AnswerWait wait{vantory::timing::Key::helper_upgrade_pause_ms,
                                        vantory::timing::Key::helper_running_poll_ms};
  const auto limit = vantory::timing::ms(wait.limit);
  std::vector<std::chrono::milliseconds> asked;
  // No socket exists at this path, so every question fails and the wait has to run into its limit.
  const std::string nobody = "/nonexistent-vantory-test/helper.sock";
  const auto start = std::chrono::steady_clock::now();
  bool answered = helper_install::wait_until_answering(vantory::protocol::HelperClient(nobody), wait,
                                                       [&](std::chrono::milliseconds elapsed) { asked.push_back(elapsed); });
  EXPECT_FALSE(answered);
  EXPECT_GE(std::chrono::steady_clock::now() - start, limit);
  ASSERT_FALSE(asked.empty());
  EXPECT_LT(asked.front(), vantory::timing::ms(wait.poll));  // no pause before the first question
  // The values passed to the callback are times since the start of the wait. With a 250 ms pause,
  // questions fall at about 0 and 250 ms; one at 500 would no longer be below the limit.
  for (std::size_t i = 1; i < asked.size(); ++i) EXPECT_GE(asked[i] - asked[i - 1], vantory::timing::ms(wait.poll));
  EXPECT_LT(asked.back(), limit);
}

}  // namespace

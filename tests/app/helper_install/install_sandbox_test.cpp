// The helper installation, start, upgrade and removal, the environment check and the OpenVPN
// installation, run as root inside the sandbox (private /tmp, /run, /usr/local/bin,
// /etc/systemd/system, /etc/vantory-vpn) with recording stubs for sudo, systemctl, the password
// dialogs and the package managers, and the real helper program under them.
#include <algorithm>
#include <cstring>
#include <fstream>
#include <future>
#include <set>
#include <thread>

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "app/commands/helper.hpp"
#include "app/commands/openvpn_install.hpp"
#include "app/environment/environment_check.hpp"
#include "app/helper_install/askpass.hpp"
#include "app/helper_install/installer.hpp"
#include "app/helper_install/paths.hpp"
#include "app/helper_install/root_scripts.hpp"
#include "app/helper_install/shipped_helper.hpp"
#include "app/helper_install/status.hpp"
#include "app/runtime/runtime.hpp"
#include "app/vpn/vpn_manager.hpp"
#include "common/process/run_program.hpp"
#include "helper/protocol/helper_client.hpp"
#include "tests/support/system/stub_world.hpp"

namespace {

using namespace vantory::app;
namespace process = vantory::process;
using vantory::test::RecordingSink;
using vantory::test::StubWorld;
namespace hi = vantory::app::helper_install;

// Owned copies of the installer's own constants, so the expected command lines can be put together
// with + and follow the constants if a path changes.
const std::string kInstalled(hi::kInstalledHelperPath);
const std::string kTemp(hi::kTemporaryCopyPath);
const std::string kUnit(hi::kUnitFilePath);
const std::string kService(hi::kServiceName);

// A file that cannot be opened reads as an empty string, so a missing file fails a comparison with
// expected text instead of throwing.
std::string read_all(const std::filesystem::path& path) {
  std::ifstream in(path);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

// The defaults mark a file that is not there: 99 is not root's uid and 0 is none of the modes
// expected here, so an absent file fails the ownership and mode checks.
struct Meta {
  uid_t uid = 99;
  mode_t mode = 0;
};
Meta meta(const std::filesystem::path& path) {
  // lstat reports a symbolic link as itself, so a link put in place of the installed file would
  // not pass with its target's mode. The mask keeps the setuid, setgid and sticky bits, which
  // makes 04755 differ from 0755.
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return {};
  return {info.st_uid, info.st_mode & 07777};
}

// Lists the private askpass directories still in /tmp. Tests expect none after success, after
// failure and after a refusal, because each installation or start has to clean up its own.
std::vector<std::string> askpass_dirs_left() {
  std::vector<std::string> out;
  for (auto& entry : std::filesystem::directory_iterator("/tmp"))
    if (entry.path().filename().string().starts_with("vantory-askpass-")) out.push_back(entry.path());
  return out;
}

// What Settings is told about OpenVPN, with no override chosen.
std::string openvpn_install_state() {
  // The manager refers to this local runtime; the answer is copied out as a string before both are
  // destroyed.
  Runtime runtime(1, 2);
  vpn::VpnManager manager(runtime);
  return commands::vpn::check_openvpn_installed(manager)->get<std::string>();
}

// Asks every 50 milliseconds until the helper answers or the limit passes. A start command can
// return before the helper's socket is ready, so tests wait here before they rely on it. The
// steady clock keeps the limit right if the system time is changed meanwhile.
bool wait_until_running(std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (hi::is_helper_running()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

// Base for the tests that install or start a helper. The stub world records each stub program's
// call, the sink collects the events sent to the interface, and baseline_ marks how many recorded
// calls belong to the preparation, so that a test can compare just the calls made by the code
// under test.
class Sandbox : public ::testing::Test {
 protected:
  explicit Sandbox(std::vector<std::string> stubs = vantory::test::kDefaultStubs) : world_(stubs) {}

  void SetUp() override {
    // The tests write to system directories as root, so they must not run outside the sandbox. A
    // fatal failure in SetUp keeps the test body from running.
    ASSERT_STREQ(::getenv("VANTORY_IN_SANDBOX"), "1");
    ASSERT_EQ(::geteuid(), 0u);
    // The private directories the sandbox laid over the machine's.
    ASSERT_TRUE(std::filesystem::is_empty("/usr/local/bin"));
    // A file here would mean either the machine's own directory or something left by an earlier
    // test, and both would falsify what an installation is seen to create.
    ASSERT_TRUE(std::filesystem::is_empty("/etc/systemd/system"));
  }

  void TearDown() override {
    // Asks a running helper to end through its own protocol first; stop_helpers then deals with
    // those the stub world started.
    hi::send_shutdown();
    world_.stop_helpers();
  }

  // The helper program the application ships.
  std::filesystem::path shipped_helper() {
#ifdef VANTORY_HELPER_PROGRAM
    return VANTORY_HELPER_PROGRAM;
#else
    // Without a built helper program a generated one takes its place. It must carry 0.10.0, the
    // version the tests expect of a current helper.
    return world_.old_helper("0.10.0");
#endif
  }

  // The context holds a pointer to sink_, so events from every context made here gather in the
  // same sink. A test that needs separate events passes its own.
  hi::InstallContext context() { return {&sink_, world_.resource_dir_with(shipped_helper())}; }

  // Places a helper program (and, when asked, its unit) as an earlier installation would have.
  void preinstall(const std::filesystem::path& program, bool with_unit) {
    // Overwriting is needed because some tests preinstall more than once, the second time over the
    // earlier program.
    std::filesystem::copy_file(program, kInstalled, std::filesystem::copy_options::overwrite_existing);
    ::chmod(kInstalled.c_str(), 0755);
    // The final newline matches what the real installation leaves, which expect_installed_helper
    // also compares.
    if (with_unit) std::ofstream(kUnit) << hi::unit_text(kInstalled) << "\n";
  }

  // Starts the preinstalled helper as the service manager would.
  void start_service() {
    // Runs the systemctl stub by its path and without sudo, so this preparation adds no sudo line
    // and asks for no password.
    auto started = process::run_program({(world_.sys() / "bin/systemctl").string(), "start", kService}, {});
    ASSERT_TRUE(started && started->success);
    ASSERT_TRUE(wait_until_running());
    // Taken after the helper is up, so the calls made to start it are not counted as calls of the
    // code under test.
    baseline_ = world_.calls().size();
  }

  // The calls of one program since the baseline, in recorded order; the calls of other programs
  // are passed over.
  std::vector<nlohmann::json> new_calls(const std::string& prog) {
    auto all = world_.calls();
    std::vector<nlohmann::json> out;
    for (std::size_t i = baseline_; i < all.size(); ++i)
      if (all[i]["prog"] == prog) out.push_back(all[i]);
    return out;
  }

  // The sudo lines since the baseline, with the private record path written as <private>.
  std::vector<std::string> new_sudo_lines() {
    auto lines = world_.sudo_lines();
    // baseline_ counts the calls of all programs, while sudo_lines holds sudo's alone, so the sudo
    // calls before the baseline are counted first. With a baseline of 5 calls of which 2 were
    // sudo, the first 2 lines are dropped.
    std::size_t before = 0;
    auto all = world_.calls();
    for (std::size_t i = 0; i < baseline_ && i < all.size(); ++i)
      if (all[i]["prog"] == "sudo") ++before;
    // The min keeps the start iterator inside the vector if there are fewer lines than counted
    // calls.
    std::vector<std::string> out(lines.begin() + static_cast<long>(std::min(before, lines.size())), lines.end());
    for (auto& line : out) {
      // The directory name ends in a random part that no expected line could contain:
      // "/tmp/vantory-askpass-ab12/helper-user" becomes "<private>/helper-user".
      auto at = line.find("/tmp/vantory-askpass-");
      if (at != std::string::npos) {
        auto end = line.find("/helper-user", at);
        line.replace(at, end - at, "<private>");
      }
    }
    return out;
  }

  // Every program by its absolute path; the values reach root's fixed scripts as arguments
  // (the scripts' text shortened to its first line here).
  std::vector<std::string> installation_lines() {
    // The order is part of the expectation. The service is stopped before its program is replaced,
    // the digest and size travel with the copy so root can check what it installs, the user is
    // recorded before the helper starts, and the unit is written before daemon-reload, since
    // systemd takes up a changed unit file on a reload.
    return {
        "sudo -A /bin/systemctl stop " + kService,
        "sudo -A /bin/sh -c set -u... vantory-install-helper " + std::string(hi::kShippedHelperSha256) + " " +
            std::to_string(hi::kShippedHelperSize) + " " + kTemp + " " + kInstalled,
        "sudo -A /bin/sh -c set -u... vantory-record-user " + std::to_string(::getuid()) +
            " /etc/vantory-vpn /etc/vantory-vpn/helper-user /etc/vantory-vpn/helper-user.tmp",
        "sudo -A /bin/sh -c set -u... vantory-write-unit " + kUnit + " " + kUnit + ".tmp [Unit]...",
        "sudo -A /bin/systemctl daemon-reload",
        "sudo -A /bin/systemctl enable " + kService,
        "sudo -A /bin/systemctl start " + kService,
    };
  }

  // Checks the state left on disk rather than the commands: program, unit and user record with
  // their contents and modes, and none of the temporary names, which would show that a replacement
  // had stopped halfway.
  void expect_installed_helper() {
    // Compared by digest with the shipped program, so a truncated or altered copy fails here even
    // if its mode and owner are right.
    EXPECT_EQ(*hi::sha256_of_file(kInstalled), *hi::sha256_of_file(shipped_helper()));
    EXPECT_EQ(meta(kInstalled).uid, 0u);
    EXPECT_EQ(meta(kInstalled).mode, 0755u);
    EXPECT_FALSE(std::filesystem::exists(kTemp));
    EXPECT_EQ(read_all(kUnit), hi::unit_text(kInstalled) + "\n");
    EXPECT_EQ(meta(kUnit).mode, 0644u);
    EXPECT_FALSE(std::filesystem::exists(kUnit + ".tmp"));
    EXPECT_FALSE(std::filesystem::exists(hi::kHelperUserTemporaryPath));
    EXPECT_EQ(read_all(hi::kHelperUserFile), std::to_string(::getuid()) + "\n");
    EXPECT_EQ(meta(hi::kHelperUserFile).mode, 0644u);
    EXPECT_EQ(meta(hi::kHelperUserDirectory).mode, 0755u);
  }

  StubWorld world_;
  RecordingSink sink_;
  // Zero until a test or start_service moves it, which makes the whole recorded run count as new.
  std::size_t baseline_ = 0;
};

// The events of each check that finds OpenVPN and goes on to the helper. When OpenVPN is missing,
// the first of them is the only one sent.
const std::vector<std::string> kCommonStart = {"Checking environment", "Found system-installed OpenVPN",
                                               "Checking helper installation status"};
// Sent around a start, whether the helper was just installed, upgraded or merely stopped.
const std::vector<std::string> kStartEvents = {"Starting vantory helper", "Waiting for helper to be running",
                                               "Helper is running"};

std::vector<std::string> concat(std::initializer_list<std::vector<std::string>> parts) {
  std::vector<std::string> out;
  for (auto& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

TEST_F(Sandbox, FreshInstallInstallsVerifiesRecordsTheUserAndStarts) {
  auto result = environment::check_environment_internal(context());
  ASSERT_TRUE(result) << result.error();
  // The dumped text is compared, so the order of the keys is fixed along with their values.
  EXPECT_EQ(environment::to_json(*result).dump(),
            R"({"openvpn_status":"installed","helper_status":"just_installed","helper_version":"0.10.0",)"
            R"("message":"Helper was installed and started"})");
  EXPECT_EQ(sink_.texts("loading-event"),
            concat({kCommonStart, {"Installing helper to: /usr/local/bin/vantory-helper"}, kStartEvents}));
  auto source = world_.root() / "resources/vantory-helper";
  EXPECT_EQ(sink_.texts("backend-log"), std::vector<std::string>{"Helper binary: " + source.string()});

  auto expected = installation_lines();
  // The installation ends with its own start, and the environment check then starts the service
  // once more. That one runs with -n, which never prompts, and succeeds because sudo still holds
  // the credentials.
  expected.push_back("sudo -n /bin/systemctl start " + kService);
  EXPECT_EQ(new_sudo_lines(), expected);
  auto sudo = world_.calls_of("sudo");
  std::set<std::string> scripts;
  for (auto& call : sudo) {
    // The final -n call uses no askpass program, so it has no script to check.
    if (call["flags"][0] != "-A") continue;
    scripts.insert(call["askpass"].get<std::string>());
    // Script and directory are open to their owner alone, so other users can neither read nor
    // replace the program that hands sudo the password.
    EXPECT_EQ(call["askpass_mode"], 0700);
    EXPECT_EQ(call["askpass_dir_mode"], 0700);
    EXPECT_EQ(call["prompt"], hi::kInstallPrompt);
  }
  // One script serves all the password-asking calls of an installation and is gone once it ends.
  EXPECT_EQ(scripts.size(), 1u);
  EXPECT_FALSE(std::filesystem::exists(*scripts.begin()));
  EXPECT_TRUE(askpass_dirs_left().empty());
  // One dialog: sudo keeps the credentials for the rest of the run.
  auto dialogs = world_.calls_of("zenity");
  ASSERT_EQ(dialogs.size(), 1u);
  EXPECT_EQ(dialogs[0]["args"][2], "--text=" + std::string(hi::kInstallPrompt));
  // Root's scripts and the unit's text reached sh whole, as arguments.
  EXPECT_EQ(sudo[1]["args"][2], hi::install_helper_script());
  EXPECT_EQ(sudo[2]["args"][2], hi::record_user_script());
  EXPECT_EQ(sudo[3]["args"][2], hi::write_file_script());
  // sudo[0] is the stop, so the three scripts are at 1 to 3. Within a call, args 0 to 2 are
  // /bin/sh, -c and the script, 3 is the name the script sees as $0, and the values follow: for
  // the unit 4 is the target, 5 the temporary path and 6 the text.
  EXPECT_EQ(sudo[3]["args"][6], hi::unit_text(kInstalled));
  expect_installed_helper();
  EXPECT_TRUE(hi::is_helper_running());
}

// No /usr/local/bin at all (a tmpfs over /usr/local, private to this test): it is made first.
TEST_F(Sandbox, MissingInstallDirectoryIsCreatedFirst) {
  // The empty mount hides the sandbox's /usr/local together with its bin directory, which gives
  // the missing directory without deleting anything.
  ASSERT_EQ(::mount("tmpfs", "/usr/local", "tmpfs", 0, "mode=0755"), 0) << std::strerror(errno);
  auto done = hi::install_helper_internal(context());
  ASSERT_TRUE(done) << done.error();
  auto lines = new_sudo_lines();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0], "sudo -A /bin/mkdir -p /usr/local/bin");
  // After the mkdir the installation must run exactly as it does when the directory exists.
  EXPECT_EQ(std::vector<std::string>(lines.begin() + 1, lines.end()), installation_lines());
  expect_installed_helper();
}

// A helper that is missing, or that others could have changed, is refused before any sudo run.
TEST_F(Sandbox, UnusableShippedHelperIsRefusedBeforeSudo) {
  auto empty = world_.root() / "empty-resources";
  std::filesystem::create_directory(empty);
  auto missing = hi::install_helper_internal({&sink_, empty});
  ASSERT_FALSE(missing);
  // Both places are named in the order they are searched, first the resources subdirectory and
  // then the resource directory itself.
  EXPECT_EQ(missing.error(), "Helper binary not found in app bundle. Searched: [\"" + (empty / "resources/vantory-helper").string() +
                                 "\", \"" + (empty / "vantory-helper").string() + "\"]");

  auto writable = world_.root() / "writable-helper";
  std::filesystem::copy_file(shipped_helper(), writable);
  ::chmod(writable.c_str(), 0775);
  // Mode 0775 lets the group write, so a member could swap the program before root copies it. The
  // message has to name the file at its own path, which is where the mode must be corrected.
  auto refused = hi::install_helper_internal({&sink_, world_.resource_dir_with(writable)});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(),
            "Helper binary " + writable.string() + " may be changed by other users; refusing to install it as root.");
  // No recorded call at all means that no password dialog was shown for an installation that could
  // not go ahead.
  EXPECT_TRUE(world_.calls().empty());
  EXPECT_TRUE(askpass_dirs_left().empty());
  EXPECT_TRUE(sink_.texts("loading-event").empty());
}

TEST_F(Sandbox, CurrentRunningHelperIsLeftAloneWithoutSudo) {
  preinstall(shipped_helper(), true);
  start_service();
  auto result = environment::check_environment_internal(context());
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(environment::to_json(*result).dump(),
            R"({"openvpn_status":"installed","helper_status":"running","helper_version":"0.10.0",)"
            R"("message":"Environment ready"})");
  // The start events are missing from the expected list: a helper that is current and answering is
  // not restarted.
  EXPECT_EQ(sink_.texts("loading-event"),
            concat({kCommonStart, {"Vantory helper is running, checking version", "Helper is up to date"}}));
  EXPECT_TRUE(new_calls("sudo").empty());
  EXPECT_TRUE(new_calls("zenity").empty());
}

TEST_F(Sandbox, OlderRunningHelperIsShutDownReplacedAndStarted) {
  preinstall(world_.old_helper("0.9.5"), true);
  start_service();
  // Makes sure that the old helper is the one answering. Without it the installation could take
  // the path for a stopped helper and the upgrade would go untested.
  ASSERT_EQ(*hi::fetch_running_helper_version(), "0.9.5");
  auto result = environment::check_environment_internal(context());
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(environment::to_json(*result).dump(),
            R"({"openvpn_status":"installed","helper_status":"upgraded","helper_version":"0.10.0",)"
            R"("message":"Helper was upgraded from an older version to 0.10.0"})");
  EXPECT_EQ(sink_.texts("loading-event"),
            concat({kCommonStart,
                    {"Vantory helper is running, checking version", "Helper version is outdated, upgrading",
                     "Installing helper to: /usr/local/bin/vantory-helper", "Helper upgraded successfully"},
                    kStartEvents}));
  auto expected = installation_lines();
  // An upgrade uses the same sudo sequence as a fresh installation, including the separate
  // passwordless start; the two differ in the events and the reported status.
  expected.push_back("sudo -n /bin/systemctl start " + kService);
  EXPECT_EQ(new_sudo_lines(), expected);
  expect_installed_helper();
  // Asks the running process, not the file: replacing the program on disk would not be enough if
  // the old helper kept answering.
  EXPECT_EQ(*hi::fetch_running_helper_version(), "0.10.0");
}

TEST_F(Sandbox, HelperWithoutAVersionIsRestartedAndReportsUnknown) {
  preinstall(world_.old_helper("none"), true);
  start_service();
  // With credentials cached the passwordless start succeeds, so one sudo line is expected in the
  // end.
  world_.cache_sudo_credentials();
  auto result = environment::check_environment_internal(context());
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(environment::to_json(*result).dump(),
            R"({"openvpn_status":"installed","helper_status":"just_started","helper_version":"unknown",)"
            R"("message":"Helper was started"})");
  EXPECT_EQ(sink_.texts("loading-event"),
            concat({kCommonStart, {"Vantory helper is running, checking version"}, kStartEvents}));
  // A helper that gives no version is not treated as outdated. Nothing is installed, only the
  // start is run, and the version is reported as "unknown".
  EXPECT_EQ(new_sudo_lines(), std::vector<std::string>{"sudo -n /bin/systemctl start " + kService});
}

// Installed but stopped: with cached credentials the passwordless start does it; without them
// the start asks for the password and starts the unit through systemctl.
TEST_F(Sandbox, StoppedHelperStartsPasswordlessOrWithThePrompt) {
  for (bool cached : {true, false}) {
    SCOPED_TRACE(cached ? "cached credentials" : "no cached credentials");
    preinstall(shipped_helper(), true);
    cached ? world_.cache_sudo_credentials() : world_.forget_sudo_credentials();
    // Moved in each pass, so the second pass does not see the sudo lines and dialogs of the first.
    baseline_ = world_.calls().size();
    RecordingSink sink;
    auto result = environment::check_environment_internal({&sink, world_.resource_dir_with(shipped_helper())});
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(result->helper_status, environment::HelperStatus::JustStarted);
    EXPECT_EQ(result->message, "Helper was started");
    EXPECT_EQ(sink.texts("loading-event"), concat({kCommonStart, kStartEvents}));
    // The passwordless start is tried first in both passes. Without cached credentials it fails,
    // and the same command follows with -A, which brings up one dialog.
    std::vector<std::string> expected{"sudo -n /bin/systemctl start " + kService};
    if (!cached) expected.push_back("sudo -A /bin/systemctl start " + kService);
    EXPECT_EQ(new_sudo_lines(), expected);
    EXPECT_EQ(new_calls("zenity").size(), cached ? 0u : 1u);
    EXPECT_TRUE(askpass_dirs_left().empty());
    // Brings the world back to an installed but stopped helper. If the helper or its pid record
    // stayed, the second pass would not begin from a stopped service.
    hi::send_shutdown();
    world_.stop_helpers();
    std::filesystem::remove(world_.root() / "service.pid");
  }
}

TEST_F(Sandbox, WithoutAUnitTheHelperIsStartedDirectlyAfterAWaitedPassword) {
  preinstall(shipped_helper(), false);
  auto result = environment::check_environment_internal(context());
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->helper_status, environment::HelperStatus::JustStarted);
  EXPECT_EQ(result->helper_version, "0.10.0");
  // sudo -v checks the password and ends, so a refused password is known before the helper is
  // launched. The helper itself keeps running, and waiting for that command to end would tell
  // nothing about the password.
  EXPECT_EQ(new_sudo_lines(), (std::vector<std::string>{"sudo -A -v", "sudo -A " + kInstalled}));
  auto sudo = world_.calls_of("sudo");
  EXPECT_EQ(sudo[0]["prompt"], hi::kStartPrompt);
  // The start may ask again only where sudo keeps no credentials; here they are kept.
  EXPECT_EQ(sudo[1]["askpass"], sudo[0]["askpass"]);
  // The stub records "asked" when it had to request a password. Its absence, with the single
  // dialog below, shows that the second sudo used the kept credentials.
  EXPECT_FALSE(sudo[1].contains("asked"));
  EXPECT_EQ(world_.calls_of("zenity").size(), 1u);
  EXPECT_TRUE(askpass_dirs_left().empty());
  EXPECT_TRUE(hi::is_helper_running());
}

TEST_F(Sandbox, WrongPasswordFailsTheInstallationAndLeavesNoScript) {
  ::setenv("VANTORY_STUB_ANSWER", "wrong", 1);
  auto done = hi::install_helper_internal(context());
  ASSERT_FALSE(done);
  // The error carries sudo's own message unchanged, with its newline, after the installer's
  // prefix.
  EXPECT_EQ(done.error(), "Failed to install helper: sudo: 1 incorrect password attempt\n");
  EXPECT_FALSE(std::filesystem::exists(kInstalled));
  EXPECT_FALSE(std::filesystem::exists(kTemp));
  EXPECT_TRUE(askpass_dirs_left().empty());
  // The stop (ignored) and the copy each asked once.
  EXPECT_EQ(new_sudo_lines().size(), 2u);
}

// Two installations at once: the second waits for the first; their sudo runs never interleave
// and each has its own script.
TEST_F(Sandbox, SecondInstallWaitsForTheFirst) {
  auto ctx = context();
  // Both run on threads of their own with the same context, so the installer's own locking is what
  // has to keep them apart.
  auto first = std::async(std::launch::async, [&] { return hi::install_helper_internal(ctx); });
  auto second = std::async(std::launch::async, [&] { return hi::install_helper_internal(ctx); });
  auto a = first.get();
  auto b = second.get();
  ASSERT_TRUE(a) << a.error();
  ASSERT_TRUE(b) << b.error();
  EXPECT_EQ(*a, "Helper installed successfully to /usr/local/bin/vantory-helper");
  auto sudo = world_.calls_of("sudo");
  // Seven sudo calls for each of the two installations.
  ASSERT_EQ(sudo.size(), 14u);
  // Sorted by start time so that neighbours can be compared. A call that starts before the
  // previous one has ended would mean that the installations overlapped.
  std::sort(sudo.begin(), sudo.end(), [](auto& x, auto& y) { return x["start"] < y["start"]; });
  for (std::size_t i = 1; i < sudo.size(); ++i) EXPECT_GE(sudo[i]["start"], sudo[i - 1]["end"]) << i;
  std::set<std::string> scripts;
  for (auto& call : sudo) scripts.insert(call["askpass"].get<std::string>());
  ASSERT_EQ(scripts.size(), 2u);
  // Calls 0 to 6 must share the script of call 0 and calls 7 to 13 that of call 7. Together with
  // two distinct scripts this shows that one installation finished before the other began.
  for (std::size_t i = 0; i < sudo.size(); ++i) EXPECT_EQ(sudo[i]["askpass"], sudo[i < 7 ? 0 : 7]["askpass"]) << i;
  expect_installed_helper();
}

TEST_F(Sandbox, UninstallStopsAndRemovesEverything) {
  ASSERT_TRUE(hi::install_helper_internal(context()));
  ASSERT_TRUE(wait_until_running());
  // Leaves the installation's own calls out of the comparison below.
  baseline_ = world_.calls().size();
  auto done = commands::helper::uninstall_helper();
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ(*done, "Helper uninstalled successfully");
  // Stop and disable come first because they need the unit file. The reload follows its removal so
  // that systemd forgets the unit, and the program, the socket and the user record go last, when
  // nothing uses them.
  EXPECT_EQ(new_sudo_lines(),
            (std::vector<std::string>{"sudo -A /bin/systemctl stop " + kService,
                                      "sudo -A /bin/systemctl disable " + kService, "sudo -A /bin/rm -f " + kUnit,
                                      "sudo -A /bin/systemctl daemon-reload",
                                      "sudo -A /bin/rm -f " + kInstalled + " /var/run/vantory-vpn-helper.sock " +
                                          std::string(hi::kHelperUserFile)}));
  EXPECT_EQ(world_.calls_of("sudo").back()["prompt"], hi::kUninstallPrompt);
  for (const auto& path : {kInstalled, kUnit, std::string(hi::kHelperSocketPath), std::string(hi::kHelperUserFile)})
    EXPECT_FALSE(std::filesystem::exists(path)) << path;
  EXPECT_FALSE(hi::is_helper_running());
  EXPECT_TRUE(askpass_dirs_left().empty());

  // Again, with nothing left: only the last removal runs, and it still succeeds.
  baseline_ = world_.calls().size();
  EXPECT_EQ(*commands::helper::uninstall_helper(), "Helper uninstalled successfully");
  // With the unit gone there is nothing to stop, disable or reload, and rm -f does not fail on
  // files that are absent.
  EXPECT_EQ(new_sudo_lines().size(), 1u);
}

TEST_F(Sandbox, StartHelperCommand) {
  // Nothing is installed yet, so the command must end with its error before it prepares a password
  // script or calls a program.
  auto before = commands::helper::start_helper();
  ASSERT_FALSE(before);
  EXPECT_EQ(before.error(), "Helper not installed. Please install it first.");
  EXPECT_TRUE(world_.calls().empty());
  EXPECT_TRUE(askpass_dirs_left().empty());

  // The unit exists but systemctl cannot start it: the direct start follows.
  preinstall(shipped_helper(), true);
  ::setenv("VANTORY_STUB_SYSTEMCTL_FAIL", "start", 1);
  auto started = commands::helper::start_helper();
  ASSERT_TRUE(started) << started.error();
  EXPECT_EQ(*started, "Helper started successfully");
  // Three steps in order: the service start that fails, the password check, then the program run
  // directly. The command still reports success, since what counts is that the helper answers.
  EXPECT_EQ(new_sudo_lines(), (std::vector<std::string>{"sudo -A /bin/systemctl start " + kService, "sudo -A -v",
                                                        "sudo -A " + kInstalled}));
  EXPECT_TRUE(askpass_dirs_left().empty());
}

TEST_F(Sandbox, StartFailsWhenTheHelperNeverAnswers) {
  // An "installed" program that ends at once.
  std::ofstream(kInstalled) << "#!/bin/sh\nexit 0\n";
  ::chmod(kInstalled.c_str(), 0755);
  auto start = std::chrono::steady_clock::now();
  auto started = commands::helper::start_helper();
  ASSERT_FALSE(started);
  // The program ended with status 0, and that must not pass for a start: success is judged by an
  // answer from the helper.
  EXPECT_EQ(started.error(), "Helper did not start within 3 seconds");
  // The whole limit has to pass, which shows that the command keeps asking and does not give up at
  // the first missing answer.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
}

TEST_F(Sandbox, MissingOpenVpnEndsTheCheckBeforeTheHelperIsTouched) {
  // The empty second argument takes away the fixed places, which leaves the lookup through which,
  // and that finds nothing on the stub PATH.
  auto result = environment::check_environment_internal(context(), {});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(),
            "OpenVPN is not installed. Please install OpenVPN using your system package manager:\n"
            "- Debian/Ubuntu: sudo apt-get install openvpn\n- Fedora/RHEL: sudo dnf install openvpn\n"
            "- Arch: sudo pacman -S openvpn");
  // The event about checking the helper is missing, so the check ended at OpenVPN.
  EXPECT_EQ(sink_.texts("loading-event"), std::vector<std::string>{"Checking environment"});
  EXPECT_TRUE(world_.calls().empty());
  // Found only by which: installed.
  std::filesystem::create_symlink("/usr/sbin/openvpn", world_.bin() / "openvpn");
  EXPECT_EQ(environment::openvpn_presence({}), environment::OpenVpnStatus::Installed);
  // A fixed place wins without asking which (which is gone from PATH here).
  std::filesystem::remove(world_.bin() / "openvpn");
  std::filesystem::remove(world_.bin() / "which");
  std::string_view places[] = {"/usr/sbin/openvpn"};
  EXPECT_EQ(environment::openvpn_presence(places), environment::OpenVpnStatus::Installed);
  // The counterpart of the line above, with the same PATH and no place given. The different answer
  // shows that the fixed place alone made OpenVPN count as installed.
  EXPECT_EQ(environment::openvpn_presence({}), environment::OpenVpnStatus::NotInstalled);
}

// A machine whose only OpenVPN is the snap package's: /snap/bin/openvpn is the snap launcher (a
// link to the snap program), which the helper never starts. The check says so, names the
// place and the distribution's package, and counts OpenVPN as not installed, as does Settings.
TEST_F(Sandbox, ASnapOnlyOpenVpnIsNoUsableOpenVpn) {
  // Files are arranged under the stub world's own tree, while the messages name the machine's
  // paths: the link at snap/bin/openvpn below it is reported as /snap/bin/openvpn.
  std::filesystem::remove(world_.sys() / "usr/sbin/openvpn");
  std::filesystem::create_directories(world_.sys() / "snap/bin");
  std::filesystem::create_symlink("/bin/true", world_.sys() / "snap/bin/openvpn");  // stands in for /usr/bin/snap
  // Snap puts /snap/bin on PATH, so `which` names the launcher too.
  std::filesystem::create_symlink(world_.sys() / "snap/bin/openvpn", world_.bin() / "openvpn");
  auto result = environment::check_environment_internal(context());
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(),
            "OpenVPN at /snap/bin/openvpn cannot be used: the helper runs only the OpenVPN of the distribution's "
            "openvpn package, so please install that package:\n"
            "- Debian/Ubuntu: sudo apt-get install openvpn\n- Fedora/RHEL: sudo dnf install openvpn\n"
            "- Arch: sudo pacman -S openvpn");
  EXPECT_EQ(sink_.texts("loading-event"), std::vector<std::string>{"Checking environment"});
  EXPECT_TRUE(world_.calls().empty());
  // The refusal is also available as data: the status stays NotInstalled, and the refused path and
  // the reason stand beside it for callers that build their own message.
  auto finding = environment::find_openvpn();
  EXPECT_EQ(finding.status, environment::OpenVpnStatus::NotInstalled);
  EXPECT_EQ(finding.refused_path, "/snap/bin/openvpn");
  EXPECT_EQ(finding.refusal,
            "The OpenVPN program /snap/bin/openvpn was refused: it is the snap launcher, which the helper does not "
            "run; install OpenVPN from the distribution's packages.");
  EXPECT_EQ(openvpn_install_state(), "UNINSTALLED");
  // Once the distribution's OpenVPN is installed beside it, that one is used.
  std::filesystem::create_symlink("/usr/sbin/openvpn", world_.sys() / "usr/sbin/openvpn");
  EXPECT_EQ(openvpn_install_state(), "INSTALLED");
}

// Asks the same queries in three situations: no helper, an older one that states its version, and
// one that answers without a version.
TEST_F(Sandbox, HelperQueries) {
  EXPECT_EQ(*commands::helper::check_helper_installed(), false);
  EXPECT_EQ(*commands::helper::check_helper_status(), false);
  EXPECT_EQ(commands::helper::get_helper_version().error(), "Helper is not running");
  EXPECT_EQ(commands::helper::get_running_helper_version().error(), "Helper is not running");
  preinstall(world_.old_helper("0.9.5"), true);
  start_service();
  EXPECT_EQ(*commands::helper::check_helper_installed(), true);
  EXPECT_EQ(*commands::helper::check_helper_status(), true);
  // The keys appear in alphabetical order, which is how nlohmann::json dumps an object by default.
  EXPECT_EQ(commands::helper::get_helper_version()->dump(),
            R"({"expected_version":"0.10.0","features":[],"is_outdated":true,"version":"0.9.5"})");
  EXPECT_EQ(*commands::helper::get_running_helper_version(), "0.9.5");
  hi::send_shutdown();
  world_.stop_helpers();
  // The pid record goes too, so that the next start_service really starts the newly placed
  // program.
  std::filesystem::remove(world_.root() / "service.pid");
  preinstall(world_.old_helper("none"), true);
  start_service();
  // A reply without a version is an error of its own, kept apart from "Helper is not running": the
  // helper did answer, but not in the expected form.
  EXPECT_EQ(commands::helper::get_helper_version().error(), "Unexpected response from helper");
  EXPECT_EQ(commands::helper::get_running_helper_version().error(), "Unexpected response from helper");
}

// OpenVPN installation with each package manager (or none).
struct ManagerCase {
  // The package managers added to the default stubs for this case; with more than one, the
  // expected result shows which is preferred.
  std::vector<std::string> present;
  std::string info;
  std::string result;      // success text, or the error
  std::string program;     // the package manager run as root; empty: sudo is not run
};

// Does not use the Sandbox fixture, because each case needs a stub world with its own set of
// programs, built inside the test.
class PackageManagers : public ::testing::TestWithParam<ManagerCase> {};

TEST_P(PackageManagers, InfoAndInstallation) {
  const auto& c = GetParam();
  // A copy, so adding the case's programs leaves the shared default list as it was for the other
  // tests.
  auto stubs = vantory::test::kDefaultStubs;
  stubs.insert(stubs.end(), c.present.begin(), c.present.end());
  StubWorld world(stubs);
  EXPECT_EQ(commands::vpn::get_openvpn_install_info()->dump(), c.info);
  auto done = commands::vpn::install_openvpn();
  // Success text and error go through one comparison. The texts differ, so a wrong outcome shows
  // as a wrong text.
  EXPECT_EQ(done ? done->get<std::string>() : done.error(), c.result);
  auto lines = world.sudo_lines();
  if (c.program.empty()) {
    // Without a supported package manager the command must give up before asking for a password it
    // could not use.
    EXPECT_TRUE(lines.empty());
    EXPECT_TRUE(world.calls_of("zenity").empty());
  } else {
    // The password first, then the package manager by its fixed path (credentials cached: no second prompt).
    EXPECT_EQ(lines, (std::vector<std::string>{"sudo -A -v", "sudo -A " + c.program}));
    EXPECT_EQ(world.calls_of("sudo")[0]["prompt"], hi::kInstallOpenVpnPrompt);
    EXPECT_EQ(world.calls_of("sudo")[0]["askpass_mode"], 0700);
    EXPECT_EQ(world.calls_of("zenity").size(), 1u);
  }
  EXPECT_TRUE(askpass_dirs_left().empty());
}

// The cases fix the order of preference: apt-get wins over dnf, and dnf over zypper. zypper alone
// still gets a command to show the user, but the installation refuses it, so its program is empty.
INSTANTIATE_TEST_SUITE_P(
    Install, PackageManagers,
    ::testing::Values(
        ManagerCase{{"apt-get", "dnf"},
                    R"({"package_manager":"apt-get","install_command":"sudo apt-get install -y openvpn"})",
                    "OpenVPN installed successfully using apt-get",
                    "/usr/bin/apt-get install -y openvpn"},
        ManagerCase{{"dnf", "zypper"},
                    R"({"package_manager":"dnf","install_command":"sudo dnf install -y openvpn"})",
                    "OpenVPN installed successfully using dnf",
                    "/usr/bin/dnf install -y openvpn"},
        ManagerCase{{"pacman"},
                    R"({"package_manager":"pacman","install_command":"sudo pacman -S --noconfirm openvpn"})",
                    "OpenVPN installed successfully using pacman",
                    "/usr/bin/pacman -S --noconfirm openvpn"},
        ManagerCase{{"zypper"},
                    R"({"package_manager":"zypper","install_command":"sudo zypper install -y openvpn"})",
                    "No supported package manager found (apt-get, dnf, or pacman)",
                    ""},
        ManagerCase{{},
                    R"({"package_manager":null,"install_command":null})",
                    "No supported package manager found (apt-get, dnf, or pacman)",
                    ""}),
    [](const ::testing::TestParamInfo<ManagerCase>& info) {
      // Test names may hold letters, digits and underscores. apt-get with dnf becomes
      // "apt_get_dnf", and the case without a manager is called "none", since a name cannot be
      // empty.
      std::string name;
      for (auto& present : info.param.present) name += (name.empty() ? "" : "_") + present;
      name = name.empty() ? "none" : name;
      std::replace(name.begin(), name.end(), '-', '_');
      return name;
    });

TEST(OpenVpnInstall, FailingPackageManagerReportsBothStreams) {
  // Lists just the programs this path needs, with apt-get present so that the failure comes from
  // running it and not from finding none.
  StubWorld world({"sudo", "zenity", "apt-get"});
  ::setenv("VANTORY_STUB_FAIL", "apt-get", 1);
  auto done = commands::vpn::install_openvpn();
  ASSERT_FALSE(done);
  // Standard output comes first and standard error after it, each with its own newline, which is
  // why an empty line stands between them.
  EXPECT_EQ(done.error(), "Failed to install OpenVPN:\nReading package lists...\n\nE: Unable to locate package openvpn\n");
  // Uid 0 shows that the package manager itself ran as root and that the failure is its own, not a
  // refusal by sudo.
  EXPECT_EQ(world.calls_of("apt-get")[0]["uid"], 0);
  EXPECT_TRUE(askpass_dirs_left().empty());
}

// A package manager that only PATH knows (not at its fixed place) is named in the hint, but root
// never runs it.
TEST(OpenVpnInstall, PackageManagerOnlyOnThePathIsNotRun) {
  StubWorld world({"sudo", "zenity"});
  // Placed in the PATH directory alone and not in the stub world's tree of fixed places, which is
  // the difference this test depends on.
  std::filesystem::create_symlink(VANTORY_RECORDING_STUB, world.bin() / "apt-get");
  EXPECT_EQ(commands::vpn::get_openvpn_install_info()->dump(),
            R"({"package_manager":"apt-get","install_command":"sudo apt-get install -y openvpn"})");
  auto done = commands::vpn::install_openvpn();
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error(), "No supported package manager found (apt-get, dnf, or pacman)");
  // Not even the password check ran, so the refusal comes before the user is asked for anything.
  EXPECT_TRUE(world.calls().empty());
}

TEST(OpenVpnInstall, CheckInstalledUsesTheFixedPlacesThenWhich) {
  // Built with the default stubs and no further preparation, unlike the snap test, which first
  // removes OpenVPN from its fixed place.
  StubWorld world;
  // This machine has OpenVPN at /usr/sbin/openvpn.
  EXPECT_EQ(openvpn_install_state(), "INSTALLED");
}

}  // namespace

// Where OpenVPN is looked for, tried against the real fixed places: the test runs in a private
// mount namespace and a root of its own in which /usr/sbin, /usr/local/sbin and /snap/bin are
// empty directories that the table fills (needs root). A place counts only when the helper
// would start the program there: the stand-in OpenVPN (an ELF program named openvpn in folders
// only root can change) does, a script, a folder or the snap launcher does not.
#include "app/vpn/openvpn_location.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include "app/vpn/vpn_manager.hpp"
#include "tests/support/fake-openvpn/fake_openvpn.hpp"
#include "tests/support/log/log_capture.hpp"
#include "tests/support/helper/fake_helper.hpp"

using namespace vantory;
using namespace vantory::app::vpn;
namespace stdfs = std::filesystem;

namespace {

[[noreturn]] void die(const std::string& what) {
  std::perror(what.c_str());
  std::exit(2);
}

// A new root holding the machine's top-level directories, with the three fixed OpenVPN places
// replaced by empty directories.
void enter_private_root(const stdfs::path& root) {
  if (::unshare(CLONE_NEWNS) != 0) die("unshare");
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) die("mount private");
  if (::mount("tmpfs", root.c_str(), "tmpfs", 0, "mode=0755") != 0) die("mount tmpfs root");
  for (const auto& entry : stdfs::directory_iterator("/")) {
    const auto name = entry.path().filename();
    const auto target = root / name;
    if (entry.is_symlink()) {
      stdfs::create_symlink(stdfs::read_symlink(entry.path()), target);
    } else if (entry.is_directory() && name != "snap") {
      stdfs::create_directory(target);
      if (::mount(entry.path().c_str(), target.c_str(), nullptr, MS_BIND | MS_REC, nullptr) != 0) die("bind " + name.string());
    }
  }
  stdfs::create_directories(root / "snap" / "bin");
  for (const char* place : {"usr/sbin", "usr/local/sbin"})
    if (::mount("tmpfs", (root / place).c_str(), "tmpfs", 0, "mode=0755") != 0) die(std::string("mount ") + place);
  if (::chroot(root.c_str()) != 0 || ::chdir("/") != 0) die("chroot");
}

// A script (the helper refuses it: not a program) or, with `usable`, the stand-in OpenVPN.
void touch(const stdfs::path& path, bool executable = true) {
  std::ofstream(path) << "#!/bin/sh\necho fake openvpn\n";
  stdfs::permissions(path, executable ? stdfs::perms::owner_all | stdfs::perms::group_read | stdfs::perms::others_read
                                      : stdfs::perms::owner_read);
}
void usable(const stdfs::path& path) {
  stdfs::create_directories(path.parent_path());
  stdfs::copy_file(VANTORY_FAKE_OPENVPN_LAUNCHER, path, stdfs::copy_options::overwrite_existing);
  stdfs::permissions(path, stdfs::perms(0755));
}

class LocationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char dir_template[] = "/tmp/vantory-locate-XXXXXX";
    dir_ = ::mkdtemp(dir_template);
    stdfs::create_directories(dir_ / "cwd");
    stdfs::create_directories(dir_ / "path");
    old_cwd_ = stdfs::current_path();
    stdfs::current_path(dir_ / "cwd");
    old_path_ = std::getenv("PATH");
    ::setenv("PATH", ((dir_ / "path").string() + ":/usr/bin:/bin").c_str(), 1);
  }
  void TearDown() override {
    ::setenv("PATH", old_path_.c_str(), 1);
    stdfs::current_path(old_cwd_);
    stdfs::remove_all(dir_);
    for (std::string_view place : kOpenVpnCandidates)
      if (stdfs::path(place).is_absolute()) stdfs::remove_all(place);
  }
  stdfs::path dir_;
  stdfs::path old_cwd_;
  std::string old_path_;
};

TEST_F(LocationTest, Table) {
  enum Layout : unsigned {
    None = 0,
    Sbin = 1,           // the stand-in at /usr/sbin/openvpn
    LocalSbin = 2,      // the stand-in at /usr/local/sbin/openvpn
    Snap = 4,           // the stand-in at /snap/bin/openvpn
    SnapLauncher = 8,   // /snap/bin/openvpn a link to another program, as the snap package lays it
    SbinScript = 16,    // a script at /usr/sbin/openvpn
    Cwd = 32,           // a script "openvpn" in the working directory (under /tmp)
    CwdDir = 64,        // a folder "openvpn" there
    OnPath = 128,       // the stand-in in a root-only folder on PATH
    ScriptOnPath = 256, // a script "openvpn" in a folder on PATH (under /tmp)
    FakeWhich = 512,    // a which that prints two lines, the first naming the stand-in
    Custom = 1024,      // the stand-in at /custom/openvpn
  };
  struct Row {
    const char* what;
    std::optional<std::string> override_path;  // "@" stands for the test's directory
    unsigned layout;
    std::optional<std::string> found;          // "@" stands for the test's directory
    std::optional<std::string> refused;        // the first refused place, if any
    bool override_refused = false;
  };
  const Row rows[] = {
      {"usable override", "/custom/openvpn", Sbin | Custom, "/custom/openvpn", std::nullopt},
      {"override kept exactly as stored", "/custom/./openvpn", Sbin | Custom, "/custom/./openvpn", std::nullopt},
      {"refused override (a script)", "@/custom-openvpn", Sbin, "/usr/sbin/openvpn", "@/custom-openvpn", true},
      {"refused override (a folder)", "@", Sbin, "/usr/sbin/openvpn", "@", true},
      {"refused override, nothing else", "@/custom-openvpn", None, std::nullopt, "@/custom-openvpn", true},
      {"override missing", "@/gone", Sbin, "/usr/sbin/openvpn", std::nullopt},
      {"empty override", "", LocalSbin, "/usr/local/sbin/openvpn", std::nullopt},
      {"first fixed place wins", std::nullopt, Sbin | LocalSbin | Snap | Cwd, "/usr/sbin/openvpn", std::nullopt},
      {"second fixed place", std::nullopt, LocalSbin | Snap, "/usr/local/sbin/openvpn", std::nullopt},
      {"third fixed place", std::nullopt, Snap | OnPath, "/snap/bin/openvpn", std::nullopt},
      {"a refused first place loses to a later one", std::nullopt, SbinScript | LocalSbin, "/usr/local/sbin/openvpn",
       "/usr/sbin/openvpn"},
      {"the snap launcher loses to which", std::nullopt, SnapLauncher | OnPath, "/usable/openvpn",
       "/snap/bin/openvpn"},
      {"snap only", std::nullopt, SnapLauncher, std::nullopt, "/snap/bin/openvpn"},
      {"a script in the working directory is refused", std::nullopt, Cwd, std::nullopt, "openvpn"},
      {"a folder in the working directory is refused", std::nullopt, CwdDir | OnPath, "/usable/openvpn", "openvpn"},
      {"which", std::nullopt, OnPath, "/usable/openvpn", std::nullopt},
      {"which naming a script", std::nullopt, ScriptOnPath, std::nullopt, "@/path/openvpn"},
      {"which prints several lines", std::nullopt, FakeWhich, "/usable/openvpn", std::nullopt},
      {"nothing anywhere", std::nullopt, None, std::nullopt, std::nullopt},
  };
  auto expand = [&](const std::string& text) {
    return text.starts_with("@") ? dir_.string() + text.substr(1) : text;
  };
  const std::string path_with_usable = "/usable:" + (dir_ / "path").string() + ":/usr/bin:/bin";
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    touch(dir_ / "custom-openvpn", false);
    if (row.layout & Sbin) usable("/usr/sbin/openvpn");
    if (row.layout & SbinScript) touch("/usr/sbin/openvpn");
    if (row.layout & LocalSbin) usable("/usr/local/sbin/openvpn");
    if (row.layout & Snap) usable("/snap/bin/openvpn");
    if (row.layout & SnapLauncher) stdfs::create_symlink("/bin/true", "/snap/bin/openvpn");  // for /usr/bin/snap
    if (row.layout & Cwd) touch(dir_ / "cwd" / "openvpn", false);
    if (row.layout & CwdDir) stdfs::create_directory(dir_ / "cwd" / "openvpn");
    if (row.layout & (OnPath | FakeWhich)) usable("/usable/openvpn");
    if (row.layout & Custom) usable("/custom/openvpn");
    if (row.layout & ScriptOnPath) touch(dir_ / "path" / "openvpn");
    if (row.layout & FakeWhich) {
      std::ofstream(dir_ / "path" / "which") << "#!/bin/sh\nprintf '  /usable/openvpn\\r\\n/opt/second/openvpn\\n'\n";
      stdfs::permissions(dir_ / "path" / "which", stdfs::perms::owner_all);
    }
    ::setenv("PATH", (row.layout & OnPath ? path_with_usable : (dir_ / "path").string() + ":/usr/bin:/bin").c_str(), 1);

    std::optional<std::string> override_path;
    if (row.override_path) override_path = expand(*row.override_path);
    vantory::test::LogCapture log;
    auto lookup = look_up_openvpn(override_path);
    auto found = locate_openvpn(override_path);
    if (row.found) {
      ASSERT_TRUE(found) << found.error().display();
      EXPECT_EQ(*found, expand(*row.found));
    } else {
      ASSERT_FALSE(found) << *found;
      EXPECT_EQ(found.error().kind, VpnError::Kind::OpenVpnNotFound);
    }
    EXPECT_EQ(lookup.program, found ? std::optional<std::string>(*found) : std::nullopt);
    if (row.refused) {
      ASSERT_TRUE(lookup.first_refused);
      EXPECT_EQ(lookup.first_refused->path, expand(*row.refused));
      EXPECT_TRUE(lookup.first_refused->sentence.starts_with("The OpenVPN program " + expand(*row.refused) +
                                                             " was refused: "))
          << lookup.first_refused->sentence;
    } else {
      EXPECT_FALSE(lookup.first_refused) << lookup.first_refused->sentence;
    }
    EXPECT_EQ(lookup.refused_override.has_value(), row.override_refused);
    if (row.override_refused) {
      // Said so: the override, why the helper refuses it, and that another is looked for.
      EXPECT_TRUE(log.contains("warning vantory_vpn::vpn: Custom OpenVPN path '" + *override_path +
                               "' cannot be used, falling back to auto-detection: The OpenVPN program " +
                               *override_path + " was refused: "))
          << log.text();
    }

    for (const char* place : {"/usr/sbin/openvpn", "/usr/local/sbin/openvpn", "/snap/bin/openvpn"}) stdfs::remove(place);
    stdfs::remove_all("/usable");
    stdfs::remove_all("/custom");
    stdfs::remove_all(dir_ / "cwd" / "openvpn");
    stdfs::remove_all(dir_ / "path");
    stdfs::create_directories(dir_ / "path");
  }
}

// The snap launcher's sentence, word for word: it is what a person is shown.
TEST_F(LocationTest, TheSnapLauncherIsRefusedInTheHelpersWords) {
  stdfs::create_symlink("/bin/true", "/snap/bin/openvpn");
  auto lookup = look_up_openvpn(std::nullopt);
  EXPECT_FALSE(lookup.program);
  ASSERT_TRUE(lookup.first_refused);
  EXPECT_EQ(lookup.first_refused->sentence,
            "The OpenVPN program /snap/bin/openvpn was refused: it is the snap launcher, which the helper does not "
            "run; install OpenVPN from the distribution's packages.");
}

TEST_F(LocationTest, ConnectWithoutOpenVpnEndsInError) {
  namespace resp = vantory::protocol::resp;
  vantory::testing::FakeHelper helper([](const protocol::HelperCommand& c) -> std::optional<protocol::HelperResponse> {
    if (std::holds_alternative<protocol::cmd::Ping>(c)) return resp::Pong{};
    return resp::Success{};
  });
  app::Runtime runtime(1, 2);
  VpnManager manager(runtime, protocol::HelperClient(helper.socket_path()));
  auto config = dir_ / "lab.ovpn";
  touch(config, false);
  auto result = manager.connect({"lab", config.string(), std::nullopt, std::nullopt});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, VpnError::Kind::OpenVpnNotFound);
  auto status = manager.get_status();
  EXPECT_EQ(status.state, ConnectionState::Error);
  EXPECT_EQ(status.last_error, VpnError::openvpn_not_found().display());
  EXPECT_EQ(helper.names(), std::vector<std::string>{"Ping"});
}

}  // namespace

int main(int argc, char** argv) {
  if (::geteuid() != 0) {
    std::fprintf(stderr, "openvpn location tests need root (a private mount namespace)\n");
    return 1;
  }
  // The mount point of the private root lies in the machine's /tmp: the tests run in a child,
  // and the parent removes the (then empty) mount point when the child's namespace is gone.
  char root_template[] = "/tmp/vantory-locate-root-XXXXXX";
  if (::mkdtemp(root_template) == nullptr) die("mkdtemp");
  pid_t child = ::fork();
  if (child < 0) die("fork");
  if (child == 0) {
    enter_private_root(root_template);
    ::testing::InitGoogleTest(&argc, argv);
    std::exit(RUN_ALL_TESTS());
  }
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  ::rmdir(root_template);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}

// The helper's log file: its size cap, the one older copy, and the safe opening, also at each
// rotation.
#include "helper/program/log_file.hpp"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vantory::helper {
namespace {

namespace fs = std::filesystem;

gid_t adm_group() {
  struct group* found = ::getgrnam("adm");
  return found != nullptr ? found->gr_gid : 0;
}

std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

class LogFileTest : public testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/vantory-log-file-test-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir_ = pattern;
    file_ = dir_ / "vantory-helper.log";
    older_ = dir_ / "vantory-helper.log.1";
  }
  void TearDown() override { fs::remove_all(dir_); }

  fs::path dir_, file_, older_;
};

TEST_F(LogFileTest, StaysUnderTheCapWithOneOlderCopy) {
  auto log = LogFile::open(file_, 100);
  ASSERT_TRUE(log) << log.error();
  std::string all;
  for (int i = 0; i < 40; ++i) {
    const std::string line = "line " + std::to_string(100 + i) + " of the log.......\n";  // 27 bytes
    ASSERT_TRUE(log->append(line));
    all += line;
    EXPECT_LE(fs::file_size(file_), 100u) << i;
    EXPECT_EQ(log->size(), fs::file_size(file_));
    if (fs::exists(older_)) {
      EXPECT_LE(fs::file_size(older_), 100u) << i;
    }
  }
  // Nothing is lost between the two: together they are the newest lines, in order.
  const std::string kept = slurp(older_) + slurp(file_);
  ASSERT_FALSE(kept.empty());
  EXPECT_TRUE(all.ends_with(kept));
  EXPECT_GT(kept.size(), 100u);
  // Both copies readable by the group that reads the system's logs only.
  for (const auto& path : {file_, older_}) {
    struct stat info {};
    ASSERT_EQ(::lstat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0640u) << path;
    EXPECT_EQ(info.st_gid, ::geteuid() == 0 ? adm_group() : ::getegid()) << path;
  }
}

// An earlier run's file of the log directory is taken as it is and its mode mended; a file
// anywhere else is never appended to.
TEST_F(LogFileTest, AnExistingFileIsMendedOrRefused) {
  std::ofstream(file_) << "earlier\n";
  ASSERT_EQ(::chmod(file_.c_str(), 0666), 0);
  {
    auto log = LogFile::open(file_, 100, {}, LogFile::Existing::Refuse);
    ASSERT_FALSE(log);
    EXPECT_EQ(log.error(), "it exists already, and the helper writes only to a log file it made there");
  }
  auto log = LogFile::open(file_, 100);
  ASSERT_TRUE(log) << log.error();
  ASSERT_TRUE(log->append("now\n"));
  EXPECT_EQ(slurp(file_), "earlier\nnow\n");
  struct stat info {};
  ASSERT_EQ(::lstat(file_.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0640u);
}

TEST_F(LogFileTest, ALineLongerThanTheCapStandsAlone) {
  auto log = LogFile::open(file_, 10);
  ASSERT_TRUE(log);
  ASSERT_TRUE(log->append("short\n"));
  const std::string long_line(50, 'x');
  ASSERT_TRUE(log->append(long_line + "\n"));
  EXPECT_EQ(slurp(file_), long_line + "\n");
  EXPECT_EQ(slurp(older_), "short\n");
}

TEST_F(LogFileTest, AnExistingFileCountsTowardsTheCap) {
  std::ofstream(file_) << std::string(90, 'o') << "\n";
  auto log = LogFile::open(file_, 100);
  ASSERT_TRUE(log);
  EXPECT_EQ(log->size(), 91u);
  ASSERT_TRUE(log->append("0123456789\n"));
  EXPECT_EQ(slurp(file_), "0123456789\n");
  EXPECT_EQ(fs::file_size(older_), 91u);
}

// What is planted at the older copy's name is replaced, never followed.
TEST_F(LogFileTest, RotationReplacesALinkAtTheOlderName) {
  const fs::path target = dir_ / "target";
  std::ofstream(target) << "keep\n";
  fs::create_symlink(target, older_);
  auto log = LogFile::open(file_, 10);
  ASSERT_TRUE(log);
  ASSERT_TRUE(log->append("first line\n"));
  ASSERT_TRUE(log->append("second line\n"));
  EXPECT_EQ(slurp(target), "keep\n");
  EXPECT_FALSE(fs::is_symlink(older_));
  EXPECT_EQ(slurp(older_), "first line\n");
}

// Whatever the rotation cannot do ends the file's use: the cap holds all the same.
TEST_F(LogFileTest, AFailedRotationStopsTheFile) {
  fs::create_directories(older_ / "busy");
  auto log = LogFile::open(file_, 10);
  ASSERT_TRUE(log);
  ASSERT_TRUE(log->append("first line\n"));
  auto failed = log->append("second line\n");
  ASSERT_FALSE(failed);
  EXPECT_NE(failed.error().find("Cannot rename"), std::string::npos) << failed.error();
  EXPECT_FALSE(log->append("third line\n"));
  EXPECT_EQ(slurp(file_), "first line\n");
}

TEST_F(LogFileTest, RefusesWhatIsNoPlainFileOfItsOwn) {
  const fs::path target = dir_ / "target";
  std::ofstream(target) << "keep\n";
  struct Case {
    const char* what;
    void (*plant)(const fs::path& at, const fs::path& target);
  };
  const Case cases[] = {
      {"link", [](const fs::path& at, const fs::path& t) { fs::create_symlink(t, at); }},
      {"hard link", [](const fs::path& at, const fs::path& t) { fs::create_hard_link(t, at); }},
      {"fifo", [](const fs::path& at, const fs::path&) { ASSERT_EQ(::mkfifo(at.c_str(), 0666), 0); }},
      {"directory", [](const fs::path& at, const fs::path&) { fs::create_directory(at); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    c.plant(file_, target);
    EXPECT_FALSE(LogFile::open(file_, 100));  // returns at once, even for the FIFO
    fs::remove(file_);
    EXPECT_EQ(slurp(target), "keep\n");
  }
}

// The directory is held: a daemon that has moved to / still rotates beside the file.
TEST_F(LogFileTest, RotatesInItsOwnDirectoryAfterAChangeOfWorkingDirectory) {
  const auto before = fs::current_path();
  fs::current_path(dir_);
  auto log = LogFile::open("relative.log", 10);
  fs::current_path("/");
  ASSERT_TRUE(log);
  ASSERT_TRUE(log->append("first line\n"));
  ASSERT_TRUE(log->append("second line\n"));
  fs::current_path(before);
  EXPECT_EQ(slurp(dir_ / "relative.log.1"), "first line\n");
  EXPECT_EQ(slurp(dir_ / "relative.log"), "second line\n");
  EXPECT_FALSE(fs::exists("/relative.log.1"));
}

}  // namespace
}  // namespace vantory::helper

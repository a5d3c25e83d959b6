// Who is served: root, the recorded user (only from a file that only root can change) and the
// user named by SUDO_UID.
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "helper/program/peer_policy.hpp"

namespace vantory::helper {
namespace {

// Gives each test a fresh directory that passes the reader's own checks, so a refusal comes from
// what the test changed. The ownership checks make these tests depend on running as root.
class PeerPolicyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name over the X's, so this has to be a writable array and not a
    // pointer to a literal.
    char pattern[] = "/tmp/vantory-peer-policy-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir_ = pattern;
    ::chmod(dir_.c_str(), 0755);
    // Only the path is set. The file does not exist until write() is called, and the tests use
    // that missing state first.
    file_ = dir_ / "helper-user";
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  // Replaces the content and then sets the mode explicitly, since the umask affects a newly
  // created file and an existing one keeps its old mode. The temporary stream is closed before the
  // chmod. An existing file keeps its owner.
  void write(const std::string& content, mode_t mode = 0644) {
    std::ofstream(file_) << content;
    ::chmod(file_.c_str(), mode);
  }
  std::filesystem::path dir_;
  std::filesystem::path file_;
};

TEST_F(PeerPolicyTest, RecordedUserFile) {
  ASSERT_EQ(::geteuid(), 0u) << "the checks of ownership need root";
  // A missing file is a success holding an empty optional, distinct from the error an unreadable
  // content gives.
  EXPECT_EQ(read_recorded_user(file_).value(), std::optional<uid_t>{});  // missing: nobody recorded
  struct Case {
    const char* content;
    std::optional<uid_t> uid;  // nothing: an error
  };
  // Digits with at most one line feed are accepted, and 0 is a valid record. 4294967295 is the
  // largest 32-bit value, (uid_t)-1, which the system uses to mean "no user".
  for (auto c : {Case{"1001\n", 1001}, Case{"1001", 1001}, Case{"0\n", 0}, Case{"", std::nullopt},
                 Case{"abc\n", std::nullopt}, Case{"1001\n\n", std::nullopt}, Case{" 1001", std::nullopt},
                 Case{"-5", std::nullopt}, Case{"4294967295", std::nullopt}}) {
    write(c.content);
    auto got = read_recorded_user(file_);
    if (c.uid) {
      ASSERT_TRUE(got.has_value()) << c.content << ": " << got.error();
      EXPECT_EQ(*got, c.uid);
    } else {
      EXPECT_FALSE(got.has_value()) << c.content;
    }
  }
}

// Each step breaks one condition and restores it before the next, so every refusal has a single
// cause.
TEST_F(PeerPolicyTest, UntrustedFilesAreIgnored) {
  write("1001\n", 0666);
  EXPECT_FALSE(read_recorded_user(file_).has_value());  // writable by others
  write("1001\n", 0644);
  ASSERT_EQ(::chown(file_.c_str(), 1001, 0), 0);
  EXPECT_FALSE(read_recorded_user(file_).has_value());  // not root's
  ASSERT_EQ(::chown(file_.c_str(), 0, 0), 0);
  // The file behind the link keeps its good owner and mode, so only the link itself can be the
  // reason.
  std::filesystem::rename(file_, dir_ / "real");
  std::filesystem::create_symlink(dir_ / "real", file_);
  EXPECT_FALSE(read_recorded_user(file_).has_value());  // a link
  std::filesystem::remove(file_);
  std::filesystem::rename(dir_ / "real", file_);
  ::chmod(dir_.c_str(), 0777);
  EXPECT_FALSE(read_recorded_user(file_).has_value());  // in a directory others can change
  ::chmod(dir_.c_str(), 0755);
  // With everything restored the same file is accepted again, which confirms that the refusals
  // came from the changes.
  EXPECT_EQ(read_recorded_user(file_).value(), std::optional<uid_t>(1001));
}

TEST_F(PeerPolicyTest, Decisions) {
  // The policy is built before the file exists. Root is allowed even then.
  PeerPolicy nobody(file_, std::nullopt);
  EXPECT_TRUE(nobody.decide(0).allowed);
  EXPECT_FALSE(nobody.decide(1001).allowed);
  write("1001\n");
  EXPECT_TRUE(nobody.decide(1001).allowed);  // read afresh for each connection
  EXPECT_FALSE(nobody.decide(1002).allowed);
  // The SUDO_UID user is served in addition to the recorded one, not in its place.
  PeerPolicy sudo(file_, 1002);
  EXPECT_TRUE(sudo.decide(1002).allowed);
  EXPECT_TRUE(sudo.decide(1001).allowed);
  write("1001\n", 0666);
  auto refused = nobody.decide(1001);
  EXPECT_FALSE(refused.allowed);
  EXPECT_NE(refused.note.find("only root can change"), std::string::npos);
}

TEST(SudoUidTest, Table) {
  struct Case {
    const char* value;
    std::optional<uid_t> uid;
  };
  // Unlike the recorded file, where 0 is accepted, a SUDO_UID of 0 names nobody.
  for (auto c : {Case{"1001", 1001}, Case{"0", std::nullopt}, Case{"", std::nullopt}, Case{"x1", std::nullopt}}) {
    ::setenv("SUDO_UID", c.value, 1);
    EXPECT_EQ(sudo_uid_from_environment(), c.uid) << c.value;
  }
  ::unsetenv("SUDO_UID");
  EXPECT_EQ(sudo_uid_from_environment(), std::nullopt);
}

}  // namespace
}  // namespace vantory::helper

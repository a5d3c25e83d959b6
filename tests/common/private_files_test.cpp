/*
 * Runs the file helpers on real files in a fresh directory under /tmp: atomic replacement, reads
 * that refuse links and oversized files, and directories kept private. Modes and directory entries
 * are checked afterwards, so both the result and what is left beside it count.
 */
#include "common/fs/private_files.hpp"

#include <cerrno>
#include <filesystem>
#include <fstream>

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace {

std::filesystem::path fresh_dir() {
  // mkdtemp replaces the six X characters in place, so this must be a writable array and not a
  // pointer to a literal.
  char pattern[] = "/tmp/vantory-files-XXXXXX";
  return ::mkdtemp(pattern);
}

mode_t mode_of(const std::filesystem::path& p) {
  struct stat st {};
  ::lstat(p.c_str(), &st);
  // Drops the file type bits and keeps the permission, set-id and sticky bits.
  return st.st_mode & 07777;
}

}  // namespace

TEST(PrivateFiles, AtomicWriteReplacesWithExactModeAndLeavesNoTemp) {
  auto dir = fresh_dir();
  auto target = dir / "config.json";
  ASSERT_TRUE(vantory::fs::write_file_atomic(target, "old", 0644));
  // Replacing a 0644 file with mode 0600 shows that the new mode applies and the old file's is not
  // carried over.
  ASSERT_TRUE(vantory::fs::write_file_atomic(target, "{\"a\":1}", 0600));
  EXPECT_EQ(*vantory::fs::read_file_nofollow(target), "{\"a\":1}");
  EXPECT_EQ(mode_of(target), 0600u);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), {}), 1);
  std::filesystem::remove_all(dir);
}

TEST(PrivateFiles, ReadRefusesLinksAndOversizedFiles) {
  auto dir = fresh_dir();
  ASSERT_TRUE(vantory::fs::write_file_atomic(dir / "real", "0123456789"));
  std::filesystem::create_symlink(dir / "real", dir / "link");
  EXPECT_FALSE(vantory::fs::read_file_nofollow(dir / "link"));
  // Ten bytes against a limit of 4: the read fails instead of returning a shortened text.
  EXPECT_FALSE(vantory::fs::read_file_nofollow(dir / "real", 4));
  EXPECT_FALSE(vantory::fs::read_file_nofollow(dir / "missing"));
  std::filesystem::remove_all(dir);
}

TEST(PrivateFiles, PrivateDirIsCreatedTightenedAndLinksRefused) {
  auto dir = fresh_dir();
  auto nested = dir / "a" / "b";
  ASSERT_TRUE(vantory::fs::ensure_private_dir(nested));
  EXPECT_EQ(mode_of(nested), 0700u);
  ::chmod(nested.c_str(), 0755);
  // A directory that already exists is brought back from 0755 to 0700.
  ASSERT_TRUE(vantory::fs::ensure_private_dir(nested));
  EXPECT_EQ(mode_of(nested), 0700u);
  std::filesystem::create_directory_symlink(nested, dir / "link");
  EXPECT_FALSE(vantory::fs::ensure_private_dir(dir / "link"));
  std::filesystem::remove_all(dir);
}

// A failed atomic write names the step and the system's error number, and leaves nothing behind;
// the worded form keeps its sentences.
TEST(PrivateFiles, AtomicWriteFailureTellsTheStepAndTheErrorNumber) {
  auto dir = fresh_dir();
  auto missing = dir / "no-such-folder" / "bundle.json";
  auto failed = vantory::fs::replace_file_atomic(missing, "x");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().step, vantory::fs::AtomicWriteError::Step::CreateTemporary);
  EXPECT_EQ(failed.error().error, ENOENT);
  // The temporary file belongs in the target's own folder, which keeps the final rename within one
  // file system.
  EXPECT_EQ(failed.error().temporary.parent_path(), missing.parent_path());
  auto worded = vantory::fs::write_file_atomic(missing, "x");
  ASSERT_FALSE(worded);
  // The part between this start and the ".tmp" end is not fixed, so the two ends are checked
  // separately.
  EXPECT_TRUE(worded.error().starts_with("Failed to create " + (dir / "no-such-folder").string() + "/.bundle.json."))
      << worded.error();
  EXPECT_TRUE(worded.error().ends_with(".tmp: No such file or directory (os error 2)")) << worded.error();

  // Renaming over a directory fails after the write: the fresh file is removed again.
  std::filesystem::create_directory(dir / "taken");
  failed = vantory::fs::replace_file_atomic(dir / "taken", "x");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().step, vantory::fs::AtomicWriteError::Step::Write);
  EXPECT_EQ(failed.error().error, EISDIR);
  // The one entry left is "taken" itself.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), {}), 1);
  std::filesystem::remove_all(dir);
}

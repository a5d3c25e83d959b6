#pragma once
// Reading a file a desktop user named, with that user's rights instead of root's. A short-lived
// child drops to the user (groups, gid, uid) before it looks at the path, so root opens nothing
// the user could not open, a path under a root-only directory looks exactly like a missing one,
// and nothing but a regular file of that user's own is ever opened (no device, no FIFO). The child's whole run is
// bounded: a file on a user's own slow file system, or an inspection of its text, cannot hold the helper.
#include <chrono>
#include <cstddef>
#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <sys/stat.h>
#include <sys/types.h>

namespace vantory::daemon {

// A connected peer as the socket reports it.
struct Peer {
  uid_t uid = 0;
  gid_t gid = 0;
};

struct UserIdentity {
  uid_t uid = 0;
  gid_t gid = 0;
  std::vector<gid_t> groups;  // supplementary groups
};

// The identity of a connected peer: its uid and gid as the socket reported them, with the
// supplementary groups of that uid's account (none when the uid has no account).
UserIdentity identity_of(uid_t uid, gid_t gid);

struct UserFile {
  std::string text;  // at most max_bytes + 1 bytes: one more tells the caller it is too large
  mode_t mode = 0;
  std::string findings;  // what the inspection said, in order, up to where it ended
};

// Work on the file's text that is done in the child, with the user's rights, once the whole file
// is read (not for a file larger than allowed): what may fault on the user's bytes costs the
// child, never root. It tells its findings through `say`, piece by piece, so that the pieces said
// before a fault still arrive. Only the findings reach the caller, at most kMaxFindingsBytes.
using TextInspection = std::function<void(std::string_view text, const std::function<void(std::string_view)>& say)>;
inline constexpr std::size_t kMaxFindingsBytes = 64 * 1024;

struct UserReadFailure {
  enum class Kind {
    Missing,     // absent, or not reachable for that user (the two are not told apart)
    Link,        // the path itself is a symbolic link
    NotRegular,  // not a regular file: never opened
    NotOwned,    // another user's file: never opened
    Failed,      // anything else: message is a short description
  };
  Kind kind;
  std::string message;
};

std::expected<UserFile, UserReadFailure> read_file_as(const UserIdentity& user, const std::string& path,
                                                      std::size_t max_bytes, std::chrono::milliseconds limit,
                                                      const TextInspection& inspect = {});

// The file a path leads the user to, every link followed, looked up with that user's rights
// (Missing when the user cannot reach it), and whether the user may read it.
struct UserLookup {
  dev_t dev = 0;
  ino_t ino = 0;
  bool readable = false;  // a regular file the user may read
};
std::expected<UserLookup, UserReadFailure> look_up_as(const UserIdentity& user, const std::string& path,
                                                      std::chrono::milliseconds limit);

}  // namespace vantory::daemon

#include "helper/daemon/read_as_user.hpp"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <sys/wait.h>
#include <sys/prctl.h>
#include <unistd.h>

#include "common/fd/unique_fd.hpp"
#include "common/text/os_error.hpp"

namespace vantory::daemon {
namespace {

// What the child reports before the file's bytes.
struct Header {
  int kind;   // 0 read, then the file's bytes follow; else a UserReadFailure::Kind + 1
  int error;  // errno for Failed
  mode_t mode;
  std::size_t size;  // the file's bytes that follow; the inspection's findings come after them
};

bool write_all(int fd, const void* data, std::size_t size) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    ssize_t n = ::write(fd, p, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

[[noreturn]] void report(int fd, UserReadFailure::Kind kind, int error) {
  Header header{static_cast<int>(kind) + 1, error, 0, 0};
  (void)write_all(fd, &header, sizeof header);
  ::_exit(0);
}

bool unreachable(int error) {
  return error == ENOENT || error == ENOTDIR || error == EACCES || error == EPERM || error == ENAMETOOLONG ||
         error == ELOOP;
}

// Runs in the forked child: only system calls from here on.
void become(int out, const UserIdentity& user, const gid_t* groups, std::size_t group_count) {
  if (::setgroups(group_count, groups) != 0 || ::setresgid(user.gid, user.gid, user.gid) != 0 ||
      ::setresuid(user.uid, user.uid, user.uid) != 0)
    report(out, UserReadFailure::Kind::Failed, errno);
  // Never go on with root's rights by mistake.
  if (user.uid != 0 && (::geteuid() == 0 || ::setresuid(0, 0, 0) == 0))
    report(out, UserReadFailure::Kind::Failed, EPERM);
  // The user may signal this child but never trace it and so change what it reports (the kernel
  // makes it so on the change of user; said here again, not left to the machine's settings).
  (void)::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
}

[[noreturn]] void read_main(int out, uid_t owner, const char* path, std::size_t max_bytes,
                             const TextInspection* inspect) {
  using Kind = UserReadFailure::Kind;
  struct stat before {};
  if (::lstat(path, &before) != 0) report(out, unreachable(errno) ? Kind::Missing : Kind::Failed, errno);
  if (S_ISLNK(before.st_mode)) report(out, Kind::Link, 0);
  if (!S_ISREG(before.st_mode)) report(out, Kind::NotRegular, 0);
  if (before.st_uid != owner) report(out, Kind::NotOwned, 0);

  const int fd = ::open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ELOOP) report(out, Kind::Link, 0);
    report(out, unreachable(errno) ? Kind::Missing : Kind::Failed, errno);
  }
  struct stat info {};
  if (::fstat(fd, &info) != 0) report(out, Kind::Failed, errno);
  // Swapped for something else between the look and the open.
  if (!S_ISREG(info.st_mode) || info.st_dev != before.st_dev || info.st_ino != before.st_ino)
    report(out, Kind::NotRegular, 0);
  if (info.st_uid != owner) report(out, Kind::NotOwned, 0);

  // The whole file first: the header says how long it is, and an inspection needs all of it.
  std::string text;
  char buffer[8192];
  while (text.size() <= max_bytes) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n < 0) ::_exit(2);  // the parent sees a cut stream
    if (n == 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  // One byte past the limit is enough to tell the caller it is too large.
  if (text.size() > max_bytes + 1) text.resize(max_bytes + 1);
  Header header{0, 0, info.st_mode, text.size()};
  if (!write_all(out, &header, sizeof header) || !write_all(out, text.data(), text.size())) ::_exit(1);
  if (inspect && text.size() <= max_bytes) {
    std::size_t said = 0;
    (*inspect)(text, [&](std::string_view piece) {
      if (said + piece.size() > kMaxFindingsBytes || !write_all(out, piece.data(), piece.size())) ::_exit(1);
      said += piece.size();
    });
  }
  ::_exit(0);
}

[[noreturn]] void look_up_main(int out, const char* path) {
  using Kind = UserReadFailure::Kind;
  // Every link followed, as the user's own lookup would.
  const int fd = ::open(path, O_PATH | O_CLOEXEC);
  if (fd < 0) report(out, unreachable(errno) ? Kind::Missing : Kind::Failed, errno);
  struct stat info {};
  if (::fstat(fd, &info) != 0) report(out, Kind::Failed, errno);
  UserLookup found{info.st_dev, info.st_ino, S_ISREG(info.st_mode) && ::access(path, R_OK) == 0};
  Header header{0, 0, info.st_mode, sizeof found};
  if (!write_all(out, &header, sizeof header) || !write_all(out, &found, sizeof found)) ::_exit(1);
  ::_exit(0);
}

struct Collected {
  std::string data;    // the child's report, then its bytes
  bool ended = false;  // the child closed its end: it said all it had
  int status = 0;
};

// Forks a child that becomes the user and runs work(out), and collects what it writes (at most
// `most` bytes) until it closes its end or the limit passes; the child is ended either way.
template <typename Work>
std::expected<Collected, std::string> collect_as(const UserIdentity& user, std::size_t most,
                                                 std::chrono::milliseconds limit, Work work) {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return std::unexpected(text::os_error(errno));
  UniqueFd in(ends[0]), out(ends[1]);
  // Everything the child touches is ready before the fork.
  const std::vector<gid_t> groups = user.groups.empty() ? std::vector<gid_t>{user.gid} : user.groups;

  const pid_t pid = ::fork();
  if (pid < 0) return std::unexpected(text::os_error(errno));
  if (pid == 0) {
    ::close(ends[0]);
    ::signal(SIGPIPE, SIG_DFL);
    become(out.get(), user, groups.data(), groups.size());
    work(out.get());
    ::_exit(1);
  }
  out.reset();

  Collected collected;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  bool timed_out = false;
  char buffer[8192];
  while (collected.data.size() < most) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      timed_out = true;
      break;
    }
    pollfd p{in.get(), POLLIN, 0};
    int ready = ::poll(&p, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) {
      timed_out = ready == 0;
      if (ready < 0) break;
      continue;
    }
    ssize_t n = ::read(in.get(), buffer, std::min(sizeof buffer, most - collected.data.size()));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      collected.ended = n == 0;
      break;
    }
    collected.data.append(buffer, static_cast<std::size_t>(n));
  }
  in.reset();
  // The child has said all it will: it ends now whatever it was doing.
  ::kill(pid, SIGKILL);
  while (::waitpid(pid, &collected.status, 0) < 0 && errno == EINTR) {
  }
  if (timed_out) return std::unexpected(std::string("reading it took too long"));
  return collected;
}

// The child's report: its header, or the failure it reported.
std::expected<Header, UserReadFailure> header_of(const std::string& data, const char* unreadable) {
  using Kind = UserReadFailure::Kind;
  if (data.size() < sizeof(Header)) return std::unexpected(UserReadFailure{Kind::Failed, unreadable});
  Header header{};
  std::memcpy(&header, data.data(), sizeof header);
  if (header.kind == 0) return header;
  const auto kind = static_cast<Kind>(header.kind - 1);
  if (kind == Kind::Failed) return std::unexpected(UserReadFailure{Kind::Failed, text::os_error(header.error)});
  return std::unexpected(UserReadFailure{kind, {}});
}

}  // namespace

UserIdentity identity_of(uid_t uid, gid_t gid) {
  UserIdentity user{uid, gid, {}};
  struct passwd entry {};
  struct passwd* found = nullptr;
  std::vector<char> buffer(16384);
  if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr) return user;
  int count = 64;
  std::vector<gid_t> groups(static_cast<std::size_t>(count));
  if (::getgrouplist(entry.pw_name, gid, groups.data(), &count) < 0) {
    groups.resize(static_cast<std::size_t>(count));
    if (::getgrouplist(entry.pw_name, gid, groups.data(), &count) < 0) return user;
  }
  groups.resize(static_cast<std::size_t>(count));
  user.groups = std::move(groups);
  return user;
}

std::expected<UserFile, UserReadFailure> read_file_as(const UserIdentity& user, const std::string& path,
                                                      std::size_t max_bytes, std::chrono::milliseconds limit,
                                                      const TextInspection& inspect) {
  using Kind = UserReadFailure::Kind;
  auto failed = [](std::string message) { return std::unexpected(UserReadFailure{Kind::Failed, std::move(message)}); };
  if (path.empty() || path.find('\0') != std::string::npos)
    return std::unexpected(UserReadFailure{Kind::Missing, {}});

  auto collected =
      collect_as(user, sizeof(Header) + max_bytes + 1 + kMaxFindingsBytes, limit,
                 [&](int out) { read_main(out, user.uid, path.c_str(), max_bytes, inspect ? &inspect : nullptr); });
  if (!collected) return failed(collected.error());
  const std::string& data = collected->data;

  auto reported = header_of(data, "it could not be read");
  if (!reported) return std::unexpected(reported.error());
  const Header header = *reported;
  if (header.size > max_bytes + 1 || data.size() - sizeof header < header.size) return failed("it could not be read");
  UserFile file{data.substr(sizeof header, header.size), header.mode, data.substr(sizeof header + header.size)};
  // Larger than allowed is an answer of its own. The file's bytes all came before anything the
  // inspection did: a child that faulted inspecting them still read the whole file.
  return file;
}

std::expected<UserLookup, UserReadFailure> look_up_as(const UserIdentity& user, const std::string& path,
                                                      std::chrono::milliseconds limit) {
  using Kind = UserReadFailure::Kind;
  auto failed = [](std::string message) { return std::unexpected(UserReadFailure{Kind::Failed, std::move(message)}); };
  if (path.empty() || path.find('\0') != std::string::npos)
    return std::unexpected(UserReadFailure{Kind::Missing, {}});
  auto collected = collect_as(user, sizeof(Header) + sizeof(UserLookup), limit,
                              [&](int out) { look_up_main(out, path.c_str()); });
  if (!collected) return failed(collected.error());
  const std::string& data = collected->data;
  if (auto reported = header_of(data, "it could not be looked up"); !reported) return std::unexpected(reported.error());
  if (data.size() != sizeof(Header) + sizeof(UserLookup)) return failed("it could not be looked up");
  UserLookup found{};
  std::memcpy(&found, data.data() + sizeof(Header), sizeof found);
  return found;
}

}  // namespace vantory::daemon

#include "helper/daemon/openvpn_leftover.hpp"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <optional>
#include <string_view>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "common/fd/unique_fd.hpp"
#include "common/fs/private_files.hpp"
#include "common/log/log.hpp"
#include "common/text/number.hpp"
#include "common/text/words.hpp"
#include "common/timing/timing.hpp"
#include "helper/daemon/group_stop.hpp"
#include "helper/daemon/route_removal.hpp"
#include "helper/daemon/tunnel_state.hpp"
#include "common/text/os_error.hpp"

namespace vantory::daemon {
namespace {

// Straight system calls: this C library's <sys/pidfd.h> declares them without C linkage.
int open_pidfd(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0u)); }
int signal_pidfd(int pidfd, int sig) { return static_cast<int>(::syscall(SYS_pidfd_send_signal, pidfd, sig, nullptr, 0u)); }

constexpr std::string_view kRecordPrefix = "openvpn-running-";
// Room for the identity and a few hundred routes.
constexpr std::size_t kMaxRecordBytes = 65536;
constexpr std::string_view kRoute4Key = "route4";
constexpr std::string_view kRoute6Key = "route6";

using Identity = ProcessIdentity;

// The identity and the routes a record lists.
struct Recorded {
  Identity id;
  std::vector<Route> routes;
};

std::string read_small(const std::string& path) {
  auto text = fs::read_file_nofollow(path, kMaxRecordBytes);
  return text ? *text : std::string();
}

std::string boot_id() {
  return std::string(text::trim(read_small("/proc/sys/kernel/random/boot_id"), text::Spaces::Ascii));
}

struct ProcStat {
  pid_t group = 0;
  unsigned long long start = 0;
};

// Fields 5 (process group) and 22 (start time) of /proc/PID/stat; the name (field 2) may hold
// any bytes, so the fields are counted from its closing parenthesis, the last one on the line.
std::optional<ProcStat> proc_stat(pid_t pid) {
  const std::string line = read_small(fmt::format("/proc/{}/stat", pid));
  const auto close = line.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  // From field 3 on.
  const auto fields = text::split_words(std::string_view(line).substr(close + 1), text::Spaces::Ascii);
  if (fields.size() < 20) return std::nullopt;
  auto group = text::parse_unsigned<unsigned>(fields[2]);
  auto start = text::parse_unsigned<unsigned long long>(fields[19]);
  if (!group || !start) return std::nullopt;
  return ProcStat{static_cast<pid_t>(*group), *start};
}

// Who `pid` is now, as far as /proc tells. The program is the file the kernel runs it from
// (/proc/PID/exe followed, which reaches that file also once its path names another one).
std::optional<Identity> identify(pid_t pid) {
  auto stat = proc_stat(pid);
  if (!stat) return std::nullopt;
  struct stat program {};
  if (::stat(fmt::format("/proc/{}/exe", pid).c_str(), &program) != 0) return std::nullopt;
  Identity id{pid, stat->start, boot_id(), static_cast<unsigned long long>(program.st_dev),
              static_cast<unsigned long long>(program.st_ino)};
  if (id.boot.empty()) return std::nullopt;
  return id;
}

std::string record_text(const Identity& id, const std::vector<Route>& routes) {
  std::string text = fmt::format("pid={}\nstart={}\nboot={}\ndev={}\nino={}\n", id.pid, id.start, id.boot, id.device, id.inode);
  for (const auto& route : routes)
    text += fmt::format("{}={}\n", route.family == RouteFamily::V4 ? kRoute4Key : kRoute6Key, route_words(route));
  return text;
}

std::optional<Recorded> parse_record(const std::string& record) {
  if (!record.ends_with('\n')) return std::nullopt;  // cut short
  Recorded out;
  Identity& id = out.id;
  bool seen[5] = {};
  for (auto line : text::split_lines(record)) {
    const auto eq = line.find('=');
    if (eq == std::string_view::npos) return std::nullopt;
    const auto key = line.substr(0, eq), value = line.substr(eq + 1);
    if (key == "pid" && !seen[0]) {
      auto pid = text::parse_unsigned<unsigned>(value);
      if (!pid || *pid <= 1 || *pid > 0x3fffffff) return std::nullopt;
      id.pid = static_cast<pid_t>(*pid), seen[0] = true;
    } else if (key == "start" && !seen[1]) {
      auto start = text::parse_unsigned<unsigned long long>(value);
      if (!start) return std::nullopt;
      id.start = *start, seen[1] = true;
    } else if (key == "boot" && !seen[2] && !value.empty()) {
      id.boot = value, seen[2] = true;
    } else if (key == "dev" && !seen[3]) {
      auto device = text::parse_unsigned<unsigned long long>(value);
      if (!device) return std::nullopt;
      id.device = *device, seen[3] = true;
    } else if (key == "ino" && !seen[4]) {
      auto inode = text::parse_unsigned<unsigned long long>(value);
      if (!inode) return std::nullopt;
      id.inode = *inode, seen[4] = true;
    } else if (key == kRoute4Key || key == kRoute6Key) {
      auto route = parse_route_words(key == kRoute4Key ? RouteFamily::V4 : RouteFamily::V6, value);
      if (!route) return std::nullopt;
      out.routes.push_back(std::move(*route));
    } else {
      return std::nullopt;
    }
  }
  if (!(seen[0] && seen[1] && seen[2] && seen[3] && seen[4])) return std::nullopt;
  return out;
}

// Only what root alone could have written counts.
bool trusted(const struct stat& info, bool directory) {
  if (info.st_uid != 0 || (info.st_mode & (S_IWGRP | S_IWOTH)) != 0) return false;
  return directory ? S_ISDIR(info.st_mode) : (S_ISREG(info.st_mode) && info.st_nlink == 1);
}

std::optional<std::string> read_trusted_record(const std::filesystem::path& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  struct stat info {};
  if (!fd || ::fstat(fd.get(), &info) != 0 || !trusted(info, false)) return std::nullopt;
  std::string text(kMaxRecordBytes + 1, '\0');
  std::size_t have = 0;
  while (have < text.size()) {
    const ssize_t n = ::read(fd.get(), text.data() + have, text.size() - have);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    have += static_cast<std::size_t>(n);
  }
  if (have > kMaxRecordBytes) return std::nullopt;
  text.resize(have);
  return text;
}

// An OpenVPN an earlier helper started, held by a pidfd once proven to be it: the leader is
// signalled through the pidfd, which cannot reach another process; its group by the group id,
// only while the pidfd shows the leader alive (a live leader's id cannot name another group).
class LeftoverOpenVpn {
 public:
  LeftoverOpenVpn(UniqueFd pidfd, pid_t pid) : pidfd_(std::move(pidfd)), pid_(pid) {}

  std::expected<void, int> send_signal(int sig) {
    if (ended()) return {};
    if (signal_pidfd(pidfd_.get(), sig) != 0) return std::unexpected(errno);
    (void)::kill(-pid_, sig);
    return {};
  }
  std::expected<std::optional<bool>, std::string> try_wait() {
    pollfd p{pidfd_.get(), POLLIN, 0};
    int r;
    do {
      r = ::poll(&p, 1, 0);
    } while (r < 0 && errno == EINTR);
    if (r < 0) return std::unexpected(text::os_error(errno));
    if (r == 0) return std::optional<bool>{};
    return std::optional<bool>(true);
  }
  // Not our child: its end is waited for through the pidfd, for at most the grace.
  void kill_and_wait() {
    (void)send_signal(SIGKILL);
    pollfd p{pidfd_.get(), POLLIN, 0};
    (void)::poll(&p, 1, static_cast<int>(timing::value(timing::Key::helper_sigterm_grace_ms)));
  }

 private:
  bool ended() {
    auto now = try_wait();
    return !now || *now;
  }
  UniqueFd pidfd_;
  pid_t pid_;
};

void stop_one(const std::filesystem::path& path) {
  auto text = read_trusted_record(path);
  auto parsed = text ? parse_record(*text) : std::nullopt;
  if (!parsed) {
    log::warn(kDaemonTarget, "Ignoring an OpenVPN record that is not the helper's own: {}", path.string());
    return;
  }
  const Identity* recorded = &parsed->id;
  // Whether it still runs or not, what it added and still stands goes after it.
  auto finish = [&] {
    remove_routes(parsed->routes);
    std::error_code ec;
    std::filesystem::remove(path, ec);
  };
  // The pidfd first, then the proof: a process that took the id later has another start time,
  // so a match proves the pidfd holds the recorded OpenVPN.
  UniqueFd pidfd(open_pidfd(recorded->pid));
  auto now = pidfd ? identify(recorded->pid) : std::nullopt;
  auto stat = now ? proc_stat(recorded->pid) : std::nullopt;
  if (!now || *now != *recorded || !stat || stat->group != recorded->pid) {
    log::info(kDaemonTarget, "Removed the record of an OpenVPN (pid: {}) that no longer runs", recorded->pid);
    finish();
    return;
  }
  LeftoverOpenVpn leftover(std::move(pidfd), recorded->pid);
  const auto stopped = stop_process_group(leftover, timing::ms(timing::Key::helper_sigterm_grace_ms),
                                          timing::ms(timing::Key::helper_exit_notify_allowance_ms));
  log::warn(kDaemonTarget, "Stopped an OpenVPN left running by an earlier helper (pid: {}, {})", recorded->pid,
            stopped.how == GroupStop::Ended ? "ended after SIGTERM" : "killed");
  finish();
}

}  // namespace

std::filesystem::path openvpn_record_path(const std::filesystem::path& dir, pid_t pid) {
  return dir / fmt::format("{}{}", kRecordPrefix, pid);
}

std::expected<OpenVpnRecord, std::string> OpenVpnRecord::create(const std::filesystem::path& dir, pid_t pid) {
  auto id = identify(pid);
  if (!id) return std::unexpected(fmt::format("Cannot identify OpenVPN (pid: {}) in /proc", pid));
  if (auto made = fs::ensure_private_dir(dir); !made) return std::unexpected(made.error());
  OpenVpnRecord record(openvpn_record_path(dir, pid), *id);
  if (auto written = record.update({}); !written) return std::unexpected(written.error());
  return record;
}

std::expected<void, std::string> OpenVpnRecord::update(const std::vector<Route>& routes) {
  return fs::write_file_atomic(path_, record_text(id_, routes), 0600);
}

void OpenVpnRecord::remove() {
  std::error_code ec;
  std::filesystem::remove(path_, ec);
}

void stop_leftover_openvpns(const std::filesystem::path& dir) {
  struct stat info {};
  if (::lstat(dir.c_str(), &info) != 0) return;  // no helper ran since boot
  if (!trusted(info, true)) {
    log::warn(kDaemonTarget, "Not reading OpenVPN records from {}: it is not a directory only root may change",
              dir.string());
    return;
  }
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
    if (entry.path().filename().string().starts_with(kRecordPrefix)) stop_one(entry.path());
  }
}

}  // namespace vantory::daemon

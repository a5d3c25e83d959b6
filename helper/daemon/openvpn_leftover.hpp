#pragma once
// The record of the OpenVPN this helper runs, so that a helper started after this one was killed
// (SIGKILL, outside a service manager) finds that OpenVPN and stops it: the parent-death signal
// is one SIGTERM, which an OpenVPN with a long exit notification answers by keeping the tunnel up,
// and one that ignores SIGTERM keeps running.
//
// The record lives in the helper's root-only directory under /var/run and names the process
// exactly by what cannot change under it: its id, its start time (clock ticks since boot, field 22
// of /proc/PID/stat), the machine's boot id and the device and inode of the program file the
// kernel runs it from (an upgrade that replaces /usr/sbin/openvpn leaves the running process on
// its old inode, which no other file can take while it runs). Nothing is signalled unless all of
// them match a live process that still leads its own process group. The record also lists the
// routes the run added that still stand, so whoever finds it removes them once OpenVPN is gone.
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include <sys/types.h>

#include "helper/daemon/openvpn_routes.hpp"

namespace vantory::daemon {

// The record of one OpenVPN: "openvpn-running-PID" in `dir`.
std::filesystem::path openvpn_record_path(const std::filesystem::path& dir, pid_t pid);

// What names one process for good.
struct ProcessIdentity {
  pid_t pid = 0;
  unsigned long long start = 0;  // clock ticks after boot
  std::string boot;
  unsigned long long device = 0;  // of the program file it runs
  unsigned long long inode = 0;
  bool operator==(const ProcessIdentity&) const = default;
};

// The record of the running child `pid`, written whole or not at all each time.
class OpenVpnRecord {
 public:
  // Identifies `pid` in /proc and writes its record. The error is a sentence.
  static std::expected<OpenVpnRecord, std::string> create(const std::filesystem::path& dir, pid_t pid);
  // Rewrites it with the routes the run holds now.
  std::expected<void, std::string> update(const std::vector<Route>& routes);
  // Removes it (nothing when there is none).
  void remove();

 private:
  OpenVpnRecord(std::filesystem::path path, ProcessIdentity id) : path_(std::move(path)), id_(std::move(id)) {}
  std::filesystem::path path_;
  ProcessIdentity id_;
};

// At start-up, before serving: every record in `dir` is read (refusing links, files or a
// directory not root's or writable by group or others); the OpenVPN it names, when it still
// runs, is stopped as the helper stops its own; then the routes it lists that still stand are
// removed, and the record. A record naming no such process only has its routes and itself
// removed. Logs what it did.
void stop_leftover_openvpns(const std::filesystem::path& dir);

}  // namespace vantory::daemon

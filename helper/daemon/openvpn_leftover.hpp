#pragma once
// The record of the OpenVPN this helper runs, so that a helper started after this one was killed
// (SIGKILL, outside a service manager) finds that OpenVPN and stops it: the parent-death signal
// is one SIGTERM, which an OpenVPN with a long exit notification answers by keeping the tunnel up,
// and one that ignores SIGTERM keeps running.
//
// The record lives in the helper's root-only directory under /var/run and names the process
// exactly: its id, its start time (clock ticks since boot, field 22 of /proc/PID/stat), the
// machine's boot id and the program the kernel says it runs. Nothing is signalled unless all of
// them match a live process that still leads its own process group.
#include <expected>
#include <filesystem>
#include <string>

#include <sys/types.h>

namespace vantory::daemon {

// The record of one OpenVPN: "openvpn-running-PID" in `dir`.
std::filesystem::path openvpn_record_path(const std::filesystem::path& dir, pid_t pid);

// Writes the record of the running child `pid` (written whole or not at all). The error is a sentence.
std::expected<void, std::string> record_openvpn(const std::filesystem::path& dir, pid_t pid);

// Removes the record of `pid` (nothing when there is none).
void forget_openvpn(const std::filesystem::path& dir, pid_t pid);

// At start-up, before serving: every record in `dir` is read (refusing links, files or a
// directory not root's or writable by group or others); the OpenVPN it names, when it still
// runs, is stopped as the helper stops its own, then the record is removed. A record naming no
// such process is only removed. Logs what it did.
void stop_leftover_openvpns(const std::filesystem::path& dir);

}  // namespace vantory::daemon

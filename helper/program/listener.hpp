#pragma once
// The daemon's Unix socket: one daemon per machine (an instance lock plus a look at whether a
// daemon answers on the socket), a listener bound with mode 0666, and the peer credentials of
// each accepted connection.
#include <expected>
#include <string>
#include <string_view>

#include <sys/types.h>

#include "common/fd/unique_fd.hpp"

namespace vantory::helper {

inline constexpr const char* kInstanceLockPath = "/var/run/vantory-vpn-helper.lock";

struct InstanceLockError {
  bool held = false;  // another process holds it
  std::string text;
};
// Takes the instance lock (held until the process ends).
std::expected<UniqueFd, InstanceLockError> acquire_instance_lock(const std::string& path);

// True when something accepts connections on the socket at path.
bool socket_answers(const std::string& path);

// Binds and listens on path (which must not exist any more) and sets its mode to 0666.
// Error: the system's error text.
std::expected<UniqueFd, std::string> bind_listener(const std::string& path);

struct PeerCredentials {
  pid_t pid = 0;
  uid_t uid = 0;
  gid_t gid = 0;
};
std::expected<PeerCredentials, std::string> peer_credentials(int fd);

// Writes all of data (never raising SIGPIPE). Error: the system's error text.
std::expected<void, std::string> write_all(int fd, std::string_view data);

}  // namespace vantory::helper

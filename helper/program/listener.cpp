/*
 * Sets up the daemon's Unix stream socket and detects whether another daemon already runs. At
 * start-up run_daemon takes a file lock, probes the socket path with a connect, removes the old
 * socket file and only then binds. New descriptors are held in UniqueFd, so an early error return
 * closes what was opened. The credential and write helpers take a raw descriptor and leave its
 * ownership with the caller.
 */
#include "helper/program/listener.hpp"

#include <cerrno>
#include <cstring>
#include <string_view>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <fmt/format.h>

#include "common/text/os_error.hpp"

namespace vantory::helper {
namespace {

std::expected<sockaddr_un, std::string> unix_address(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The terminating zero needs a place too: with Linux's 108-byte sun_path, 107 characters fit and
  // 108 are refused.
  if (path.size() >= sizeof address.sun_path) return std::unexpected(std::string("socket path too long"));
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  return address;
}

}  // namespace

std::expected<UniqueFd, InstanceLockError> acquire_instance_lock(const std::string& path) {
  UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd)
    return std::unexpected(
        InstanceLockError{false, fmt::format("Cannot open the instance lock {}: {}", path, text::os_error(errno))});
  // LOCK_NB fails at once instead of waiting. The lock lasts as long as the open descriptor, so
  // the caller must keep the returned one.
  if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK)
      return std::unexpected(InstanceLockError{true, fmt::format("Another vantory-helper daemon holds {}", path)});
    return std::unexpected(InstanceLockError{false, fmt::format("Cannot lock {}: {}", path, text::os_error(errno))});
  }
  return fd;
}

bool socket_answers(const std::string& path) {
  auto address = unix_address(path);
  if (!address) return false;
  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) return false;
  // A socket file left behind with no listener refuses the connect, so it counts as not answering.
  return ::connect(fd.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof *address) == 0;
}

std::expected<UniqueFd, std::string> bind_listener(const std::string& path) {
  auto address = unix_address(path);
  if (!address) return std::unexpected(address.error());
  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) return std::unexpected(text::os_error(errno));
  if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof *address) != 0)
    return std::unexpected(text::os_error(errno));
  if (::listen(fd.get(), 128) != 0) return std::unexpected(text::os_error(errno));
  // Anyone may connect; who is served is decided per connection from its credentials.
  (void)::chmod(path.c_str(), 0666);
  return fd;
}

std::expected<PeerCredentials, std::string> peer_credentials(int fd) {
  ucred cred{};
  socklen_t length = sizeof cred;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &length) != 0)
    return std::unexpected(text::os_error(errno));
  return PeerCredentials{cred.pid, cred.uid, cred.gid};
}

std::expected<void, std::string> write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(text::os_error(errno));
    }
    // send may take only part: after 4 of 10 bytes, the loop goes on with the other 6.
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

}  // namespace vantory::helper

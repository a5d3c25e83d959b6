#pragma once
// Puts the test process (and every program it starts) into a network namespace of its own with
// only loopback up, so the application's real checks, run through the commands, probe nothing
// beyond this machine: their public targets are simply unreachable there.
#include <cstdio>
#include <cstring>

#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace vantory::testing {

// False (with a message) when the namespace could not be made; callers then stop.
inline bool enter_offline_network() {
  if (::unshare(CLONE_NEWNET) != 0) {
    std::perror("unshare(CLONE_NEWNET): these tests run as root");
    return false;
  }
  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  ifreq request{};
  std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
  bool up = ::ioctl(fd, SIOCGIFFLAGS, &request) == 0;
  request.ifr_flags |= IFF_UP;
  up = up && ::ioctl(fd, SIOCSIFFLAGS, &request) == 0;
  ::close(fd);
  if (!up) std::perror("bringing loopback up");
  // Only loopback may be there.
  std::size_t count = 0;
  if (auto* names = ::if_nameindex()) {
    for (auto* n = names; n->if_index != 0; ++n) ++count;
    ::if_freenameindex(names);
  }
  if (count != 1) std::fputs("the new network namespace holds more than loopback\n", stderr);
  return up && count == 1;
}

// True when the program was only asked to list its tests.
inline bool listing_tests(int argc, char** argv) {
  for (int i = 1; i < argc; ++i)
    if (std::strncmp(argv[i], "--gtest_list_tests", 18) == 0) return true;
  return false;
}

}  // namespace vantory::testing

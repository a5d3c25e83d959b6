// Time from connect_vpn to the status "connected" against the lab's OpenVPN server, beside bare
// OpenVPN's own connect time measured in the same run. The watcher waits a fixed 2 s + 1 s
// before its first look; what matters is the time beyond those waits, printed as a ratio to
// bare OpenVPN. Run it with bench/vpn/run-connect-bench (root: it starts OpenVPN itself too).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "app/commands/vpn.hpp"
#include "common/timing/timing.hpp"

using namespace vantory;
using Clock = std::chrono::steady_clock;

namespace {

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Sorts a copy and takes the middle: three runs give index 3 / 2 = 1, the second smallest. An
// empty list has no middle and must not be passed.
double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// OpenVPN started directly with the profile: milliseconds until it reports the tunnel up.
double bare_openvpn_ms(const std::string& openvpn, const std::string& profile) {
  // Standard output and standard error of the child both go into this pipe. Close-on-exec drops
  // the original ends there, so the pipe reports its end once OpenVPN is gone.
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) std::exit(2);
  // The time includes fork and exec, as a user starting OpenVPN by hand would see it.
  auto start = Clock::now();
  pid_t child = ::fork();
  if (child == 0) {
    ::dup2(out[1], 1);
    ::dup2(out[1], 2);
    ::execl(openvpn.c_str(), openvpn.c_str(), "--config", profile.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(out[1]);
  std::string seen;
  double up = -1;
  while (ms_since(start) < 30000) {
    pollfd p{out[0], POLLIN, 0};
    // A quiet 100 ms, or an interrupted poll, goes back to the time limit instead of blocking in
    // read.
    if (::poll(&p, 1, 100) <= 0) continue;
    char buffer[4096];
    ssize_t n = ::read(out[0], buffer, sizeof buffer);
    // End of output before the completion line leaves up at -1, which is reported after the child
    // has been stopped and reaped.
    if (n <= 0) break;
    seen.append(buffer, static_cast<std::size_t>(n));
    // Searches all the output gathered so far, so a line cut by the buffer's edge is still found.
    if (seen.find("Initialization Sequence Completed") != std::string::npos) {
      up = ms_since(start);
      break;
    }
  }
  ::kill(child, SIGTERM);
  ::close(out[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  if (up < 0) {
    std::fprintf(stderr, "bare OpenVPN did not come up:\n%s\n", seen.c_str());
    std::exit(1);
  }
  return up;
}

}  // namespace

int main() {
  const char* profile = std::getenv("VANTORY_LAB_PROFILE");
  if (profile == nullptr) {
    std::fprintf(stderr, "run through bench/vpn/run-connect-bench\n");
    return 2;
  }
  const int runs = 3;
  // The manager is built on the runtime, so the runtime is declared first and is destroyed last.
  app::Runtime runtime;
  app::vpn::VpnManager manager(runtime);
  auto openvpn = manager.detect_openvpn();
  if (!openvpn) {
    std::fprintf(stderr, "%s\n", openvpn.error().display().c_str());
    return 1;
  }
  // The sum of the watcher's two configured waits, read from the timing table so that the
  // subtraction below follows a change there.
  const double fixed = static_cast<double>(timing::value(timing::Key::watcher_initial_wait_ms) +
                                           timing::value(timing::Key::watcher_attempt_pause_ms));

  // The helper pauses this long in ForceReconnect after stopping any earlier OpenVPN.
  const double helper_pause = static_cast<double>(timing::value(timing::Key::helper_reconnect_pause_ms));

  std::vector<double> bare, through, returned;
  for (int i = 0; i < runs; ++i) {
    bare.push_back(bare_openvpn_ms(*openvpn, profile));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));

    // One clock serves both figures: the moment connect_vpn returns and the later moment the
    // status turns Connected.
    auto start = Clock::now();
    auto connected = app::commands::vpn::connect_vpn(manager, {"lab", profile, std::nullopt, std::nullopt});
    if (!connected) {
      std::fprintf(stderr, "connect_vpn failed: %s\n", connected.error().c_str());
      return 1;
    }
    // A successful return does not yet mean a tunnel; the loop below waits for that.
    returned.push_back(ms_since(start));
    while (manager.get_status().state != app::vpn::ConnectionState::Connected) {
      // Counts from the same start, so the 120 s include the time spent inside connect_vpn.
      if (ms_since(start) > 120000) {
        std::fprintf(stderr, "no connection: %s\n", manager.get_status().last_error.value_or("").c_str());
        return 1;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // Recorded before disconnect, which therefore stays out of the figure; the pause after it
    // separates this run from the next bare one.
    through.push_back(ms_since(start));
    (void)manager.disconnect();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
  }
  const double bare_ms = median(bare);
  const double through_ms = median(through);
  // With medians of 4000 ms through the manager and 400 ms bare, waits of 3000 ms and a helper
  // pause of 500 ms, beyond is 1000 and beyond_all 500, giving ratios of 2.50 and 1.25.
  const double beyond = through_ms - fixed;
  const double beyond_all = beyond - helper_pause;
  std::printf("bare OpenVPN connect:                      %8.1f ms (median of %d)\n", bare_ms, runs);
  std::printf("connect_vpn -> connected:                  %8.1f ms (median of %d)\n", through_ms, runs);
  // This median is taken on its own, so it may come from another run than the connect median above
  // it.
  std::printf("  of which connect_vpn until it returned:  %8.1f ms\n", median(returned));
  std::printf("  fixed waits of the watcher (2 s + 1 s):  %8.1f ms\n", fixed);
  std::printf("  beyond the watcher's fixed waits:        %8.1f ms\n", beyond);
  std::printf("  helper's fixed pause in ForceReconnect:  %8.1f ms\n", helper_pause);
  std::printf("  beyond every fixed wait:                 %8.1f ms\n", beyond_all);
  std::printf("ratio beyond the watcher's waits / bare:   %8.2f\n", beyond / bare_ms);
  std::printf("ratio beyond every fixed wait / bare:      %8.2f\n", beyond_all / bare_ms);
  runtime.shutdown();
  return 0;
}

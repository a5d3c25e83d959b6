// Time from ForceReconnect to Status = Connected through the helper, against the lab's
// OpenVPN server, beside bare OpenVPN started directly with the same profile and arguments in
// the same run. ForceReconnect pauses a fixed 500 ms by design before it starts OpenVPN, so
// the ratio is printed with and without that pause. Run it with bench/openvpn/run-reconnect-bench.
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

#include "common/timing/timing.hpp"
#include "helper/protocol/helper_client.hpp"

using namespace vantory;
using Clock = std::chrono::steady_clock;

namespace {

const char* kOpenVpn = "/usr/sbin/openvpn";

double ms_since(Clock::time_point start) { return std::chrono::duration<double, std::milli>(Clock::now() - start).count(); }

// Takes its own copy, so sorting leaves the caller's order alone. Five runs give index 5 / 2 = 2,
// the third smallest, so one slow outlier does not move the result. The list must hold at least
// one value.
double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// OpenVPN started directly with the helper's arguments: milliseconds until the tunnel is up.
double bare_openvpn_ms(const std::string& profile) {
  // Both pipe ends close on exec, while the copies dup2 puts on descriptors 1 and 2 stay open, so
  // OpenVPN keeps no spare end of the pipe.
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) std::exit(2);
  // Read before fork, so creating the process and loading the program count towards the time.
  auto start = Clock::now();
  pid_t child = ::fork();
  if (child == 0) {
    ::dup2(out[1], 1);
    ::dup2(out[1], 2);
    ::execl(kOpenVpn, kOpenVpn, "--config", profile.c_str(), "--verb", "4", "--machine-readable-output",
            static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(out[1]);
  std::string seen;
  // Negative means the completion line has not been seen.
  double up = -1;
  while (ms_since(start) < 30000) {
    pollfd p{out[0], POLLIN, 0};
    // The 100 ms limit brings the loop back to its 30 s check even while OpenVPN prints nothing.
    if (::poll(&p, 1, 100) <= 0) continue;
    char buffer[8192];
    ssize_t n = ::read(out[0], buffer, sizeof buffer);
    // The parent has closed its write end, so a read of 0 means the child has ended, also when
    // execl failed.
    if (n <= 0) break;
    // Keeps everything read so far, since the line searched for can be split over two reads; the
    // failure message prints it too.
    seen.append(buffer, static_cast<std::size_t>(n));
    if (seen.find("Initialization Sequence Completed") != std::string::npos) {
      up = ms_since(start);
      break;
    }
  }
  ::kill(child, SIGTERM);
  ::close(out[0]);
  ::waitpid(child, nullptr, 0);
  if (up < 0) {
    std::fprintf(stderr, "bare OpenVPN did not come up:\n%s\n", seen.c_str());
    std::exit(1);
  }
  return up;
}

// A failed exchange ends the benchmark, but a reply of another kind becomes Error, which helper_ms
// treats as not connected yet and asks again.
protocol::ConnectionState status(const protocol::HelperClient& client) {
  auto reply = client.send_command(protocol::cmd::Status{});
  if (!reply) {
    std::fprintf(stderr, "%s\n", reply.error().c_str());
    std::exit(1);
  }
  if (auto s = std::get_if<protocol::resp::ConnectionState>(&*reply)) return s->state;
  return protocol::ConnectionState::Error;
}

double helper_ms(const protocol::HelperClient& client, const std::string& profile) {
  // Covers the command's round trip, the helper's pause and the wait for Connected.
  auto start = Clock::now();
  auto reply = client.send_command(protocol::cmd::ForceReconnect{kOpenVpn, profile});
  if (!reply || !std::holds_alternative<protocol::resp::Success>(*reply)) {
    std::fprintf(stderr, "ForceReconnect failed: %s\n",
                 reply ? protocol::write_response(*reply).c_str() : reply.error().c_str());
    std::exit(1);
  }
  while (status(client) != protocol::ConnectionState::Connected) {
    if (ms_since(start) > 60000) {
      std::fprintf(stderr, "the helper did not connect\n");
      std::exit(1);
    }
    // The result can be late by about this sleep plus one Status round trip.
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  // Taken before Disconnect, so tearing the tunnel down is not measured.
  double took = ms_since(start);
  (void)client.send_command(protocol::cmd::Disconnect{});
  return took;
}

}  // namespace

int main() {
  const char* profile = std::getenv("VANTORY_LAB_PROFILE");
  if (profile == nullptr) {
    std::fprintf(stderr, "run through bench/openvpn/run-reconnect-bench\n");
    return 2;
  }
  const int runs = 5;
  protocol::HelperClient client;
  const double pause = static_cast<double>(timing::value(timing::Key::helper_reconnect_pause_ms));
  std::vector<double> bare, through;
  // Bare and helper runs alternate, so a slow spell on the machine or server tends to touch both
  // lists. The 300 ms gaps separate one tunnel's end from the next start.
  for (int i = 0; i < runs; ++i) {
    bare.push_back(bare_openvpn_ms(profile));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    through.push_back(helper_ms(client, profile));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  }
  const double bare_ms = median(bare);
  const double through_ms = median(through);
  std::printf("bare OpenVPN, start -> initialised:        %8.1f ms (median of %d)\n", bare_ms, runs);
  std::printf("ForceReconnect -> Status Connected:        %8.1f ms (median of %d)\n", through_ms, runs);
  std::printf("  of which the fixed reconnect pause:      %8.1f ms\n", pause);
  std::printf("ratio with the pause    (helper / bare):   %8.2f\n", through_ms / bare_ms);
  // With a 900 ms helper median, a 500 ms pause and a 400 ms bare median, the ratios are 2.25 with
  // the pause and 1.00 without it.
  std::printf("ratio without the pause (helper / bare):   %8.2f\n", (through_ms - pause) / bare_ms);
  return 0;
}

// Round trip of Ping and of GetLogs with 1000 entries through the helper's socket server
// (one connection per request, as the application's client does), beside a bare Unix-socket
// server that answers the same bytes without any work, measured in the same run.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <spdlog/sinks/null_sink.h>

#include "common/log/log.hpp"
#include "helper/daemon/helper_daemon.hpp"
#include "helper/program/listener.hpp"
#include "helper/program/request_reader.hpp"
#include "helper/program/socket_server.hpp"

namespace {

using namespace vantory;
using clock_type = std::chrono::steady_clock;

constexpr int kWarmup = 200;
constexpr int kRounds = 3000;

// One request on a fresh connection; the reply read up to its line feed.
std::string round_trip(const std::string& path, const std::string& line) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    std::perror("connect");
    std::exit(1);
  }
  (void)helper::write_all(fd, line);
  std::string reply;
  char buffer[16384];
  while (reply.empty() || reply.back() != '\n') {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n <= 0) break;
    reply.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return reply;
}

// Answers each request line with a fixed reply and nothing else.
void bare_server(int listener, std::string reply) {
  for (;;) {
    int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    helper::RequestReader reader(fd, std::chrono::seconds(10));
    while (auto line = reader.next_line()) {
      if (!*line) break;
      (void)helper::write_all(fd, reply);
    }
    ::close(fd);
  }
}

struct Stats {
  double p50_us;
  double p99_us;
};

// One timed round trip; exits when the reply is not the expected size.
double timed_round_trip(const std::string& path, const std::string& line, const std::string& expected) {
  auto start = clock_type::now();
  auto reply = round_trip(path, line);
  double us = std::chrono::duration<double, std::micro>(clock_type::now() - start).count();
  if (reply.size() != expected.size()) {
    std::fprintf(stderr, "unexpected reply of %zu bytes (wanted %zu)\n", reply.size(), expected.size());
    std::exit(1);
  }
  return us;
}

Stats stats_of(std::vector<double>& samples) {
  std::sort(samples.begin(), samples.end());
  return {samples[samples.size() / 2], samples[samples.size() * 99 / 100]};
}

// Ours and the bare server round by round, so a machine busy with other work slows both alike.
std::pair<Stats, Stats> measure(const std::string& ours, const std::string& bare, const std::string& line,
                                const std::string& expected) {
  for (int i = 0; i < kWarmup; ++i) {
    round_trip(ours, line);
    round_trip(bare, line);
  }
  std::vector<double> ours_us, bare_us;
  ours_us.reserve(kRounds);
  bare_us.reserve(kRounds);
  for (int i = 0; i < kRounds; ++i) {
    ours_us.push_back(timed_round_trip(ours, line, expected));
    bare_us.push_back(timed_round_trip(bare, line, expected));
  }
  return {stats_of(ours_us), stats_of(bare_us)};
}

// How long one GetLogs of the whole ring holds the ring's lock, which OpenVPN's output readers
// append under: the reply written from the ring, beside the copy of the entries that the
// answer as a value takes (in process, the daemon lock held as the server holds it; medians).
struct Hold {
  double written_us;
  double copied_us;
};

Hold measure_ring_hold(daemon::Locked<daemon::HelperDaemon>& locked) {
  auto d = locked.lock();
  std::vector<double> written, copied;
  std::string line;
  for (int i = 0; i < kWarmup + kRounds; ++i) {
    line.clear();
    auto start = clock_type::now();
    (void)(*d)->write_logs_reply(protocol::cmd::GetLogs{1000}, line);
    auto middle = clock_type::now();
    auto value = (*d)->get_logs(1000);
    auto end = clock_type::now();
    if (i < kWarmup) continue;
    written.push_back(std::chrono::duration<double, std::micro>(middle - start).count());
    copied.push_back(std::chrono::duration<double, std::micro>(end - middle).count());
  }
  return {stats_of(written).p50_us, stats_of(copied).p50_us};
}

std::string listen_on(const std::string& path, UniqueFd& fd) {
  ::unlink(path.c_str());
  auto bound = helper::bind_listener(path);
  if (!bound) {
    std::fprintf(stderr, "bind %s: %s\n", path.c_str(), bound.error().c_str());
    std::exit(1);
  }
  fd = std::move(*bound);
  return path;
}

}  // namespace

int main() {
  // The daemon's debug lines are formatted as in production but written nowhere.
  log::install_logger(std::make_shared<spdlog::logger>("bench", std::make_shared<spdlog::sinks::null_sink_mt>()),
                      spdlog::level::debug);

  char dir_pattern[] = "/tmp/vantory-helper-bench-XXXXXX";
  if (::mkdtemp(dir_pattern) == nullptr) return 1;
  const std::string dir = dir_pattern;

  auto helper_daemon = std::make_shared<daemon::Locked<daemon::HelperDaemon>>();
  {
    auto d = helper_daemon->lock();
    auto ring = (*d)->tunnel->log_buffer.lock();
    for (std::uint64_t id = 1; id <= 1000; ++id)
      daemon::append_to_ring(**ring, protocol::LogEntry{id, "2026-01-02 03:04:05", "INFO",
                                                       "Thu Jan  2 03:04:05 2026 us=123456 a typical OpenVPN line " +
                                                           std::to_string(id)});
  }
  UniqueFd helper_fd, ping_fd, logs_fd;
  const auto helper_path = listen_on(dir + "/helper.sock", helper_fd);
  // The bench user is served as the "recorded" one, so it needs no root.
  helper::PeerPolicy policy(dir + "/no-such-file", ::getuid() == 0 ? std::nullopt : std::optional<uid_t>(::getuid()));
  std::thread([&] { helper::run_connection_loop(helper_fd.get(), helper_daemon, policy); }).detach();

  const std::string ping = "\"Ping\"\n";
  const std::string get_logs = "{\"GetLogs\":{\"limit\":1000}}\n";
  const std::string pong = round_trip(helper_path, ping);
  const std::string logs_reply = round_trip(helper_path, get_logs);

  const auto ping_path = listen_on(dir + "/bare-ping.sock", ping_fd);
  const auto logs_path = listen_on(dir + "/bare-logs.sock", logs_fd);
  std::thread(bare_server, ping_fd.get(), pong).detach();
  std::thread(bare_server, logs_fd.get(), logs_reply).detach();

  auto [helper_ping, bare_ping] = measure(helper_path, ping_path, ping, pong);
  auto [helper_logs, bare_logs] = measure(helper_path, logs_path, get_logs, logs_reply);

  std::printf("Ping        helper p50 %8.1f us  p99 %8.1f us | bare p50 %8.1f us  p99 %8.1f us\n", helper_ping.p50_us,
              helper_ping.p99_us, bare_ping.p50_us, bare_ping.p99_us);
  std::printf("GetLogs1000 helper p50 %8.1f us  p99 %8.1f us | bare p50 %8.1f us  p99 %8.1f us  (%zu bytes)\n",
              helper_logs.p50_us, helper_logs.p99_us, bare_logs.p50_us, bare_logs.p99_us, logs_reply.size());
  const Hold hold = measure_ring_hold(*helper_daemon);
  std::printf("ring lock held by one GetLogs1000: p50 %.1f us writing the reply from the ring (a copy of the entries: p50 %.1f us)\n",
              hold.written_us, hold.copied_us);
  std::printf("ratio helper/bare: Ping p50 %.2f p99 %.2f, GetLogs1000 p50 %.2f p99 %.2f\n",
              helper_ping.p50_us / bare_ping.p50_us, helper_ping.p99_us / bare_ping.p99_us,
              helper_logs.p50_us / bare_logs.p50_us, helper_logs.p99_us / bare_logs.p99_us);

  ::unlink(helper_path.c_str());
  ::unlink(ping_path.c_str());
  ::unlink(logs_path.c_str());
  ::rmdir(dir.c_str());
  std::fflush(stdout);
  std::_Exit(0);  // the server threads never end
}

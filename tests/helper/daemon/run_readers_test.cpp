// The OpenVPN output readers against the daemon in process: a reader still working through
// output when Disconnect comes writes nothing of the tunnel back, and a ring full of the longest
// lines a reader can make still reaches the client whole.
#include <cerrno>
#include <filesystem>
#include <future>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include "helper/protocol/helper_client.hpp"
#include "helper/daemon/helper_daemon.hpp"
#include "helper/daemon/openvpn_readers.hpp"
#include "helper/program/listener.hpp"
#include "helper/program/socket_server.hpp"

namespace vantory::daemon {
namespace {

using namespace std::chrono_literals;
using namespace vantory::protocol;

// The handles one run's readers get from connect, for a run of the daemon's own. The ring
// then holds only the lines the test hands the readers.
std::shared_ptr<RunContext> start_run(HelperDaemon& d, std::shared_ptr<ChildFate> fate) {
  auto run = std::make_shared<RunContext>();
  run->run = d.tunnel->begin_run("test run");
  (*d.tunnel->log_buffer.lock())->clear();
  run->tunnel = d.tunnel;
  run->fate = std::move(fate);
  run->process = d.process;
  return run;
}

// Lines that would make the tunnel look up, with its device and its address.
void tunnel_lines(RunContext& run) {
  handle_output_line(run, OutputStream::Stderr, "1765890000.000001 0 TUN/TAP device tun0 opened");
  handle_output_line(run, OutputStream::Stderr,
                     "1765890000.000002 0 PUSH: Received control message: "
                     "'PUSH_REPLY,ifconfig 10.8.0.2 255.255.255.0'");
  handle_output_line(run, OutputStream::Stderr, "1765890000.000003 0 Initialization Sequence Completed");
}

void expect_view_cleared(HelperDaemon& d) {
  EXPECT_EQ(**d.tunnel->connection_state.lock(), ConnectionState::Disconnected);
  EXPECT_EQ(**d.tunnel->detected_vpn_device.lock(), std::nullopt);
  EXPECT_EQ(**d.tunnel->detected_vpn_ip.lock(), std::nullopt);
}

// The reader's lines arrive inside Disconnect, after it cleared the view and before it stops the
// child: the run must already count as stopping then.
TEST(RunReadersTest, DisconnectMarksTheRunStoppingBeforeItClearsTheView) {
  HelperDaemon d;
  auto child = ChildProcess::spawn("/bin/sh", {"-c", "exec sleep 600"});
  ASSERT_TRUE(child) << child.error();
  auto run = start_run(d, child->fate());
  **d.process->lock() = std::move(*child);
  **d.tunnel->connection_state.lock() = ConnectionState::Connecting;
  d.after_view_cleared = [&] { tunnel_lines(*run); };
  EXPECT_EQ(d.disconnect(), HelperResponse(resp::Success{}));
  expect_view_cleared(d);
  // The lines themselves are kept: only the tunnel's state is not theirs to move any more.
  EXPECT_EQ((*d.tunnel->log_buffer.lock())->size(), 3u);
}

// Status has already collected the ended child when Disconnect comes; the reader is still
// draining what OpenVPN wrote before it ended.
TEST(RunReadersTest, ReaderOfAStoppedRunWithoutItsChildWritesNothingBack) {
  HelperDaemon d;
  auto run = start_run(d, std::make_shared<ChildFate>());
  **d.tunnel->connection_state.lock() = ConnectionState::Connecting;
  EXPECT_EQ(d.disconnect(), HelperResponse(resp::Success{}));
  tunnel_lines(*run);
  expect_view_cleared(d);

  // A later run owns the view again.
  auto next = start_run(d, std::make_shared<ChildFate>());
  tunnel_lines(*next);
  EXPECT_EQ(**d.tunnel->connection_state.lock(), ConnectionState::Connected);
  EXPECT_EQ(**d.tunnel->detected_vpn_device.lock(), std::optional<std::string>("tun0"));
  EXPECT_EQ(**d.tunnel->detected_vpn_ip.lock(), std::optional<std::string>("10.8.0.2"));
}

TEST(RunReadersTest, LongMessagesAreCutOnACharacterBoundaryWithAMarker) {
  const std::string marker(kLogMessageCutMarker);
  EXPECT_EQ(bounded_log_message("short"), "short");
  const std::string exact(kMaxLogMessageBytes, 'x');
  EXPECT_EQ(bounded_log_message(exact), exact);

  auto cut = bounded_log_message(std::string(kMaxLogMessageBytes + 1, 'x'));
  EXPECT_EQ(cut.size(), kMaxLogMessageBytes);
  EXPECT_EQ(cut, std::string(kMaxLogMessageBytes - marker.size(), 'x') + marker);

  // Three-byte characters: the cut never lands inside one.
  std::string wide;
  while (wide.size() <= kMaxLogMessageBytes) wide += "\xe2\x82\xac";  // the euro sign
  auto wide_cut = bounded_log_message(wide);
  EXPECT_LE(wide_cut.size(), kMaxLogMessageBytes);
  ASSERT_TRUE(wide_cut.ends_with(marker));
  EXPECT_EQ((wide_cut.size() - marker.size()) % 3, 0u);
  EXPECT_EQ(wide.rfind(wide_cut.substr(0, wide_cut.size() - marker.size()), 0), 0u);
}

// 1000 of the longest lines the reader makes (output without line feeds is cut into pieces of
// this size), each byte a control character that the writer escapes into six: through the real
// reader, the daemon's reply writer and the client's reader with its reply cap.
TEST(RunReadersTest, FullRingOfTheLongestLinesFitsUnderTheClientsReplyCap) {
  HelperDaemon d;
  auto run = start_run(d, std::make_shared<ChildFate>());
  int pipe_fds[2];
  ASSERT_EQ(::pipe2(pipe_fds, O_CLOEXEC), 0);
  UniqueFd read_end(pipe_fds[0]), write_end(pipe_fds[1]);
  ASSERT_TRUE(start_reader(run, OutputStream::Stdout, std::move(read_end)));
  auto writing = std::async(std::launch::async, [fd = std::move(write_end)]() mutable {
    // No line feed at all: the reader cuts the stream into pieces of its longest line.
    const std::string line(LineAssembler::kDefaultMaxLine, '\x01');
    for (std::size_t i = 0; i < kMaxLogEntries; ++i) {
      for (std::size_t done = 0; done < line.size();) {
        ssize_t n = ::write(fd.get(), line.data() + done, line.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
      }
    }
    return true;
  });
  ASSERT_TRUE(writing.get());
  ASSERT_TRUE(run->wait_stdout_done(120s));
  ASSERT_EQ((*d.tunnel->log_buffer.lock())->size(), kMaxLogEntries);

  char dir_template[] = "/tmp/vantory-ring-XXXXXX";
  const std::string dir = ::mkdtemp(dir_template);
  const std::string socket_path = dir + "/helper.sock";
  auto listener = helper::bind_listener(socket_path);
  ASSERT_TRUE(listener) << listener.error();
  auto serving = std::async(std::launch::async, [&] {
    UniqueFd connection(::accept4(listener->get(), nullptr, nullptr, SOCK_CLOEXEC));
    return helper::serve_connection(connection.get(), d, 10s, 60s);
  });
  auto reply = HelperClient(socket_path).send_command(cmd::GetLogs{kMaxLogEntries});
  EXPECT_TRUE(serving.get());
  std::filesystem::remove_all(dir);

  ASSERT_TRUE(reply) << reply.error();
  const auto* logs = std::get_if<resp::Logs>(&*reply);
  ASSERT_NE(logs, nullptr);
  ASSERT_EQ(logs->entries.size(), kMaxLogEntries);
  const std::string kept(kMaxLogMessageBytes - kLogMessageCutMarker.size(), '\x01');
  std::size_t as_cut = 0;
  for (const auto& entry : logs->entries) as_cut += entry.message == kept + std::string(kLogMessageCutMarker);
  EXPECT_EQ(as_cut, kMaxLogEntries);
  EXPECT_LE(write_response(*reply).size() + 1, kMaxLogsReplyBytes);
}

}  // namespace
}  // namespace vantory::daemon

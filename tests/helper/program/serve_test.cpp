// One connection served in process over a socket pair: framing, blank and unreadable lines,
// the idle limit, the line cap and invalid UTF-8.
#include <chrono>
#include <future>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fmt/format.h>

#include "common/text/utf8.hpp"
#include "common/timing/timing.hpp"
#include "helper/program/listener.hpp"
#include "helper/program/request_reader.hpp"
#include "helper/program/socket_server.hpp"

namespace vantory::helper {
namespace {

using namespace std::chrono_literals;

struct Served {
  std::expected<void, std::string> result;
  // Raw bytes in arrival order with their newlines, so tests check framing as well as content.
  std::string replies;
  std::chrono::steady_clock::duration took;
};

// Writes input (then closes the sending side when close_after), serves the daemon end, and
// collects every reply byte until the server closes its end.
Served serve(const std::string& input, bool close_after = true) {
  int pair[2];
  EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
  UniqueFd client(pair[0]), server(pair[1]);
  daemon::HelperDaemon d;
  auto start = std::chrono::steady_clock::now();
  // Runs on its own thread because this one must read replies meanwhile. The future is declared
  // after the daemon and the descriptors, so an early exit waits for the thread before they are
  // destroyed.
  auto serving = std::async(std::launch::async, [&] {
    auto r = serve_connection(server.get(), d, timing::ms(timing::Key::helper_connection_idle_ms),
                              timing::ms(timing::Key::helper_connection_limit_ms));
    // Closing the daemon end is what makes the client's read return 0. Without it the read loop
    // below would wait forever.
    server.reset();
    return r;
  });
  // Input larger than the socket buffer blocks the writer until the server reads, so writing
  // cannot share the reading thread. The write result is dropped because the server may rightly
  // close before taking everything.
  auto writing = std::async(std::launch::async, [&] {
    (void)write_all(client.get(), input);
    // Shuts only the sending direction: the server sees the end of input while replies can still
    // come back.
    if (close_after) ::shutdown(client.get(), SHUT_WR);
  });
  std::string replies;
  char buffer[4096];
  for (;;) {
    ssize_t n = ::read(client.get(), buffer, sizeof buffer);
    if (n <= 0) break;
    replies.append(buffer, static_cast<std::size_t>(n));
  }
  auto result = serving.get();
  // Taken after the server's result is in, so it covers the whole serving time but not the wait
  // for the writer.
  auto took = std::chrono::steady_clock::now() - start;
  client.reset();  // lets a writer blocked on a full socket finish
  writing.get();
  return {result, replies, took};
}

TEST(ServeTest, LinesInOrderBlankLinesSkippedLastLineWithoutNewline) {
  // Six lines give four replies: the empty one and the one of three spaces yield nothing. The tab,
  // trailing spaces and carriage return around GetLogs are ignored, and the last line is served at
  // the end of the stream.
  auto s = serve("\"Ping\"\n\n   \n\t{\"GetLogs\":{\"limit\":null}}  \r\n{\"Status\":null}\n\"GetVersion\"");
  ASSERT_TRUE(s.result.has_value()) << s.result.error();
  EXPECT_EQ(s.replies,
            "\"Pong\"\n"
            "{\"Logs\":[]}\n"
            "{\"ConnectionState\":\"Disconnected\"}\n"
            "{\"Version\":{\"version\":\"0.10.0\",\"features\":[\"log_capture\",\"connection_validation\","
            "\"verbose_logging\"]}}\n");
}

TEST(ServeTest, UnreadableLineIsAnsweredAndTheNextOneServed) {
  auto s = serve("\"Bogus\"\n\"Ping\"\n");
  ASSERT_TRUE(s.result.has_value());
  // Only the start and the end of the error are compared, which leaves out the list of known
  // commands. Column 7 is the closing quote of the seven-byte text "Bogus" with its quotes.
  const std::string prefix = "{\"Error\":\"Invalid command: unknown variant `Bogus`, expected ";
  EXPECT_EQ(s.replies.substr(0, prefix.size()), prefix) << s.replies;
  EXPECT_TRUE(s.replies.ends_with(" at line 1 column 7\"}\n\"Pong\"\n")) << s.replies;
}

TEST(ServeTest, SilentClientIsClosedAtTheIdleLimit) {
  const auto idle = timing::ms(timing::Key::helper_connection_idle_ms);
  // The sending side stays open, so the server gets no end of stream and only a time limit can
  // finish the call.
  auto s = serve("", false);
  ASSERT_FALSE(s.result.has_value());
  EXPECT_EQ(s.result.error(), fmt::format("Read error: no complete request line within {} ms", idle.count()));
  EXPECT_GE(s.took, idle);
  EXPECT_LT(s.took, idle + 2s);
}

TEST(ServeTest, EachLineMustArriveWithinTheIdleLimit) {
  // A request answered, then a line that never ends: closed one idle limit after the answer.
  auto s = serve("\"Ping\"\n{\"GetLogs\":", false);
  ASSERT_FALSE(s.result.has_value());
  EXPECT_EQ(s.replies, "\"Pong\"\n");
}

TEST(ServeTest, OverlongLineClosesTheConnection) {
  // 1 << 20 is 1048576 spaces without a newline, sixteen times the 65536-byte cap. Blank content
  // does not exempt a line from the cap.
  auto s = serve(std::string(1 << 20, ' '), false);
  ASSERT_FALSE(s.result.has_value());
  EXPECT_EQ(s.result.error(), "Read error: request line longer than 65536 bytes");
  EXPECT_TRUE(s.replies.empty());
  EXPECT_LT(s.took, 2s);
}

TEST(ServeTest, LineAtTheCapIsStillRead) {
  // The quoted word takes 6 bytes, so the padded line is exactly kMaxRequestLine long. The newline
  // added below is not counted towards the cap.
  std::string line = "\"Ping\"" + std::string(kMaxRequestLine - 6, ' ');
  auto s = serve(line + "\n");
  ASSERT_TRUE(s.result.has_value()) << s.result.error();
  EXPECT_EQ(s.replies, "\"Pong\"\n");
}

TEST(ServeTest, InvalidUtf8EndsTheConnection) {
  // The valid third line gets no reply: unlike an unknown command, a bad byte ends the connection.
  auto s = serve("\"Ping\"\n\"P\xffing\"\n\"Ping\"\n");
  ASSERT_FALSE(s.result.has_value());
  EXPECT_EQ(s.result.error(), "Read error: stream did not contain valid UTF-8");
  EXPECT_EQ(s.replies, "\"Pong\"\n");
}

TEST(ServeTest, ClientGoneBeforeTheReplyIsAnErrorNotASignal) {
  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
  UniqueFd client(pair[0]), server(pair[1]);
  // Both requests wait in the socket buffer before the client closes, so the server can still read
  // them and fails only when it writes. A SIGPIPE with its default action would kill the whole
  // test program here.
  ASSERT_TRUE(write_all(client.get(), "\"Ping\"\n\"Ping\"\n"));
  client.reset();
  daemon::HelperDaemon d;
  auto r = serve_connection(server.get(), d, 400ms, 10s);
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().starts_with("Failed to write response: ")) << r.error();
}

// A client that keeps sending lines well inside the idle limit is cut at the connection's
// whole-time bound. The idle limit is made far longer than the whole time, so only the whole-time
// bound can end the connection, however slowly a loaded machine runs the client.
TEST(ServeTest, BriskLinesDoNotHoldTheConnectionPastItsWholeTime) {
  const auto whole = std::chrono::milliseconds(1000);
  const auto idle = std::chrono::milliseconds(60000);
  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
  UniqueFd client(pair[0]), server(pair[1]);
  daemon::HelperDaemon d;
  const auto start = std::chrono::steady_clock::now();
  auto serving = std::async(std::launch::async, [&] {
    auto r = serve_connection(server.get(), d, idle, whole);
    ::shutdown(server.get(), SHUT_RDWR);
    return r;
  });
  std::size_t answered = 0;
  std::string replies;
  // With a 50 ms pause per round, 10000 rounds last at least 500 seconds, so the count cannot run
  // out before the one-second bound.
  for (int i = 0; i < 10000; ++i) {
    if (!write_all(client.get(), "\"Ping\"\n")) break;
    pollfd readable{client.get(), POLLIN, 0};
    // A hang-up also makes poll return a positive count; the read that follows then returns 0 and
    // ends the loop.
    if (::poll(&readable, 1, static_cast<int>(idle.count())) <= 0) break;
    char buffer[256];
    ssize_t n = ::read(client.get(), buffer, sizeof buffer);
    if (n <= 0) break;
    replies.append(buffer, static_cast<std::size_t>(n));
    ++answered;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  auto result = serving.get();
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), "Read error: connection held past its time limit");
  EXPECT_GE(took, whole);
  // One answer is enough, since a loaded machine may manage few rounds within the second.
  EXPECT_GE(answered, 1u);
  EXPECT_EQ(replies.find("\"Pong\"\n"), 0u);
}

TEST(Utf8Test, Table) {
  struct Case {
    const char* text;
    bool valid;
  };
  // The literal before "e" is split because e is a hex digit and would otherwise join the \x9f
  // escape. The refused texts are a cut sequence, an overlong form, a surrogate, a value past
  // U+10FFFF, a lone continuation byte, and a lead byte followed by a plain character.
  for (auto c : {Case{"plain", true}, Case{"Gr\xc3\xbc\xc3\x9f" "e", true}, Case{"\xe2\x80\x93", true},
                 Case{"\xf0\x9f\x94\x92", true}, Case{"\xc3", false}, Case{"\xc0\xaf", false},
                 Case{"\xed\xa0\x80", false}, Case{"\xf4\x90\x80\x80", false}, Case{"\x80", false},
                 Case{"\xe2\x28\xa1", false}}) {
    EXPECT_EQ(vantory::text::valid_utf8(c.text), c.valid) << c.text;
  }
}

}  // namespace
}  // namespace vantory::helper

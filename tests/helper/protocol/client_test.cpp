#include "helper/protocol/helper_client.hpp"

#include <chrono>
#include <memory>

#include <gtest/gtest.h>
#include <spdlog/sinks/ringbuffer_sink.h>
#include <spdlog/spdlog.h>

#include "common/log/log.hpp"
#include "tests/helper/protocol/scripted_server.hpp"

using namespace vantory::protocol;
using vantory::testing::ScriptedServer;
using vantory::testing::Step;
using namespace std::chrono_literals;

namespace {

// The exchange limit this suite runs with (VANTORY_TEST_TIMINGS in its CMakeLists).
constexpr auto kLimit = 1500ms;

std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> capture_logs() {
  auto sink = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(64);
  auto logger = std::make_shared<spdlog::logger>("capture", sink);
  logger->set_pattern("%l %v");
  vantory::log::install_logger(logger, spdlog::level::trace);
  logger->set_pattern("%l %v");
  return sink;
}

std::string joined(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& l : lines) out += l;  // each formatted line ends in its line feed
  return out;
}

std::string error_of(const std::expected<HelperResponse, std::string>& reply) {
  return reply ? std::string("<reply ") + std::string(variant_name(*reply)) + ">" : reply.error();
}

}  // namespace

TEST(HelperClient, RepliesComeBackWithTheRequestWrittenAsOneLine) {
  ScriptedServer server({Step::read_line(), Step::write("{\"Err"), Step::sleep(50ms),
                         Step::write("or\":\"VPN already connected\"}"), Step::sleep(50ms), Step::write("\n\"Pong\"\n")});
  HelperClient client(server.path());
  auto reply = client.send_command(cmd::GetLogs{});
  ASSERT_TRUE(reply.has_value()) << reply.error();
  // An Error reply is a reply, not a failed exchange; what follows the first line is not read.
  EXPECT_EQ(*reply, HelperResponse{resp::Error{"VPN already connected"}});
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(server.requests()[0], R"({"GetLogs":{"limit":null}})");
}

TEST(HelperClient, AReplyEndedByTheStreamAndALongReplyAreReadWhole) {
  {
    ScriptedServer server({Step::read_line(), Step::write("\"Pong\""), Step::close()});
    EXPECT_EQ(error_of(HelperClient(server.path()).send_command(cmd::Ping{})), "<reply Pong>");
  }
  resp::Logs logs;
  for (std::uint64_t i = 1; i <= 1000; ++i)
    logs.entries.push_back({i, "2026-01-01 00:00:00", "INFO", std::string(3000, 'a' + static_cast<char>(i % 26))});
  ScriptedServer server({Step::read_line(), Step::write(write_response(logs) + "\n")});
  auto reply = HelperClient(server.path()).send_command(cmd::GetLogs{1000});
  ASSERT_TRUE(reply.has_value()) << reply.error().substr(0, 200);
  EXPECT_EQ(*reply, HelperResponse{logs});
}

TEST(HelperClient, ConnectFailures) {
  auto missing = HelperClient("/tmp/vantory-proto-no-such-dir/helper.sock").send_command(cmd::Status{});
  EXPECT_EQ(error_of(missing),
            "Failed to connect to helper: No such file or directory (os error 2). Is the helper installed and running?");
  ScriptedServer not_listening({}, -1);
  EXPECT_EQ(error_of(HelperClient(not_listening.path()).send_command(cmd::Status{})),
            "Failed to connect to helper: Connection refused (os error 111). Is the helper installed and running?");
}

TEST(HelperClient, AFullConnectionQueueIsBounded) {
  // Backlog 0 holds one pending connection; a second connect waits for room until the limit.
  ScriptedServer server({}, 0, /*accept=*/false);
  int first = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  server.path().copy(addr.sun_path, sizeof addr.sun_path - 1);
  ASSERT_EQ(::connect(first, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  int second = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0);
  ::connect(second, reinterpret_cast<sockaddr*>(&addr), sizeof addr);  // fills the queue, if there is room
  auto start = std::chrono::steady_clock::now();
  auto reply = HelperClient(server.path()).send_command(cmd::Status{});
  auto took = std::chrono::steady_clock::now() - start;
  ::close(first);
  ::close(second);
  EXPECT_EQ(error_of(reply),
            "Failed to connect to helper: the helper did not accept the connection within 1500 milliseconds. Is the "
            "helper installed and running?");
  EXPECT_GE(took, kLimit - 100ms);
  EXPECT_LT(took, kLimit + 5s);
}

TEST(HelperClient, SerializeFailure) {
  ScriptedServer server({Step::read_line(), Step::write("\"Success\"\n")});
  auto reply = HelperClient(server.path()).send_command(cmd::Connect{"/usr/sbin/openvpn", "/tmp/\xff.ovpn"});
  EXPECT_TRUE(error_of(reply).starts_with("Failed to serialize command: ")) << error_of(reply);
  EXPECT_NE(error_of(reply).find("UTF-8"), std::string::npos) << error_of(reply);
}

// A daemon that accepts and closes without a word (one that serves another user) is told apart
// from one that answers, one that holds the connection and a socket nobody listens on.
TEST(HelperClient, ClosesWithoutReply) {
  struct Case {
    const char* name;
    std::vector<Step> script;
    bool closes;
  };
  const Case cases[] = {
      {"reads the request, then closes", {Step::read_line(), Step::close()}, true},
      {"closes before reading", {Step::close()}, true},
      {"answers", {Step::read_line(), Step::write("\"Pong\"\n")}, false},
      {"answers with an error", {Step::read_line(), Step::write("{\"Error\":\"x\"}\n"), Step::close()}, false},
      {"holds the connection", {Step::read_line(), Step::hold()}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedServer server(c.script);
    EXPECT_EQ(HelperClient(server.path()).closes_without_reply(), c.closes);
  }
  EXPECT_FALSE(HelperClient("/nonexistent/vantory-helper.sock").closes_without_reply());
}

TEST(HelperClient, SendFailures) {
  {
    // The daemon goes away without reading a request too large for the socket buffers.
    ScriptedServer server({Step::close()});
    auto reply = HelperClient(server.path()).send_command(cmd::Connect{std::string(32 << 20, 'p'), "c"});
    EXPECT_TRUE(error_of(reply).starts_with("Failed to send command: ")) << error_of(reply);
  }
  // A daemon that never reads: the write is bounded too.
  // The bound is generous: writing 32 MiB under the sanitizers on a loaded machine takes seconds
  // of its own, and what matters is that the call returns at all.
  ScriptedServer server({Step::hold()});
  const cmd::Connect large{std::string(32 << 20, 'p'), "c"};
  auto start = std::chrono::steady_clock::now();
  auto reply = HelperClient(server.path()).send_command(large);
  auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(error_of(reply), "Failed to send command: the helper did not take the request within 1500 milliseconds");
  EXPECT_LT(took, kLimit + 25s);
}

// Run with the shipped exchange limit (see CMakeLists): reading 8 MiB under the sanitizers on a
// loaded machine can take longer than the short limit the other cases use.
TEST(HelperClient, OversizedReplyIsRefused) {
  ScriptedServer server({Step::read_line(), Step::write(std::string(HelperClient::kMaxReplyBytes + 10, ' '))});
  EXPECT_EQ(error_of(HelperClient(server.path()).send_command(cmd::Ping{})),
            "Failed to read response: the reply is longer than 8388608 bytes");
}

TEST(HelperClient, ReadFailures) {
  {
    ScriptedServer server({Step::read_line(), Step::write("\"Su\xff\"\n")});
    EXPECT_EQ(error_of(HelperClient(server.path()).send_command(cmd::Ping{})),
              "Failed to read response: stream did not contain valid UTF-8");
  }
  // A daemon that never answers: the exchange ends at the limit.
  ScriptedServer server({Step::read_line(), Step::hold()});
  auto start = std::chrono::steady_clock::now();
  auto reply = HelperClient(server.path()).send_command(cmd::ValidateConnection{});
  auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(error_of(reply), "Failed to read response: the helper did not answer within 1500 milliseconds");
  EXPECT_GE(took, kLimit - 100ms);
  EXPECT_LT(took, kLimit + 5s);
}

TEST(HelperClient, ParseFailures) {
  struct Case {
    std::vector<Step> script;
    std::string error;
  };
  const std::vector<Case> table = {
      {{Step::read_line(), Step::close()}, "Failed to parse response: EOF while parsing a value at line 1 column 0"},
      {{Step::read_line(), Step::write("{\"Logs\":["), Step::close()},
       "Failed to parse response: EOF while parsing a list at line 1 column 9"},
      {{Step::read_line(), Step::write("{\"Ping\":null}\n")},
       "Failed to parse response: unknown variant `Ping`, expected one of `Success`, `Error`, `Status`, "
       "`ConnectionState`, `Logs`, `ValidationResult`, `Version`, `Pong` at line 1 column 7"},
      {{Step::read_line(), Step::write("\"Pong\" \"Pong\"\n")},
       "Failed to parse response: trailing characters at line 1 column 8"},
  };
  for (const auto& c : table) {
    ScriptedServer server(c.script);
    EXPECT_EQ(error_of(HelperClient(server.path()).send_command(cmd::Shutdown{})), c.error);
  }
}

TEST(HelperClient, IsHelperRunningOnlyForPong) {
  auto logs = capture_logs();
  {
    ScriptedServer server({Step::read_line(), Step::write("\"Pong\"\n")});
    EXPECT_TRUE(HelperClient(server.path()).is_helper_running());
    EXPECT_EQ(server.requests(), std::vector<std::string>{"\"Ping\""});
  }
  EXPECT_EQ(joined(logs->last_formatted()), "");
  {
    ScriptedServer server({Step::read_line(), Step::write("\"Success\"\n")});
    EXPECT_FALSE(HelperClient(server.path()).is_helper_running());
  }
  EXPECT_EQ(joined(logs->last_formatted()), "warning vantory_helper::client: Helper responded but not with Pong\n");
  auto fresh = capture_logs();
  EXPECT_FALSE(HelperClient("/tmp/vantory-proto-no-such-dir/helper.sock").is_helper_running());
  EXPECT_EQ(joined(fresh->last_formatted()),
            "debug vantory_helper::client: Helper ping failed: Failed to connect to helper: No such file or directory "
            "(os error 2). Is the helper installed and running?\n");
}

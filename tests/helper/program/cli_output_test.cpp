// The client's printing of each reply and its reading of the "logs" count.
#include <sstream>

#include <gtest/gtest.h>

#include "helper/program/cli.hpp"

namespace vantory::helper {
namespace {

using namespace protocol;

// What one call of print_reply produced: the exit status it returned and the text of each stream,
// kept apart.
struct Printed {
  int status;
  std::string out;
  std::string err;
};

// Captures standard output and standard error in separate streams, so text sent to the wrong one
// fails the test.
Printed print(const HelperResponse& reply) {
  std::ostringstream out, err;
  // The call has to finish before the streams are read, so its status is stored first.
  int status = print_reply(reply, out, err);
  return {status, out.str(), err.str()};
}

TEST(CliOutputTest, EveryReply) {
  // Only the routes flag is false, so a printer that swapped it with either of the other two flags
  // would be noticed.
  ValidationResult full{true, true, false, "10.8.0.6", "wlan0", {"VPN device from logs: tun0", "Found VPN interface: tun0"}};
  struct Case {
    HelperResponse reply;
    int status;
    std::string out;
    std::string err;
  };
  // Error is the one reply here with status 1 and text on the error stream; a connection state of
  // Error is a successful answer with status 0. Log entries keep the order given, 7 before 6, and
  // an empty list prints nothing. Unset addresses, routes and details leave out their lines, while
  // the three flags are printed even when false.
  const Case cases[] = {
      {resp::Success{}, 0, "OK\n", ""},
      {resp::Error{"VPN already connected"}, 1, "", "Error: VPN already connected\n"},
      {resp::Status{"some text"}, 0, "some text\n", ""},
      {resp::ConnectionState{ConnectionState::Disconnected}, 0, "State: disconnected\n", ""},
      {resp::ConnectionState{ConnectionState::Connecting}, 0, "State: connecting\n", ""},
      {resp::ConnectionState{ConnectionState::Connected}, 0, "State: connected\n", ""},
      {resp::ConnectionState{ConnectionState::Error}, 0, "State: error\n", ""},
      {resp::Logs{}, 0, "", ""},
      {resp::Logs{{{7, "2026-01-02 03:04:05", "INFO", "Starting"}, {6, "2026-01-02 03:04:04", "ERROR", "Bad \u00e9"}}},
       0, "[7] 2026-01-02 03:04:05 INFO Starting\n[6] 2026-01-02 03:04:04 ERROR Bad \u00e9\n", ""},
      {resp::ValidationResult{ValidationResult{}}, 0,
       "Connected:       false\nVPN interface:   false\nVPN routes:      false\n", ""},
      {resp::ValidationResult{full}, 0,
       "Connected:       true\nVPN interface:   true\nVPN routes:      false\nVPN IP:          10.8.0.6\n"
       "Default route:   wlan0\nDetails:\n  - VPN device from logs: tun0\n  - Found VPN interface: tun0\n",
       ""},
      {resp::Version{{"0.10.0", {"log_capture", "connection_validation", "verbose_logging"}}}, 0,
       "Version: 0.10.0\nFeatures: log_capture, connection_validation, verbose_logging\n", ""},
      {resp::Pong{}, 0, "OK (daemon is running)\n", ""},
  };
  for (const auto& c : cases) {
    auto p = print(c.reply);
    EXPECT_EQ(p.status, c.status) << variant_name(c.reply);
    EXPECT_EQ(p.out, c.out) << variant_name(c.reply);
    EXPECT_EQ(p.err, c.err) << variant_name(c.reply);
  }
}

TEST(CliOutputTest, LogCount) {
  struct Case {
    const char* text;
    std::optional<std::uint64_t> count;
  };
  // The whole text must be digits after at most one plus sign. 18446744073709551615 is the largest
  // 64-bit unsigned value, and one more must give nothing rather than wrap to 0.
  for (auto c : {Case{"5", 5}, Case{"+5", 5}, Case{"0", 0}, Case{"18446744073709551615", 18446744073709551615ull},
                 Case{"18446744073709551616", std::nullopt}, Case{"-5", std::nullopt}, Case{"x", std::nullopt},
                 Case{"", std::nullopt}, Case{"+", std::nullopt}, Case{"5x", std::nullopt}, Case{" 5", std::nullopt},
                 Case{"++5", std::nullopt}}) {
    EXPECT_EQ(parse_log_count(c.text), c.count) << c.text;
  }
}

}  // namespace
}  // namespace vantory::helper

#pragma once
// The log entry the helper keeps and sends, and the limits that give a Logs reply its largest
// size. Beneath both the messages (protocol.hpp) and the streamed Logs writer, which each build
// on it without needing the other.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace vantory::protocol {

// The log ring holds at most kMaxLogEntries entries, and an entry's message at most
// kMaxLogMessageBytes bytes: a longer line is cut on a character boundary and ends in
// kLogMessageCutMarker. So a Logs reply of the whole ring has a known largest size.
inline constexpr std::size_t kMaxLogEntries = 1000;
inline constexpr std::size_t kMaxLogMessageBytes = 1024;
inline constexpr std::string_view kLogMessageCutMarker = " [line cut]";
// The longest written LogEntry with its comma: every message byte a control character written
// as a six-byte escape, a 20-digit id, the 19-byte timestamp, the longest level (7), the member
// names and punctuation (41), rounded up.
inline constexpr std::size_t kMaxLogEntryJsonBytes = 6 * kMaxLogMessageBytes + 128;
// The longest Logs reply line: {"Logs":[...]} and its line feed.
inline constexpr std::size_t kMaxLogsReplyBytes = kMaxLogEntries * kMaxLogEntryJsonBytes + 16;

// One classified line of OpenVPN output, or a note of the daemon.
struct LogEntry {
  std::uint64_t id = 0;
  std::string timestamp;  // local time, "%Y-%m-%d %H:%M:%S"
  std::string level;      // "ERROR", "WARN", "NOTE", "SUCCESS" or "INFO"
  std::string message;
  bool operator==(const LogEntry&) const = default;
};

}  // namespace vantory::protocol

#pragma once
// The Logs reply written straight into its line, entry by entry: the same bytes as the JSON
// tree's compact dump, without building the tree (a full ring is a thousand entries, and the
// tree and its dump cost several times the socket write). It takes any range of entries, so
// the helper writes from its locked ring without copying the entries out first.
#include <concepts>
#include <cstddef>
#include <ranges>
#include <string>
#include <string_view>

#include "helper/protocol/log_entry.hpp"

namespace vantory::protocol {

// Appends `text` as a JSON string: quoted, with the escapes of the compact dump ("\n", "\"",
// "\u001f"; other bytes as they are), text that is not UTF-8 first repaired by the lossy rule.
void append_json_string(std::string& out, std::string_view text);

// Appends one entry's object, after a comma unless it is the first.
void append_log_entry(std::string& out, const LogEntry& entry, bool first);

// Appends {"Logs":[...]} for the entries, in their order; the number of entries. The range is
// walked twice: once to size the line, once to write it.
template <std::ranges::forward_range Entries>
  requires std::same_as<std::ranges::range_value_t<Entries>, LogEntry>
std::size_t append_logs_reply(std::string& out, Entries&& entries) {
  std::size_t bytes = 16;
  // The member names, punctuation and id of each entry take under 80 bytes; escapes may grow it.
  for (const LogEntry& entry : entries) bytes += entry.timestamp.size() + entry.level.size() + entry.message.size() + 80;
  out.reserve(out.size() + bytes);
  out.append(R"({"Logs":[)");
  std::size_t count = 0;
  for (const LogEntry& entry : entries) append_log_entry(out, entry, count++ == 0);
  out.append("]}");
  return count;
}

}  // namespace vantory::protocol

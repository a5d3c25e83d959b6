#pragma once
// The Logs reply written straight into its line, entry by entry: the same bytes as the JSON
// tree's compact dump, without building the tree (a full ring is a thousand entries, and the
// tree and its dump cost several times the socket write).
#include <span>
#include <string>
#include <string_view>

#include "helper/protocol/protocol.hpp"

namespace vantory::protocol {

// Appends `text` as a JSON string: quoted, with the escapes of the compact dump ("\n", "\"",
// "\u001f"; other bytes as they are), text that is not UTF-8 first repaired by the lossy rule.
void append_json_string(std::string& out, std::string_view text);

// Appends {"Logs":[...]} for the entries, in their order.
void append_logs_reply(std::string& out, std::span<const LogEntry> entries);

}  // namespace vantory::protocol

#pragma once
// The command-line client mode: run by an ordinary user with a command word, the program sends
// one request to the running daemon and prints the reply for a person.
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "helper/protocol/helper_client.hpp"

namespace vantory::helper {

// The count of "logs [n]": an optional "+" then decimal digits that fit in 64 bits.
std::optional<std::uint64_t> parse_log_count(std::string_view text);

// Prints a reply; the exit status (1 for Error, else 0).
int print_reply(const protocol::HelperResponse& reply, std::ostream& out, std::ostream& err);

void print_help(std::ostream& out);

// args: the arguments after the program name (at least one). Returns the exit status.
int run_cli(const std::vector<std::string>& args, const protocol::HelperClient& client, std::ostream& out,
            std::ostream& err);

}  // namespace vantory::helper

#pragma once
// Talking to the real vantory-helper started by the sandbox harness: one request per
// connection as a chosen user, the replies read back as protocol values, and small helpers for
// the programs and files the OpenVPN tests lay out.
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include <sys/types.h>

#include "helper/protocol/protocol.hpp"
#include "tests/support/helper/sandbox_harness.hpp"

namespace vantory::test {

// Sends one command as user; an unreadable or missing reply fails the test and gives Error.
protocol::HelperResponse ask(const protocol::HelperCommand& command, User user = root());

// The Error text of a reply, or "" when it is no Error.
std::string error_text(const protocol::HelperResponse& reply);

protocol::ConnectionState state_now();
// Polls Status until it reports want (true) or the limit passes (false).
bool wait_for_state(protocol::ConnectionState want, std::chrono::milliseconds limit);
bool wait_until(const std::function<bool()>& condition, std::chrono::milliseconds limit);

std::vector<protocol::LogEntry> logs_newest_first(std::uint64_t limit = 1000);
std::vector<protocol::LogEntry> logs_since(std::uint64_t since_id = 0);
bool any_log_contains(const std::string& text);

protocol::HelperCommand force_reconnect(const std::string& program, const std::string& config);
protocol::HelperCommand connect(const std::string& program, const std::string& config);

// A fresh root-only-writable directory under /run (the sandbox's own), mode 0755.
std::string fresh_root_dir();
// Writes a file with the given owner and mode.
std::string write_file(const std::string& path, const std::string& text, uid_t owner, mode_t mode);

// The processes whose parent is `parent` and whose command name is `name` (zombies included,
// with their state letter).
struct ChildInfo {
  pid_t pid;
  char state;
};
std::vector<ChildInfo> children_named(pid_t parent, const std::string& name);

}  // namespace vantory::test

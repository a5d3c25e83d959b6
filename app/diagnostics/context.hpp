#pragma once
// The snapshot every check of a run reads: the helper's logs, state and tunnel validation, this
// machine, and what the page-named configuration file says. Built once per command, then only
// read (by the engine, the checks and the support bundle).
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/diagnostics/models.hpp"
#include "app/diagnostics/probes/process_list.hpp"
#include "helper/protocol/helper_client.hpp"
#include "helper/protocol/protocol.hpp"

namespace vantory::app::vpn {
class VpnManager;
}

namespace vantory::app::diagnostics {

struct DiagnosticContext {
  std::vector<protocol::LogEntry> helper_logs;  // newest first, at most 200
  PlatformInfo platform;
  std::optional<std::string> config_path;
  std::optional<std::string> config_content;
  std::optional<std::string> vpn_server_host;
  std::optional<std::string> vpn_protocol;
  std::optional<std::string> last_error;  // as the page sent it, untrimmed
  std::optional<protocol::ValidationResult> validation;
  std::optional<std::string> openvpn_override;
  std::optional<std::uint16_t> vpn_server_port;
  DiagnosticMode mode = DiagnosticMode::Quick;
  protocol::ConnectionState helper_state = protocol::ConnectionState::Disconnected;
  // The running processes, read by the first check that asks and shared by the copies.
  std::shared_ptr<const probes::ProcessSnapshot> processes = std::make_shared<probes::ProcessSnapshot>();

  // One sentence on what the user is experiencing, or none.
  std::optional<std::string> symptom_summary() const;
};

// The helper entries the symptom test looks at (the newest ones).
inline constexpr std::size_t kSymptomLogWindow = 50;
// GetLogs asks for this many entries.
inline constexpr std::uint64_t kContextLogLimit = 200;
// The configuration file is read up to this size; a larger one gives no content.
inline constexpr std::size_t kConfigReadCap = 1u << 20;

// Whether the context shows that something went wrong (the last error, the helper's state or
// its recent log).
bool has_symptom(const DiagnosticContext& context);

// The client the diagnostics ask the helper through: each exchange bounded by the shorter of
// client's own limit and diagnostics_helper_exchange_limit_ms, so that a helper that accepts and
// never answers costs a few seconds per request, not the client's half minute.
protocol::HelperClient diagnostics_client(const protocol::HelperClient& client);

// Fills the helper fields by asking the helper through diagnostics_client(client): one Ping,
// then (only when it answers Pong) GetLogs, Status and ValidateConnection, each on its own
// connection and each bounded. Any failure leaves that field at its default (and is logged at
// debug level). It blocks the calling thread, so commands run it on the blocking pool.
DiagnosticContext build_context(DiagnosticMode mode, std::optional<std::string> last_error,
                                std::optional<std::string> openvpn_override, const protocol::HelperClient& client);
// The same with the override and the client taken from the connection object.
DiagnosticContext build_context(DiagnosticMode mode, std::optional<std::string> last_error,
                                const vpn::VpnManager& manager);

// Fills config_path and, when the file is a readable regular UTF-8 file of at most
// kConfigReadCap bytes, config_content and the server host, port and protocol it names. The
// file is opened without blocking, so a FIFO or a device never holds the run up.
void populate_config_context(DiagnosticContext& context, const std::optional<std::string>& config_path);

// The remote/proto fields of a configuration text (the last "remote " and "proto " lines win).
void parse_config_fields(DiagnosticContext& context, std::string_view text);

// The names of the running processes (a bounded ps, trimmed, empty lines dropped; empty when ps
// cannot be run), and the reader of its output.
using probes::get_process_list;
using probes::parse_process_list;

}  // namespace vantory::app::diagnostics

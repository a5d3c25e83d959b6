/*
 * Gathers what the checks read into one context and answers whether that context shows trouble.
 * The data comes in two independent steps: build_context asks the helper over a time-limited
 * client, and populate_config_context adds what the configuration file says. Both treat failure as
 * missing data, leaving defaults in place instead of reporting an error, so readers must allow for
 * empty fields. The symptom functions then work on the filled context alone.
 */
#include "app/diagnostics/context.hpp"

#include <algorithm>
#include <array>

#include "app/diagnostics/probes/bounded_file.hpp"
#include "app/vpn/vpn_manager.hpp"
#include "common/text/number.hpp"
#include "common/text/utf8.hpp"
#include "common/text/words.hpp"
#include "common/timing/timing.hpp"

namespace vantory::app::diagnostics {

using text::ascii_lower;
using text::ascii_upper;
using text::split_lines;
using text::split_words;
using text::trim;

namespace {

// Text made only of whitespace counts as no error, the same as an absent value.
bool non_blank(const std::optional<std::string>& text) { return text && !trim(*text).empty(); }

// An entry counts by its level or by a phrase in its message, both without regard to case: an
// "info" entry saying "AUTH_FAILED" matches. The phrases must stay in lower case, since the
// message is lowered before the search.
bool log_shows_symptom(const std::vector<protocol::LogEntry>& logs) {
  static constexpr std::array<std::string_view, 4> kPhrases = {"fatal error", "auth_failed", "tls error",
                                                               "connection timed out"};
  // Entries are newest first, so the front of the list is the recent part: with 200 entries only
  // the first 50 are read, with 12 all 12. An older error no longer counts as a symptom.
  const std::size_t count = std::min(logs.size(), kSymptomLogWindow);
  for (std::size_t i = 0; i < count; ++i) {
    const auto level = ascii_upper(logs[i].level);
    if (level == "ERROR" || level == "FATAL") return true;
    const auto message = ascii_lower(logs[i].message);
    for (auto phrase : kPhrases)
      if (message.find(phrase) != std::string::npos) return true;
  }
  return false;
}

// A decimal unsigned 16-bit number: an optional "+", then digits only.
std::optional<std::uint16_t> parse_port(std::string_view word) {
  return text::parse_unsigned<std::uint16_t>(word, text::PlusSign::Accepted);
}

}  // namespace

// The page's error text wins over the helper's state, as it is the more specific of the two.
// Disconnected without an error gives no sentence.
std::optional<std::string> DiagnosticContext::symptom_summary() const {
  if (non_blank(last_error)) return std::string(trim(*last_error));
  switch (helper_state) {
    case protocol::ConnectionState::Connecting: return "The VPN is attempting to connect but has not completed yet.";
    case protocol::ConnectionState::Connected:
      return "The VPN tunnel appears to be up. Diagnostics are checking for post-connect issues.";
    case protocol::ConnectionState::Error: return "The previous VPN connection attempt failed.";
    case protocol::ConnectionState::Disconnected: break;
  }
  return std::nullopt;
}

// Narrower than symptom_summary: Connecting and Connected have a sentence there but are not
// symptoms here unless the error text or the log says so.
bool has_symptom(const DiagnosticContext& context) {
  if (non_blank(context.last_error)) return true;
  if (context.helper_state == protocol::ConnectionState::Error) return true;
  return log_shows_symptom(context.helper_logs);
}

// The limit can only get shorter: a client allowing 30 s under a setting of 5 s gets 5 s, while
// one allowing 2 s keeps 2 s.
protocol::HelperClient diagnostics_client(const protocol::HelperClient& client) {
  return client.with_exchange_limit(
      std::min(client.exchange_limit(), timing::ms(timing::Key::diagnostics_helper_exchange_limit_ms)));
}

DiagnosticContext build_context(DiagnosticMode mode, std::optional<std::string> last_error,
                                std::optional<std::string> openvpn_override, const protocol::HelperClient& given) {
  DiagnosticContext context;
  context.platform = PlatformInfo::current();
  context.mode = mode;
  context.last_error = std::move(last_error);
  context.openvpn_override = std::move(openvpn_override);
  const auto client = diagnostics_client(given);
  // The fields that need no helper are already set by now, so an early return still gives a usable
  // context, with empty logs, no validation and the state Disconnected.
  if (!client.is_helper_running()) return context;

  // A request that fails leaves its field as it was, silently: the checks report what is
  // missing, and a helper that has stopped answering would otherwise add a line per request.
  auto ask = [&client](const protocol::HelperCommand& command) -> std::optional<protocol::HelperResponse> {
    auto reply = client.send_command(command);
    if (!reply) return std::nullopt;
    return std::move(*reply);
  };
  // A reply of another kind than the one asked for is ignored, just like a failed request. The
  // pointer reaches into reply, which lives until the end of the whole if statement, so moving the
  // entries out is valid.
  if (auto reply = ask(protocol::cmd::GetLogs{kContextLogLimit}))
    if (auto* logs = std::get_if<protocol::resp::Logs>(&*reply)) context.helper_logs = std::move(logs->entries);
  if (auto reply = ask(protocol::cmd::Status{}))
    if (auto* state = std::get_if<protocol::resp::ConnectionState>(&*reply)) context.helper_state = state->state;
  if (auto reply = ask(protocol::cmd::ValidateConnection{}))
    if (auto* validation = std::get_if<protocol::resp::ValidationResult>(&*reply))
      context.validation = std::move(validation->result);
  return context;
}

DiagnosticContext build_context(DiagnosticMode mode, std::optional<std::string> last_error,
                                const vpn::VpnManager& manager) {
  return build_context(mode, std::move(last_error), manager.get_openvpn_override(), manager.helper_client());
}

void parse_config_fields(DiagnosticContext& context, std::string_view text) {
  for (auto raw : split_lines(text)) {
    auto line = trim(raw);
    // The trailing space in the prefix keeps out longer directives such as remote-cert-tls.
    // Trimming first lets indented lines match.
    if (line.starts_with("remote ")) {
      auto words = split_words(line);
      context.vpn_server_host = words.size() > 1 ? std::optional<std::string>(words[1]) : std::nullopt;
      // Host and port are replaced together, so a port never outlives its host: "remote a 1194"
      // followed by "remote b" leaves host b and no port.
      context.vpn_server_port = words.size() > 2 ? parse_port(words[2]) : std::nullopt;
    } else if (line.starts_with("proto ")) {
      auto words = split_words(line);
      context.vpn_protocol = words.size() > 1 ? std::optional<std::string>(words[1]) : std::nullopt;
    }
  }
}

void populate_config_context(DiagnosticContext& context, const std::optional<std::string>& config_path) {
  if (!config_path) return;
  // The path is recorded before the read, so it stays set when the file gives no content.
  context.config_path = *config_path;
  auto text = probes::read_regular_file(*config_path, kConfigReadCap);
  if (!text || !vantory::text::valid_utf8(*text)) return;
  // Parsing must come before the move below, which empties the text that the parser views. The
  // fields it sets are copies and stay valid afterwards.
  parse_config_fields(context, *text);
  context.config_content = std::move(*text);
}

}  // namespace vantory::app::diagnostics

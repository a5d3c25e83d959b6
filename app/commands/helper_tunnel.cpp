/*
 * Both commands take the same path: ask the client whether the helper is up, send one command,
 * then turn the reply into a JSON result or an error text. A failed exchange gets a prefix naming
 * the step, while an error reported by the helper itself is passed on unchanged. A reply of any
 * other kind ends in one fixed sentence.
 */
#include "app/commands/helper_tunnel.hpp"

#include "common/text/optional_text.hpp"

namespace vantory::app::commands {
namespace {

constexpr const char* kNotRunning = "Helper is not running";
constexpr const char* kUnexpected = "Unexpected response from helper";

using text::optional_text;

}  // namespace

nlohmann::ordered_json validation_json(const protocol::ValidationResult& r) {
  // ordered_json writes keys in the order they are inserted, so the order of these assignments is
  // the order of the output; a new key belongs at its alphabetical place.
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["default_route_interface"] = optional_text(r.default_route_interface);
  out["details"] = r.details;
  out["has_vpn_interface"] = r.has_vpn_interface;
  out["has_vpn_routes"] = r.has_vpn_routes;
  out["is_connected"] = r.is_connected;
  out["vpn_ip"] = optional_text(r.vpn_ip);
  return out;
}

std::expected<nlohmann::ordered_json, std::string> validate_vpn_connection(const protocol::HelperClient& client) {
  if (!client.is_helper_running()) return std::unexpected(std::string(kNotRunning));
  // The helper can still stop after the check above; that failure then carries the prefix below
  // instead of kNotRunning.
  auto reply = client.send_command(protocol::cmd::ValidateConnection{});
  if (!reply) return std::unexpected("Failed to validate connection: " + reply.error());
  if (const auto* v = std::get_if<protocol::resp::ValidationResult>(&*reply)) return validation_json(v->result);
  if (const auto* error = std::get_if<protocol::resp::Error>(&*reply)) return std::unexpected(error->message);
  return std::unexpected(std::string(kUnexpected));
}

std::expected<nlohmann::ordered_json, std::string> get_vpn_logs(std::optional<std::uint64_t> limit,
                                                                const protocol::HelperClient& client) {
  if (!client.is_helper_running()) return std::unexpected(std::string(kNotRunning));
  auto reply = client.send_command(protocol::cmd::GetLogs{limit});
  if (!reply) return std::unexpected("Failed to get logs: " + reply.error());
  if (const auto* logs = std::get_if<protocol::resp::Logs>(&*reply)) {
    // Starting from an array keeps an empty log as [] rather than null. Entries stay in the order
    // of the reply.
    auto out = nlohmann::ordered_json::array();
    for (const auto& entry : logs->entries)
      out.push_back({{"level", entry.level}, {"message", entry.message}, {"timestamp", entry.timestamp}});
    return out;
  }
  if (const auto* error = std::get_if<protocol::resp::Error>(&*reply)) return std::unexpected(error->message);
  return std::unexpected(std::string(kUnexpected));
}

}  // namespace vantory::app::commands

/*
 * Reads the text of `ip` line by line and sets it beside what was learned from the logs. An
 * unindented numbered header opens an interface's block, indented lines belong to it, and any
 * other line closes it. With a learned device only that device's block counts; without one, blocks
 * are chosen by a tunnel-like name. Output that is absent leaves its part of the result untouched.
 */
#include "helper/daemon/tunnel_validation.hpp"

#include <fmt/format.h>

#include <vector>

#include "common/text/words.hpp"
#include "helper/daemon/openvpn_output.hpp"

namespace vantory::daemon {
namespace {

// The pieces between line feeds, a carriage return before a line feed removed, a last piece
// without a line feed included.
std::vector<std::string_view> output_lines(std::string_view text) {
  // The pieces are views into the caller's text, which must outlive them. "a\r\n\nb\n" gives "a",
  // "" and "b", with no empty piece after the last line feed.
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    auto newline = text.find('\n');
    std::string_view line = text.substr(0, newline);
    if (newline != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (newline == std::string_view::npos) break;
    text.remove_prefix(newline + 1);
  }
  return lines;
}

bool is_ipv4_line(std::string_view line) { return line.contains("inet ") && !line.contains("inet6"); }

// The second word up to its first solidus, when the line has two words.
std::optional<std::string> address_of(std::string_view line) {
  auto words = text::split_words(line, text::Spaces::Ascii);
  if (words.size() < 2) return std::nullopt;
  return std::string(words[1].substr(0, words[1].find('/')));
}

bool is_block_line(std::string_view line) { return !line.empty() && line.front() == ' '; }

bool names_tunnel(std::string_view name) { return name.contains("tun") || name.contains("tap"); }

}  // namespace

std::optional<std::string_view> ip_addr_header_name(std::string_view line) {
  if (line.empty() || line.front() == ' ' || line.front() == '\t') return std::nullopt;
  auto words = text::split_words(line, text::Spaces::Ascii);
  // Both words need their colon: "2: lab-c@if2: <...>" passes with index "2" and name "lab-c@if2",
  // while an indented address line was already turned away above.
  if (words.size() < 2 || !words[0].ends_with(':') || !words[1].ends_with(':')) return std::nullopt;
  std::string_view index = words[0].substr(0, words[0].size() - 1);
  if (index.empty() || index.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
  std::string_view name = words[1].substr(0, words[1].size() - 1);
  name = name.substr(0, name.find('@'));  // "lab-c@if2": a veth names its peer after "@"
  if (name.empty()) return std::nullopt;
  return name;
}

std::optional<std::string> default_route_interface(std::string_view output) {
  for (auto line : output_lines(output)) {
    auto words = text::split_words(line, text::Spaces::Ascii);
    for (std::size_t i = 0; i + 1 < words.size(); ++i) {
      if (words[i] == "dev") return std::string(words[i + 1]);
    }
  }
  return std::nullopt;
}

protocol::ValidationResult assemble_validation(const ValidationInputs& inputs, const IpOutputs& outputs) {
  protocol::ValidationResult result;
  result.is_connected = inputs.connected;
  const auto& device = inputs.device;
  const auto& logged_ip = inputs.logged_ip;
  if (device) result.details.push_back(fmt::format("VPN device from logs: {}", *device));
  if (logged_ip) result.details.push_back(fmt::format("VPN IP from logs: {}", *logged_ip));

  if (outputs.addr) {
    const auto lines = output_lines(*outputs.addr);
    if (device) {
      // Addresses count only inside the block of the device itself.
      bool in_block = false;
      for (auto line : lines) {
        auto name = ip_addr_header_name(line);
        if (name && *name == *device) {
          result.details.push_back(fmt::format("Found VPN interface: {}", *device));
          result.has_vpn_interface = true;
          in_block = true;
        } else if (in_block && !name && is_block_line(line)) {
          if (is_ipv4_line(line) && !logged_ip) {
            // Each further IPv4 line of the block overwrites the one before, so the last one
            // stands.
            if (auto address = address_of(line)) result.vpn_ip = std::move(address);
          }
        } else {
          in_block = false;
        }
      }
      // The learned address wins over the one `ip` shows, even when the device's block was not
      // found.
      if (logged_ip) result.vpn_ip = logged_ip;
    } else {
      // No device learned: the first interface whose name looks like a tunnel, and an address
      // only from its own block.
      bool in_block = false;
      bool address_taken = false;
      for (auto line : lines) {
        if (auto name = ip_addr_header_name(line)) {
          bool tunnel = names_tunnel(*name);
          if (tunnel) result.has_vpn_interface = true;
          in_block = tunnel && !address_taken;
        } else if (in_block && is_block_line(line)) {
          if (is_ipv4_line(line)) {
            if (auto address = address_of(line)) {
              result.vpn_ip = std::move(address);
              address_taken = true;
              in_block = false;
            }
          }
        } else {
          in_block = false;
        }
      }
    }
  }

  // Searches the whole route text, not a single name, so one mention on any line is enough.
  if (outputs.route) result.has_vpn_routes = names_tunnel(*outputs.route);
  if (outputs.default_route) result.default_route_interface = default_route_interface(*outputs.default_route);
  return result;
}

}  // namespace vantory::daemon

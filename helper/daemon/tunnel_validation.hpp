#pragma once
// The answer to ValidateConnection from captured text: what the daemon believes (state, device
// and address learned from OpenVPN's output) next to what `ip` showed.
#include <optional>
#include <string>
#include <string_view>

#include "helper/protocol/protocol.hpp"

namespace vantory::daemon {

// What the readers learned and the state, copied at the start.
struct ValidationInputs {
  bool connected = false;
  std::optional<std::string> device;     // learned from OpenVPN's output
  std::optional<std::string> logged_ip;  // learned from OpenVPN's output
};

// Captured standard output of the three `ip` commands; absent when it could not be run.
struct IpOutputs {
  std::optional<std::string> addr;           // ip addr
  std::optional<std::string> route;          // ip route
  std::optional<std::string> default_route;  // ip route show default
};

// The whole result from captured text: no processes, no locks.
protocol::ValidationResult assemble_validation(const ValidationInputs& inputs, const IpOutputs& outputs);

// The interface of the default route: the word after "dev" on the first line that has one.
std::optional<std::string> default_route_interface(std::string_view ip_route_default_output);

// The interface name of a header line of `ip addr` ("5: tun0: <...>", "2: lab-c@if2: <...>"),
// or nothing when the line is not a header.
std::optional<std::string_view> ip_addr_header_name(std::string_view line);

}  // namespace vantory::daemon

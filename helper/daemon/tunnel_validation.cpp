#include "helper/daemon/tunnel_validation.hpp"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>

#include "common/log/log.hpp"
#include "common/timing/timing.hpp"
#include "helper/daemon/openvpn_output.hpp"

// The fuzz build compiles the text readers alone.
#if __has_include("helper/daemon/helper_daemon.hpp") && !defined(VANTORY_TEXT_ONLY)
#include "helper/daemon/helper_daemon.hpp"
#define VANTORY_HAVE_HELPER_DAEMON 1
#endif

extern char** environ;

namespace vantory::daemon {
namespace {

// The pieces between line feeds, a carriage return before a line feed removed, a last piece
// without a line feed included.
std::vector<std::string_view> output_lines(std::string_view text) {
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

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

bool is_ipv4_line(std::string_view line) { return contains(line, "inet ") && !contains(line, "inet6"); }

// The second word up to its first solidus, when the line has two words.
std::optional<std::string> address_of(std::string_view line) {
  auto words = split_words(line);
  if (words.size() < 2) return std::nullopt;
  return std::string(words[1].substr(0, words[1].find('/')));
}

bool is_block_line(std::string_view line) { return !line.empty() && line.front() == ' '; }

bool names_tunnel(std::string_view name) { return contains(name, "tun") || contains(name, "tap"); }

// `ip` from iproute2's own locations, not from whatever PATH the service was given.
const char* ip_program() {
  for (const char* candidate : {"/usr/sbin/ip", "/sbin/ip", "/usr/bin/ip", "/bin/ip"}) {
    if (::access(candidate, X_OK) == 0) return candidate;
  }
  return nullptr;
}

}  // namespace

std::optional<std::string_view> ip_addr_header_name(std::string_view line) {
  if (line.empty() || line.front() == ' ' || line.front() == '\t') return std::nullopt;
  auto words = split_words(line);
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
    auto words = split_words(line);
    for (std::size_t i = 0; i + 1 < words.size(); ++i) {
      if (words[i] == "dev") return std::string(words[i + 1]);
    }
  }
  return std::nullopt;
}

ValidationResult assemble_validation(const ValidationInputs& inputs, const IpOutputs& outputs) {
  ValidationResult result;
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
            if (auto address = address_of(line)) result.vpn_ip = std::move(address);
          }
        } else {
          in_block = false;
        }
      }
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

  if (outputs.route) result.has_vpn_routes = names_tunnel(*outputs.route);
  if (outputs.default_route) result.default_route_interface = default_route_interface(*outputs.default_route);
  return result;
}

std::optional<std::string> run_ip(std::initializer_list<std::string_view> arguments) {
  const char* program = ip_program();
  if (program == nullptr) return std::nullopt;

  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) return std::nullopt;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);

  std::vector<std::string> words{program};
  for (auto a : arguments) words.emplace_back(a);
  std::vector<char*> argv;
  for (auto& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);

  // A fixed, minimal environment: the daemon's may hold anything.
  char lang[] = "LC_ALL=C";
  char* env[] = {lang, nullptr};
  pid_t pid = -1;
  int rc = ::posix_spawn(&pid, program, &actions, nullptr, argv.data(), env);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  if (rc != 0) {
    ::close(out[0]);
    return std::nullopt;
  }

  // Bounded: a hung `ip` must not hold the daemon lock for ever.
  const auto deadline = std::chrono::steady_clock::now() + timing::ms(timing::Key::helper_ip_command_limit_ms);
  std::string bytes;
  char buffer[8192];
  bool timed_out = false;
  while (true) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      timed_out = true;
      break;
    }
    pollfd p{out[0], POLLIN, 0};
    int ready = ::poll(&p, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) {
      timed_out = ready == 0;
      break;
    }
    ssize_t n = ::read(out[0], buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(out[0]);
  if (timed_out) {
    log::warn("vantory_helper::daemon", "ip {} did not finish in time; stopped", fmt::join(words.begin() + 1, words.end(), " "));
    ::kill(pid, SIGKILL);
  }
  // Collect it; one that closed its output but lingers is stopped at the deadline as well.
  int status = 0;
  while (true) {
    pid_t r = ::waitpid(pid, &status, timed_out ? 0 : WNOHANG);
    if (r < 0 && errno == EINTR) continue;
    if (r != 0) break;
    if (std::chrono::steady_clock::now() >= deadline) {
      timed_out = true;
      ::kill(pid, SIGKILL);
      continue;
    }
    ::usleep(2000);
  }
  if (timed_out) return std::nullopt;
  return decode_utf8_lossy(bytes);
}

#ifdef VANTORY_HAVE_HELPER_DAEMON
ValidationResult validate_connection(HelperDaemon& daemon) {
  ValidationInputs inputs;
  if (auto state = daemon.connection_state->lock()) inputs.connected = (**state == ConnectionState::Connected);
  if (auto device = daemon.detected_vpn_device->lock()) inputs.device = **device;
  if (auto ip = daemon.detected_vpn_ip->lock()) inputs.logged_ip = **ip;

  IpOutputs outputs;
  outputs.addr = run_ip({"addr"});
  outputs.route = run_ip({"route"});
  outputs.default_route = run_ip({"route", "show", "default"});
  return assemble_validation(inputs, outputs);
}
#endif

}  // namespace vantory::daemon

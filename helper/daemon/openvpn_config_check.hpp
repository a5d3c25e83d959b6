#pragma once
// The helper runs OpenVPN as root with a configuration that a desktop process handed it, so
// the configuration is untrusted input. This checker lets OpenVPN start only when every
// directive is one that the options table (openvpn_options.hpp) allows: options that shape this
// one client tunnel. Anything else is refused with the reason the table gives (it runs a
// program, loads code, reads or writes a file by path, creates devices, listens, asks on a
// terminal ...), and a name the table does not hold is refused as unknown. A profile downloaded
// from the platform carries its keys inline and passes unchanged.
//
// The text is read the way OpenVPN 2.6 reads a configuration file: one directive per line,
// the first word its name (quoted or not, a leading "--" dropped, a byte order mark at the
// start of the file skipped), "#" or ";" at the start of a word beginning a comment, and
// <tag> ... </tag> blocks holding inline data, except <connection> whose body is more
// directives. Only blocks of key, certificate and credential material and <connection> pass:
// OpenVPN hands any other block it takes to its option as the argument (<providers> would
// load code). OpenVPN reads a long line in pieces, and inside blocks and connection bodies
// each piece counts as a line of its own, so text that looks like data or a comment here
// could reach it as a directive: every line longer than kMaxConfigLineBytes is refused
// (downloaded profiles never come near).
#include <cstddef>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace vantory::daemon {

// Largest configuration the helper accepts; real profiles are a few kilobytes.
inline constexpr std::size_t kMaxConfigBytes = 1024 * 1024;

// Longest line accepted, in bytes before its line feed (a carriage return counts): OpenVPN
// reads every line of up to this length, with its line feed, in one piece.
inline constexpr std::size_t kMaxConfigLineBytes = 254;

// A device a profile names with "dev" (the last one counts for OpenVPN).
struct NamedDevice {
  std::size_t line;
  std::string name;
};

// What the helper still checks of an accepted profile against the machine when it starts it.
struct CheckedProfile {
  std::vector<NamedDevice> devices;
};

// What the machine must be checked for when OpenVPN may be started with this text; otherwise one
// sentence naming the line and the directive that was refused (never the rest of the line).
std::expected<CheckedProfile, std::string> check_openvpn_config(std::string_view text);

}  // namespace vantory::daemon

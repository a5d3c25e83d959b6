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
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "helper/daemon/openvpn_pkcs12.hpp"

namespace vantory::daemon {

// Largest configuration the helper accepts; real profiles are a few kilobytes.
inline constexpr std::size_t kMaxConfigBytes = 1024 * 1024;

// Longest line accepted, in bytes before its line feed (a carriage return counts): OpenVPN
// reads every line of up to this length, with its line feed, in one piece.
inline constexpr std::size_t kMaxConfigLineBytes = 254;

// How the check learns whether OpenVPN reads an inline <pkcs12> body without a pass phrase.
using Pkcs12Reader = std::function<Pkcs12Reading(std::string_view body)>;

// Nothing when OpenVPN may be started with this text; otherwise one sentence naming the line and
// the directive that was refused (never the rest of the line). The <pkcs12> bodies are handed
// to pkcs12 in the order the check meets them.
std::expected<void, std::string> check_openvpn_config(std::string_view text, const Pkcs12Reader& pkcs12);

// The same, reading the <pkcs12> bodies here with OpenSSL: not for the root daemon, which
// leaves that to a child running as the user (openvpn_intake.hpp).
std::expected<void, std::string> check_openvpn_config(std::string_view text);

}  // namespace vantory::daemon

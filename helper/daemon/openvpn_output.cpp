#include "helper/daemon/openvpn_output.hpp"

#include <algorithm>
#include <ctime>

#include "common/text/words.hpp"

namespace vantory::daemon {
namespace {

bool starts_with_any(std::string_view word, std::initializer_list<std::string_view> prefixes) {
  return std::any_of(prefixes.begin(), prefixes.end(), [&](std::string_view p) { return word.starts_with(p); });
}

// OpenVPN's output is split at the C locale's white space: no byte above 0x7f is a blank.
std::vector<std::string_view> words_of(std::string_view line) { return text::split_words(line, text::Spaces::Ascii); }

constexpr ReaderTexts kStderrTexts{
    "openvpn-stderr-reader",
    "[OpenVPN stderr] {}",
    "OpenVPN fully connected",
    "OpenVPN error detected: {}",
    "Failed to lock state mutex (poisoned)",
    "Detected VPN device from logs: {}",
    "Detected VPN IP from PUSH_REPLY: {}",
    "Detected VPN IP from ifconfig command: {}",
    "Error reading OpenVPN stderr: {}",
};

constexpr ReaderTexts kStdoutTexts{
    "openvpn-stdout-reader",
    "[OpenVPN stdout] {}",
    "OpenVPN fully connected (detected via stdout)",
    "OpenVPN error detected (stdout): {}",
    "Failed to lock state mutex (poisoned) in stdout reader",
    "Detected VPN device from stdout: {}",
    "Detected VPN IP from PUSH_REPLY (stdout): {}",
    "Detected VPN IP from ifconfig command (stdout): {}",
    "Error reading OpenVPN stdout: {}",
};

// OpenVPN's message flags, as its machine-readable prefix writes them in hexadecimal.
constexpr unsigned kFlagFatal = 0x10;
constexpr unsigned kFlagNonFatal = 0x20;
constexpr unsigned kFlagWarn = 0x40;
constexpr std::size_t kMaxDeviceName = 15;  // IFNAMSIZ less its terminating byte

// The device OpenVPN says it opened, from its own message only: the whole message is
// "TUN/TAP device NAME opened" (or the older "Opened tun device NAME"), so a remote's name or a
// pushed text that holds those words inside another message names nothing.
std::optional<std::string> device_of(std::string_view line) {
  auto own = machine_readable_line(line);
  if (!own || (own->flags & (kFlagFatal | kFlagNonFatal | kFlagWarn)) != 0) return std::nullopt;
  const std::string_view message = own->message;
  std::string_view name;
  bool named_as_opened = false;  // "tun"/"tap" names; else the older form's "utun"/"tun"
  if (message.starts_with("TUN/TAP device ") && message.ends_with(" opened")) {
    name = message.substr(15, message.size() - 15 - 7);
    named_as_opened = true;
  } else if (message.starts_with("Opened utun device ") || message.starts_with("Opened tun device ")) {
    name = message.substr(message.find(" device ") + 8);
  } else {
    return std::nullopt;
  }
  const bool prefixed =
      named_as_opened ? starts_with_any(name, {"tun", "tap"}) : starts_with_any(name, {"utun", "tun"});
  if (name.empty() || name.size() > kMaxDeviceName || words_of(name).size() != 1 || words_of(name)[0] != name ||
      name.contains('/') || !prefixed)
    return std::nullopt;
  return std::string(name);
}

// The first word after the first occurrence of marker, when it is an address.
std::optional<std::string> address_after(std::string_view line, std::string_view marker) {
  auto at = line.find(marker);
  if (at == std::string_view::npos) return std::nullopt;
  auto words = words_of(line.substr(at + marker.size()));
  if (words.empty()) return std::nullopt;
  return std::optional<std::string>(std::string(words.front()));
}

}  // namespace

const ReaderTexts& reader_texts(OutputStream stream) {
  return stream == OutputStream::Stderr ? kStderrTexts : kStdoutTexts;
}

std::string_view classify_level(std::string_view line) {
  auto own = machine_readable_line(line);
  // Before the machine-readable form takes effect OpenVPN writes its option errors bare; any
  // other line without the form is text, whatever words it holds.
  if (!own) return line.starts_with("Options error: ") ? "ERROR" : "INFO";
  if ((own->flags & (kFlagFatal | kFlagNonFatal)) != 0) return "ERROR";
  if ((own->flags & kFlagWarn) != 0) return "WARN";
  const std::string_view message = own->message;
  if (message == "Initialization Sequence Completed") return "SUCCESS";
  if (message == "Initialization Sequence Completed With Errors") return "ERROR";
  if (message.starts_with("NOTE: ") || message.starts_with("Note: ")) return "NOTE";
  return "INFO";
}

LineFacts examine_line(std::string_view line) {
  LineFacts facts;
  facts.level = classify_level(line);

  // Only OpenVPN's own line says so: the text alone can be printed by a profile's or a server's
  // echo, or inside a quoted push. (A management ">STATE:...,CONNECTED," line is not taken
  // either: the management interface is refused, so such a line on standard output could only
  // be printed text.)
  if (auto message = machine_readable_message(line))
    facts.connected = *message == "Initialization Sequence Completed" ||
                      *message == "Initialization Sequence Completed With Errors";
  if (!facts.connected) {
    for (std::string_view marker : {"ERROR", "Fatal", "Exiting", "TLS Error", "TLS handshake failed", "tls-error"}) {
      if (line.contains(marker)) {
        facts.error = true;
        break;
      }
    }
  }

  facts.device = device_of(line);

  if (line.contains("PUSH_REPLY") || line.contains("PUSH: Received")) {
    auto word = address_after(line, "ifconfig ");
    if (word && is_address_candidate(*word)) facts.pushed_address = std::move(word);
  } else if (line.contains("/sbin/ifconfig") || line.contains("/usr/sbin/ifconfig")) {
    auto words = words_of(line);
    // The first two words of a machine-readable line are its time stamp and its flags.
    for (std::size_t i = 2; i < words.size(); ++i) {
      if (is_address_candidate(words[i])) {
        facts.configured_address = std::string(words[i]);
        break;
      }
    }
  } else if (line.contains("net_addr_v4_add: ")) {
    // OpenVPN 2.6 on Linux sets the address through netlink instead of running ifconfig:
    // "net_addr_v4_add: 10.8.0.2/24 dev tun0".
    auto word = address_after(line, "net_addr_v4_add: ");
    if (word) {
      auto address = word->substr(0, word->find('/'));
      if (is_address_candidate(address)) facts.configured_address = std::move(address);
    }
  }
  return facts;
}

std::optional<MachineLine> machine_readable_line(std::string_view line) {
  auto is_digit = [](char c) { return c >= '0' && c <= '9'; };
  auto is_hex = [&](char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); };
  std::size_t i = 0;
  auto run = [&](auto accepts) {
    const std::size_t start = i;
    while (i < line.size() && accepts(line[i])) ++i;
    return i > start;
  };
  if (!run(is_digit) || i >= line.size() || line[i++] != '.') return std::nullopt;
  if (!run(is_digit) || i >= line.size() || line[i++] != ' ') return std::nullopt;
  const std::size_t flags_at = i;
  if (!run(is_hex) || i >= line.size() || line[i++] != ' ') return std::nullopt;
  const std::string_view hex = line.substr(flags_at, i - 1 - flags_at);
  if (hex.size() > 8) return std::nullopt;  // OpenVPN's flags are one 32-bit word
  unsigned flags = 0;
  for (char c : hex) flags = flags * 16 + static_cast<unsigned>(is_digit(c) ? c - '0' : (c | 0x20) - 'a' + 10);
  return MachineLine{flags, line.substr(i)};
}

std::optional<std::string_view> machine_readable_message(std::string_view line) {
  auto own = machine_readable_line(line);
  if (!own) return std::nullopt;
  return own->message;
}

bool is_address_candidate(std::string_view word) {
  if (word.find('.') == std::string_view::npos) return false;
  return std::all_of(word.begin(), word.end(), [](char c) { return c == '.' || (c >= '0' && c <= '9'); });
}

std::vector<std::string> LineAssembler::feed(std::string_view bytes) {
  std::vector<std::string> lines;
  while (!bytes.empty()) {
    auto newline = bytes.find('\n');
    std::string_view piece = bytes.substr(0, newline);
    // Fill up to the cut size; what does not fit waits for the next round.
    std::size_t room = max_line_ - pending_.size();
    if (piece.size() >= room && (newline == std::string_view::npos || piece.size() > room)) {
      pending_.append(piece.substr(0, room));
      lines.push_back(std::move(pending_));
      pending_.clear();
      bytes.remove_prefix(room);
      continue;
    }
    pending_.append(piece);
    if (newline == std::string_view::npos) break;
    if (!pending_.empty() && pending_.back() == '\r') pending_.pop_back();
    lines.push_back(std::move(pending_));
    pending_.clear();
    bytes.remove_prefix(newline + 1);
  }
  return lines;
}

std::optional<std::string> LineAssembler::finish() {
  if (pending_.empty()) return std::nullopt;
  std::string last = std::move(pending_);
  pending_.clear();
  if (last.back() == '\r') last.pop_back();
  return last;
}

std::string local_timestamp() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char text[32];
  std::size_t n = std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
  return std::string(text, n);
}

}  // namespace vantory::daemon

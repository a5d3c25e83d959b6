#include "helper/daemon/openvpn_config_check.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <optional>
#include <vector>

#include "common/text/words.hpp"
#include "helper/daemon/openvpn_local_port.hpp"
#include "helper/daemon/openvpn_options.hpp"
#include "helper/daemon/openvpn_pkcs12.hpp"

namespace vantory::daemon {
namespace {

// The blocks whose body OpenVPN takes as key, certificate or credential material (never as a
// path, a program or a name to load).
constexpr std::array<std::string_view, 16> kDataBlocks{
    "ca",        "cert",           "key",          "extra-certs",          "pkcs12",         "tls-auth",
    "tls-crypt", "tls-crypt-v2",   "secret",       "crl-verify",           "dh",             "http-proxy-user-pass",
    "auth-user-pass", "peer-fingerprint", "verify-hash", "auth-gen-token-secret"};

// OpenVPN's white space, whatever the locale: no byte above 0x7f counts.
using text::is_ascii_space;
constexpr auto kSpaces = text::Spaces::Ascii;

struct Tokens {
  std::vector<std::string> words;
  bool unterminated_quote = false;
  // A backslash OpenVPN would refuse or read across the line end: the line is not read the same
  // way by both, so it is refused.
  bool bad_escape = false;
};

// OpenVPN keeps at most this many words of a line and drops the rest.
constexpr std::size_t kMaxWords = 16;

// Splits one line as OpenVPN does, character by character:
// - outside single quotes a backslash marks the next character as escaped; an escaped character
//   must be a backslash, a double quote or white space (anything else makes OpenVPN drop the line);
// - between words white space is skipped, escaped or not, and "#" or ";" ends the line, escaped or
//   not; an unescaped '"' or '\'' opens a quoted word, anything else (an escaped quote too) starts
//   a plain word;
// - a plain word ends at unescaped white space; a "..." word at an unescaped '"'; a '...' word at
//   the next '\'' (no escapes inside).
Tokens tokenize(std::string_view line) {
  enum class State { Between, Plain, Quoted, SingleQuoted };
  Tokens out;
  State state = State::Between;
  bool escaped = false;
  std::string word;
  for (std::size_t i = 0; i <= line.size() && out.words.size() < kMaxWords; ++i) {
    // The line's end reads as white space, as the line feed OpenVPN keeps does.
    const bool at_end = i == line.size();
    const char in = at_end ? '\n' : line[i];
    if (!escaped && in == '\\' && state != State::SingleQuoted) {
      escaped = true;
      continue;
    }
    if (escaped && at_end) {  // a backslash at the very end escapes the line feed itself
      out.bad_escape = true;
      return out;
    }
    char taken = 0;
    bool done = false;
    switch (state) {
      case State::Between:
        if (is_ascii_space(in)) break;
        if (in == '#' || in == ';') return out;
        if (!escaped && in == '"') state = State::Quoted;
        else if (!escaped && in == '\'') state = State::SingleQuoted;
        else { taken = in; state = State::Plain; }
        break;
      case State::Plain:
        if (!escaped && is_ascii_space(in))
          done = true;
        else taken = in;
        break;
      case State::Quoted:
        if (!escaped && in == '"') done = true;
        else taken = in;
        break;
      case State::SingleQuoted:
        if (in == '\'') done = true;
        else taken = in;
        break;
    }
    if (escaped && taken && !(taken == '\\' || taken == '"' || is_ascii_space(taken))) {
      out.bad_escape = true;
      return out;
    }
    escaped = false;
    if (taken) word.push_back(taken);
    if (done) {
      out.words.push_back(std::move(word));
      word.clear();
      state = State::Between;
    }
  }
  if (state == State::Quoted || state == State::SingleQuoted) out.unterminated_quote = true;
  return out;
}

std::string refusal(std::size_t line, std::string_view name, std::string_view why) {
  return fmt::format("The configuration was refused: line {} uses \"{}\", {}.", line, name, why);
}

// A name as the refusal shows it: it came from the profile, so every byte that is not printable
// ASCII (and the quotation mark and backslash) is written as \xNN.
std::string shown(std::string_view name) {
  std::string out;
  for (unsigned char c : name) {
    if (c > 0x20 && c < 0x7f && c != '"' && c != '\\') out.push_back(static_cast<char>(c));
    else out += fmt::format("\\x{:02x}", c);
  }
  return out;
}

bool is_server_protocol(std::string_view protocol) { return text::ascii_lower(protocol).ends_with("-server"); }

// What the whole profile has shown so far.
struct Profile {
  LocalPortRule ports;
  const Pkcs12Reader* pkcs12 = nullptr;
};

// What one scope (the top level, or one <connection> body) has shown so far.
struct Scope {
  Profile* profile = nullptr;
  bool top = true;
  LocalPortRule::Scope ports;
  // Inline proxy credentials that an "http-proxy ... auto" of this scope would use.
  bool proxy_credentials = false;
  // The first "http-proxy ... auto" line of this scope; without credentials OpenVPN asks for
  // them on a terminal as soon as the proxy wants them.
  std::optional<std::size_t> proxy_asks;
};

// The refusal for one directive (its words, name first), if any.
std::optional<std::string> judge(const std::vector<std::string>& words, std::size_t line, Scope& scope,
                                 int depth = 0) {
  if (words.empty()) return std::nullopt;
  std::string_view raw = words.front();
  if (raw.starts_with("--")) raw.remove_prefix(2);
  const std::string name = text::ascii_lower(raw);
  const std::size_t arguments = words.size() - 1;

  const auto entry = find_openvpn_option(name);
  if (!entry) {
    // Whatever a newer OpenVPN adds under this prefix belongs to the management interface.
    if (name.starts_with("management")) return refusal(line, shown(name), refusal_reason(OptionClass::Management));
    return refusal(line, shown(name), "which this helper does not know");
  }
  auto refuse = [&](OptionClass kind) { return refusal(line, entry->name, refusal_reason(kind)); };
  if (auto port = scope.profile->ports.directive(scope.ports, words, line, scope.top, depth > 0))
    return refusal(port->line, port->option, port->reason);
  // OpenVPN opens a named device again at every restart: a device another user made meanwhile
  // would be attached, whatever was checked at the start. "tun" and "tap" make it ask the kernel
  // for a new device of its own each time; "null" opens none.
  if (entry->name == "dev" && arguments >= 1 && !(words[1] == "tun" || words[1] == "tap" || words[1] == "null"))
    return refusal(line, entry->name,
                   "which names a network device (only \"dev tun\", \"dev tap\" and \"dev null\" let OpenVPN make one of "
                   "its own)");
  auto argument = [&](std::size_t n) { return arguments >= n ? text::ascii_lower(words[n]) : std::string(); };

  switch (entry->rule) {
    case ArgumentRule::Plain:
      break;
    case ArgumentRule::InlineOnly:
      return refuse(entry->kind);  // on a line of its own the argument names a file
    case ArgumentRule::NoneOrInline:
      if (arguments == 1 && words[1] == "none") return std::nullopt;
      return refuse(entry->kind);
    case ArgumentRule::Credentials:
    case ArgumentRule::PassPhrase:
      return refuse(arguments == 0 ? OptionClass::Terminal : entry->kind);
    case ArgumentRule::HttpProxy:
      if (arguments < 3) return std::nullopt;
      if (argument(3) == "stdin") return refuse(OptionClass::Terminal);
      if (argument(3) == "auto" || argument(3) == "auto-nct") {
        if (!scope.proxy_credentials && !scope.proxy_asks) scope.proxy_asks = line;
        return std::nullopt;
      }
      return refuse(OptionClass::FileByPath);
    case ArgumentRule::SocksProxy:
      if (arguments < 3) return std::nullopt;
      return refuse(argument(3) == "stdin" ? OptionClass::Terminal : OptionClass::FileByPath);
    case ArgumentRule::Protocol:
      if (arguments >= 1 && is_server_protocol(words[1])) return refuse(OptionClass::Listens);
      return std::nullopt;
    case ArgumentRule::RemoteProtocol:
      if (arguments >= 3 && is_server_protocol(words[3])) return refuse(OptionClass::Listens);
      return std::nullopt;
    case ArgumentRule::Mode:
      if (arguments >= 1 && argument(1) != "p2p") return refuse(OptionClass::Listens);
      return std::nullopt;
    case ArgumentRule::AuthRetry:
      if (argument(1) == "interact") return refuse(OptionClass::Terminal);
      return std::nullopt;
    case ArgumentRule::Setenv:
      // "setenv opt NAME ..." is NAME itself, only marked as optional.
      if (arguments >= 2 && argument(1) == "opt" && depth < 8)
        return judge(std::vector<std::string>(words.begin() + 2, words.end()), line, scope, depth + 1);
      // FORWARD_COMPATIBLE makes OpenVPN skip the lines it cannot read instead of stopping: every
      // line is judged here on its own and an unknown name refused, so nothing can hide behind it
      // (the local port rule counts a line that keeps OpenVPN from binding only when OpenVPN
      // reads it). Any other variable only reaches the environment of scripts and plugins, which are
      // refused, and of programs OpenVPN runs to set addresses and routes: this OpenVPN does
      // that over netlink and runs none (the option that would name such a program is refused).
      // Variables OpenVPN reads itself (REMOTE_RANDOM_HOSTNAME, PUSH_PEER_INFO, IV_ and UV_
      // peer information for the server) shape this tunnel only.
      return std::nullopt;
  }
  if (entry->kind == OptionClass::Allowed) return std::nullopt;
  return refuse(entry->kind);
}

struct Line {
  std::string_view text;
  std::size_t number;
};

// Inline credentials whose second line (the password) is empty make OpenVPN ask for the
// password on a terminal.
bool holds_password(const std::vector<Line>& lines, std::size_t open, std::size_t close) {
  if (open + 2 >= close) return false;
  return !text::trim(lines[open + 2].text, kSpaces).empty();
}

// The body of a block, as one text.
std::string body_of(const std::vector<Line>& lines, std::size_t open, std::size_t close) {
  std::string body;
  for (std::size_t k = open + 1; k < close; ++k) {
    body += lines[k].text;
    body += '\n';
  }
  return body;
}

// An encrypted private key makes OpenVPN ask for its pass phrase on a terminal.
bool encrypted_key(const std::vector<Line>& lines, std::size_t open, std::size_t close) {
  for (std::size_t k = open + 1; k < close; ++k) {
    const std::string_view t = lines[k].text;
    if ((t.starts_with("-----BEGIN ") || t.starts_with("Proc-Type:")) && t.find("ENCRYPTED") != std::string_view::npos)
      return true;
  }
  return false;
}

std::expected<void, std::string> proxy_asks(const Scope& scope) {
  if (scope.proxy_asks && !scope.proxy_credentials)
    return std::unexpected(refusal(*scope.proxy_asks, "http-proxy", refusal_reason(OptionClass::Terminal)));
  return {};
}

std::expected<void, std::string> check_lines(const std::vector<Line>& lines, std::size_t begin, std::size_t end,
                                             int depth, Scope& scope) {
  for (std::size_t i = begin; i < end; ++i) {
    const Line& line = lines[i];
    Tokens tokens = tokenize(line.text);
    if (tokens.unterminated_quote)
      return std::unexpected(fmt::format("The configuration was refused: line {} has no closing quotation mark.", line.number));
    if (tokens.bad_escape)
      return std::unexpected(fmt::format(
          "The configuration was refused: line {} has a backslash that escapes something other than a backslash, a "
          "quotation mark or a blank.",
          line.number));
    if (tokens.words.empty()) continue;

    // A block opens with its tag alone on the line, spelt like a directive ("--<ca>" too).
    std::string_view first = tokens.words.front();
    if (first.starts_with("--")) first.remove_prefix(2);
    if (tokens.words.size() == 1 && first.size() >= 3 && first.front() == '<' && first.back() == '>') {
      const std::string tag(first.substr(1, first.size() - 2));
      const bool connection = tag == "connection";
      if (!connection && std::find(kDataBlocks.begin(), kDataBlocks.end(), tag) == kDataBlocks.end()) {
        // A tag OpenVPN would take as a refused option is refused as that option, the body
        // standing as its argument.
        Profile unused;
        Scope ignored;
        ignored.profile = &unused;
        if (tag == text::ascii_lower(tag))
          if (auto refused = judge({tag, "[inline]"}, line.number, ignored)) return std::unexpected(std::move(*refused));
        return std::unexpected(fmt::format(
            "The configuration was refused: line {} opens an inline block that holds no key, certificate or connection "
            "data.",
            line.number));
      }
      // Inline data up to the line that starts (after white space) with the closing tag.
      const std::string close = "</" + tag + ">";
      std::size_t j = i + 1;
      for (; j < end; ++j) {
        std::string_view t = text::trim(lines[j].text, kSpaces);
        if (!t.starts_with(close)) continue;
        t.remove_prefix(close.size());
        if (!text::trim(t, kSpaces).empty())
          return std::unexpected(fmt::format(
              "The configuration was refused: line {} has text after the closing tag {}.", lines[j].number, close));
        break;
      }
      if (j >= end)
        return std::unexpected(fmt::format("The configuration was refused: the block <{}> opened on line {} is never closed.",
                                           tag, line.number));
      if (tag == "key" && encrypted_key(lines, i, j))
        return std::unexpected(refusal(
            line.number, tag, fmt::format("{} (the key is encrypted)", refusal_reason(OptionClass::Terminal))));
      if (tag == "pkcs12") {
        switch ((*scope.profile->pkcs12)(body_of(lines, i, j))) {
          case Pkcs12Reading::Readable:
            break;
          case Pkcs12Reading::NeedsPassPhrase:
            return std::unexpected(refusal(
                line.number, tag,
                fmt::format("{} (the PKCS#12 data is protected by a pass phrase)", refusal_reason(OptionClass::Terminal))));
          case Pkcs12Reading::NotPkcs12:
            return std::unexpected(fmt::format(
                "The configuration was refused: line {} opens a <pkcs12> block that holds no PKCS#12 data in base64.",
                line.number));
          case Pkcs12Reading::TooCostly:
            return std::unexpected(fmt::format(
                "The configuration was refused: line {} opens a <pkcs12> block that asks for more than {} rounds of "
                "key derivation.",
                line.number, kMaxPkcs12Rounds));
          case Pkcs12Reading::Unread:
            return std::unexpected(fmt::format(
                "The configuration was refused: line {} opens a <pkcs12> block whose reading failed.", line.number));
        }
      }
      if (tag == "auth-user-pass" || tag == "http-proxy-user-pass") {
        if (!holds_password(lines, i, j))
          return std::unexpected(refusal(
              line.number, tag,
              fmt::format("{} (the block holds no password)", refusal_reason(OptionClass::Terminal))));
        if (tag == "http-proxy-user-pass") scope.proxy_credentials = true;
      }
      // A connection block holds directives of its own; every other block holds data.
      if (connection) {
        if (depth >= 4)
          return std::unexpected(fmt::format("The configuration was refused: line {} nests connection blocks.", line.number));
        // The body starts from the options read so far: a proxy of this scope that still waits
        // for its credentials would ask for them there.
        if (auto asks = proxy_asks(scope); !asks) return asks;
        // A body starts from the options read before it.
        Scope inner_scope{.profile = scope.profile,
                          .top = false,
                          .ports = scope.ports,
                          .proxy_credentials = scope.proxy_credentials,
                          .proxy_asks = std::nullopt};
        inner_scope.ports.remote_protocols.clear();
        auto inner = check_lines(lines, i + 1, j, depth + 1, inner_scope);
        if (!inner) return inner;
        scope.profile->ports.connection_closed(inner_scope.ports);
        if (auto asks = proxy_asks(inner_scope); !asks) return asks;
      }
      i = j;
      continue;
    }

    if (auto refused = judge(tokens.words, line.number, scope)) return std::unexpected(std::move(*refused));
  }
  return {};
}

}  // namespace

std::expected<void, std::string> check_openvpn_config(std::string_view text, const Pkcs12Reader& pkcs12) {
  if (text.size() > kMaxConfigBytes)
    return std::unexpected(fmt::format("The configuration was refused: it is larger than {} bytes.", kMaxConfigBytes));
  if (text.find('\0') != std::string_view::npos)
    return std::unexpected(std::string("The configuration was refused: it contains a NUL byte."));
  // OpenVPN skips a UTF-8 byte order mark at the start of the file (it still counts towards
  // the first line's length).
  const bool bom = text.starts_with("\xEF\xBB\xBF");
  if (bom) text.remove_prefix(3);

  std::vector<Line> lines;
  std::size_t number = 1;
  while (true) {
    auto newline = text.find('\n');
    Line line{text.substr(0, newline), number++};
    if (line.text.size() + (bom && line.number == 1 ? 3 : 0) > kMaxConfigLineBytes)
      return std::unexpected(fmt::format("The configuration was refused: line {} is longer than {} bytes.", line.number,
                                         kMaxConfigLineBytes));
    lines.push_back(line);
    if (newline == std::string_view::npos) break;
    text.remove_prefix(newline + 1);
  }
  Profile profile;
  profile.pkcs12 = &pkcs12;
  Scope top;
  top.profile = &profile;
  if (auto checked = check_lines(lines, 0, lines.size(), 0, top); !checked) return std::unexpected(checked.error());
  if (auto asks = proxy_asks(top); !asks) return std::unexpected(asks.error());
  if (auto port = profile.ports.verdict(top.ports)) return std::unexpected(refusal(port->line, port->option, port->reason));
  return {};
}

std::expected<void, std::string> check_openvpn_config(std::string_view text) {
  return check_openvpn_config(text, read_inline_pkcs12);
}

}  // namespace vantory::daemon

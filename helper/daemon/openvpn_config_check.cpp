#include "helper/daemon/openvpn_config_check.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <vector>

#include <fmt/format.h>

namespace vantory::daemon {
namespace {

enum class Kind {
  Program,          // runs a program
  ScriptSecurity,   // lets OpenVPN run programs
  Code,             // loads a library or a provider
  Management,       // opens a management interface
  Detach,           // leaves the helper's supervision
  Directory,        // changes directory
  File,             // reads or writes a file named by path
  KeyFile,          // key or certificate material from a file (inline is fine)
  KeyFileUnlessNone,// as KeyFile, but "none" names no file
  FileWhenArgument, // a file when any argument is given (bare: asks on the console)
  FileThirdArgument,// a file when a third argument is given
};

struct Rule {
  std::string_view name;
  Kind kind;
};

constexpr std::array kRules{
    Rule{"up", Kind::Program},
    Rule{"down", Kind::Program},
    Rule{"route-up", Kind::Program},
    Rule{"route-pre-down", Kind::Program},
    Rule{"ipchange", Kind::Program},
    Rule{"tls-verify", Kind::Program},
    Rule{"tls-crypt-v2-verify", Kind::Program},
    Rule{"auth-user-pass-verify", Kind::Program},
    Rule{"learn-address", Kind::Program},
    Rule{"client-connect", Kind::Program},
    Rule{"client-disconnect", Kind::Program},
    Rule{"client-crresponse", Kind::Program},
    Rule{"iproute", Kind::Program},
    Rule{"dns-updown", Kind::Program},
    Rule{"script-security", Kind::ScriptSecurity},
    Rule{"plugin", Kind::Code},
    Rule{"engine", Kind::Code},
    Rule{"providers", Kind::Code},
    Rule{"pkcs11-providers", Kind::Code},
    Rule{"show-pkcs11-ids", Kind::Code},
    Rule{"daemon", Kind::Detach},
    Rule{"inetd", Kind::Detach},
    Rule{"cd", Kind::Directory},
    Rule{"chroot", Kind::Directory},
    Rule{"config", Kind::File},
    Rule{"log", Kind::File},
    Rule{"log-append", Kind::File},
    Rule{"writepid", Kind::File},
    Rule{"status", Kind::File},
    Rule{"tmp-dir", Kind::File},
    Rule{"tls-export-cert", Kind::File},
    Rule{"ifconfig-pool-persist", Kind::File},
    Rule{"replay-persist", Kind::File},
    Rule{"client-config-dir", Kind::File},
    Rule{"dev-node", Kind::File},
    Rule{"genkey", Kind::File},
    Rule{"auth-gen-token-secret", Kind::File},
    Rule{"capath", Kind::File},
    Rule{"ca", Kind::KeyFile},
    Rule{"cert", Kind::KeyFile},
    Rule{"key", Kind::KeyFile},
    Rule{"extra-certs", Kind::KeyFile},
    Rule{"pkcs12", Kind::KeyFile},
    Rule{"tls-auth", Kind::KeyFile},
    Rule{"tls-crypt", Kind::KeyFile},
    Rule{"tls-crypt-v2", Kind::KeyFile},
    Rule{"secret", Kind::KeyFile},
    Rule{"crl-verify", Kind::KeyFile},
    Rule{"http-proxy-user-pass", Kind::KeyFile},
    Rule{"dh", Kind::KeyFileUnlessNone},
    Rule{"auth-user-pass", Kind::FileWhenArgument},
    Rule{"askpass", Kind::FileWhenArgument},
    Rule{"http-proxy", Kind::FileThirdArgument},
    Rule{"socks-proxy", Kind::FileThirdArgument},
    Rule{"port-share", Kind::FileThirdArgument},
};

// The blocks whose body OpenVPN takes as key, certificate or credential material (never as a
// path, a program or a name to load).
constexpr std::array<std::string_view, 16> kDataBlocks{
    "ca",        "cert",           "key",          "extra-certs",          "pkcs12",         "tls-auth",
    "tls-crypt", "tls-crypt-v2",   "secret",       "crl-verify",           "dh",             "http-proxy-user-pass",
    "auth-user-pass", "peer-fingerprint", "verify-hash", "auth-gen-token-secret"};

// OpenVPN's white space, whatever the locale: no byte above 0x7f counts.
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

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
        if (is_space(in)) break;
        if (in == '#' || in == ';') return out;
        if (!escaped && in == '"') state = State::Quoted;
        else if (!escaped && in == '\'') state = State::SingleQuoted;
        else { taken = in; state = State::Plain; }
        break;
      case State::Plain:
        if (!escaped && is_space(in)) done = true;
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
    if (escaped && taken && !(taken == '\\' || taken == '"' || is_space(taken))) {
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

std::string_view reason(Kind kind) {
  switch (kind) {
    case Kind::Program: return "which runs a program as root";
    case Kind::ScriptSecurity: return "which lets OpenVPN run programs as root";
    case Kind::Code: return "which loads code into OpenVPN";
    case Kind::Management: return "which opens a management interface";
    case Kind::Detach: return "which detaches OpenVPN from the helper";
    case Kind::Directory: return "which changes OpenVPN's directory";
    case Kind::File:
    case Kind::FileWhenArgument:
    case Kind::FileThirdArgument: return "which reads or writes a file by path as root";
    case Kind::KeyFile:
    case Kind::KeyFileUnlessNone: return "which reads key or certificate material from a file (it must be inline)";
  }
  return "which is not allowed";
}

std::string refusal(std::size_t line, std::string_view name, std::string_view why) {
  return fmt::format("The configuration was refused: line {} uses \"{}\", {}.", line, name, why);
}

// The refusal for one directive (its words, name first), if any.
std::optional<std::string> judge(const std::vector<std::string>& words, std::size_t line, int depth = 0) {
  if (words.empty()) return std::nullopt;
  std::string_view raw = words.front();
  if (raw.starts_with("--")) raw.remove_prefix(2);
  const std::string name = lower(raw);
  const std::size_t arguments = words.size() - 1;

  // "setenv opt NAME ..." is NAME itself, only marked as optional.
  if (name == "setenv" && words.size() >= 3 && lower(words[1]) == "opt" && depth < 8)
    return judge(std::vector<std::string>(words.begin() + 2, words.end()), line, depth + 1);

  if (name.starts_with("management")) return refusal(line, name, reason(Kind::Management));
  for (const auto& rule : kRules) {
    if (rule.name != name) continue;
    switch (rule.kind) {
      case Kind::KeyFileUnlessNone:
        if (arguments == 1 && words[1] == "none") return std::nullopt;
        break;
      case Kind::FileWhenArgument:
        if (arguments == 0) return std::nullopt;
        break;
      case Kind::FileThirdArgument:
        if (arguments < 3) return std::nullopt;
        if (name == "http-proxy" && (words[3] == "auto" || words[3] == "auto-nct" || words[3] == "stdin"))
          return std::nullopt;
        break;
      default:
        break;
    }
    return refusal(line, rule.name, reason(rule.kind));
  }
  return std::nullopt;
}

struct Line {
  std::string_view text;
  std::size_t number;
};

std::expected<void, std::string> check_lines(const std::vector<Line>& lines, std::size_t begin, std::size_t end,
                                             int depth) {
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
        // A tag OpenVPN would take as a dangerous option is refused as that option.
        if (tag == lower(tag))
          if (auto refused = judge({tag}, line.number)) return std::unexpected(std::move(*refused));
        return std::unexpected(fmt::format(
            "The configuration was refused: line {} opens an inline block that holds no key, certificate or connection "
            "data.",
            line.number));
      }
      // Inline data up to the line that starts (after white space) with the closing tag.
      const std::string close = "</" + tag + ">";
      std::size_t j = i + 1;
      for (; j < end; ++j) {
        std::string_view t = lines[j].text;
        while (!t.empty() && is_space(t.front())) t.remove_prefix(1);
        if (!t.starts_with(close)) continue;
        t.remove_prefix(close.size());
        while (!t.empty() && is_space(t.front())) t.remove_prefix(1);
        if (!t.empty())
          return std::unexpected(fmt::format(
              "The configuration was refused: line {} has text after the closing tag {}.", lines[j].number, close));
        break;
      }
      if (j >= end)
        return std::unexpected(fmt::format("The configuration was refused: the block <{}> opened on line {} is never closed.",
                                           tag, line.number));
      // A connection block holds directives of its own; every other block holds data.
      if (connection) {
        if (depth >= 4)
          return std::unexpected(fmt::format("The configuration was refused: line {} nests connection blocks.", line.number));
        auto inner = check_lines(lines, i + 1, j, depth + 1);
        if (!inner) return inner;
      }
      i = j;
      continue;
    }

    if (auto refused = judge(tokens.words, line.number)) return std::unexpected(std::move(*refused));
  }
  return {};
}

}  // namespace

std::expected<void, std::string> check_openvpn_config(std::string_view text) {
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
  return check_lines(lines, 0, lines.size(), 0);
}

}  // namespace vantory::daemon

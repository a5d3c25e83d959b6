/*
 * Reduces a configuration to an allowlist of directives in their original order, then appends
 * markers for the inline blocks found. Lines are trimmed first, and block tracking runs before the
 * allowlist, so block contents are dropped even when they look like a permitted directive. If the
 * default redactor is unavailable, the result is a single marker and no configuration text.
 */
#include "app/diagnostics/bundle/config_summary.hpp"

#include <array>
#include <optional>

#include "app/diagnostics/bundle/redact.hpp"
#include "common/text/words.hpp"

namespace vantory::app::diagnostics::bundle {

using text::split_lines;
using text::trim;
namespace {

// The trailing spaces are part of the match: "auth " keeps "auth SHA256" but not "auth-user-pass".
// "persist-" has none, so it covers both persist-key and persist-tun.
constexpr std::array<std::string_view, 12> kKeptPrefixes = {
    "remote ", "proto ", "dev ", "cipher ", "auth ", "resolv-retry ", "nobind", "persist-", "verb ", "mssfix",
    "fragment", "tun-mtu"};

bool kept(std::string_view line) {
  if (line == "client" || line.starts_with('#')) return true;
  for (auto prefix : kKeptPrefixes)
    if (line.starts_with(prefix)) return true;
  return false;
}

// "<name>" opening an inline block: its name. A <connection> block holds ordinary directives.
std::optional<std::string_view> block_opened(std::string_view line) {
  // The shortest accepted tag is "<a>". For "<ca>", four characters long, the name is the two
  // characters after "<".
  if (line.size() < 3 || line.front() != '<' || line.back() != '>' || line[1] == '/') return std::nullopt;
  auto name = line.substr(1, line.size() - 2);
  for (char c : name)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_'))
      return std::nullopt;
  // Not treating this as a block lets the remote and proto lines inside it reach the allowlist,
  // which drops the tag lines themselves.
  if (name == "connection") return std::nullopt;
  return name;
}

}  // namespace

std::vector<std::string> config_summary(std::string_view content) {
  const auto& redactor = default_redactor();
  if (!redactor) return {std::string(kRedactionUnavailable)};
  return config_summary(content, *redactor);
}

std::vector<std::string> config_summary(std::string_view content, const Redactor& redactor) {
  std::vector<std::string> out;
  std::optional<std::string> inside;  // the open inline block, whose lines never leave
  for (auto raw : split_lines(content)) {
    auto line = trim(raw);
    if (line.empty()) continue;
    if (inside) {
      // Only the matching closing tag ends a block: after "<ca>" everything is skipped until
      // "</ca>", other opening tags included. A block that is never closed drops the rest of the
      // lines.
      if (line == "</" + *inside + ">") inside.reset();
      continue;
    }
    if (auto name = block_opened(line)) {
      inside = std::string(*name);
      continue;
    }
    if (!kept(line)) continue;
    // Comments are free text and go through the redactor; permitted directives are copied as they
    // stand.
    out.push_back(line.starts_with('#') ? redactor.apply(line) : std::string(line));
  }
  // The markers come from a search of the whole content, so each appears at most once, in this
  // fixed order, however many blocks of its kind exist.
  if (content.find("<ca>") != std::string_view::npos) out.emplace_back("<ca> [inline certificate \u2014 redacted]");
  if (content.find("<cert>") != std::string_view::npos)
    out.emplace_back("<cert> [inline certificate \u2014 redacted]");
  if (content.find("<key>") != std::string_view::npos) out.emplace_back("<key> [inline key \u2014 redacted]");
  if (content.find("<tls-auth>") != std::string_view::npos || content.find("<tls-crypt>") != std::string_view::npos)
    out.emplace_back("<tls-auth/tls-crypt> [redacted]");
  return out;
}

}  // namespace vantory::app::diagnostics::bundle

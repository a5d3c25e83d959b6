#include "app/diagnostics/bundle/redact.hpp"

#include <array>

#include <fmt/format.h>
#include <re2/re2.h>

#include "app/diagnostics/bundle/long_tokens.hpp"

namespace vantory::app::diagnostics::bundle {
namespace {

// Unicode white space, and anything else.
#define VANTORY_WS "\\s\\x{0b}\\x{85}\\p{Z}"

// Credentials first, while their surroundings still read as written: a bundle leaves the machine,
// so no password, cookie or bearer token may ride along in it. Each of these rules masks only
// where a credential stands: a URL's password up to its host's "@" (the user name stays), the value
// of an Authorization, Proxy-Authorization, Cookie or Set-Cookie header, a bearer token of token
// shape (16 or more token characters: "Bearer authentication failed" is prose), and JSON members
// whose name is a secret word or ends in one ("api_key", not "key_direction" or "author").
// Then the support team's six rules, in their order; they run over the logs, the evidence and the
// snapshots only, never over the program's own sentences (the last error, the attempts). Nothing else is masked: addresses in 10.0.0.0/8 and every other address, host names and user
// names outside a home folder stay, because support reads the tunnel address and the routes in
// them. Rule 6 stops at a line end, so that a Windows path cannot swallow the rest of a snapshot
// up to its next backslash.
constexpr RedactionRule kRules[] = {
    {R"(([A-Za-z][A-Za-z0-9+.-]*://[^/@:)" VANTORY_WS R"(]*:)[^/)" VANTORY_WS R"(]+@)", R"(\1[redacted]@)"},
    {R"((?i)\b((?:proxy-)?authorization[ \t]*[:=][ \t]*)[^\r\n]+)", R"(\1[redacted])"},
    {R"((?i)\b(bearer)[ \t]+[A-Za-z0-9._~+/-]{16,}=*)", R"(\1 [redacted])"},
    {R"((?i)\b((?:set-)?cookie[ \t]*[:=][ \t]*)[^\r\n]+)", R"(\1[redacted])"},
    {R"re((?i)("(?:[a-z0-9]+[_-])*(?:password|passwd|token|secret|key|auth|authorization|cookie)"[ \t]*:[ \t]*)"(?:[^"\\\r\n]|\\.)*")re",
     R"re(\1"[redacted]")re"},
    {R"(192\.168\.\p{Nd}{1,3}\.\p{Nd}{1,3})", "[local-ip]"},
    {R"(172\.(1[6-9]|2\p{Nd}|3[01])\.\p{Nd}{1,3}\.\p{Nd}{1,3})", "[local-ip]"},
    {R"((?i)(password|token|secret|key|auth)[=: ]+[^)" VANTORY_WS R"(]+)", R"(\1=[redacted])"},
    {"", "[redacted-token]", RuleKind::LongToken},
    {R"((?i)/(?:home|users)/[^/)" VANTORY_WS R"(]+)", "/[user-home]"},
    {R"((?i)C:\\Users\\[^\\\r\n]+)", R"(C:\\Users\\[user])"},
};

#undef VANTORY_WS

}  // namespace

std::expected<Redactor, std::string> Redactor::compile(std::span<const RedactionRule> rules) {
  RE2::Options options;
  options.set_log_errors(false);
  options.set_max_mem(64 << 20);
  Redactor out;
  std::size_t number = 0;
  for (const auto& rule : rules) {
    ++number;
    if (rule.kind == RuleKind::LongToken) {
      out.rules_.push_back({nullptr, std::string(rule.rewrite)});
      continue;
    }
    auto compiled = std::make_shared<const RE2>(re2::StringPiece(rule.pattern.data(), rule.pattern.size()), options);
    std::string why;
    if (!compiled->ok())
      why = compiled->error();
    else if (!compiled->CheckRewriteString(re2::StringPiece(rule.rewrite.data(), rule.rewrite.size()), &why) &&
             why.empty())
      why = "its replacement names a group the expression does not have";
    if (!why.empty())
      return std::unexpected(fmt::format(
          "The support bundle was not built: redaction rule {} does not compile ({}), so the bundle could not be "
          "cleaned of personal data.",
          number, why));
    out.rules_.push_back({std::move(compiled), std::string(rule.rewrite)});
  }
  return out;
}

std::string Redactor::apply(std::string_view text) const {
  std::string out(text);
  for (const auto& rule : rules_) {
    if (rule.pattern) RE2::GlobalReplace(&out, *rule.pattern, rule.rewrite);
    else out = replace_long_tokens(out, rule.rewrite);
  }
  return out;
}

const std::expected<Redactor, std::string>& default_redactor() {
  static const std::expected<Redactor, std::string> compiled = Redactor::compile(kRules);
  return compiled;
}

std::string redact_sensitive(std::string_view text) {
  const auto& redactor = default_redactor();
  if (!redactor) return std::string(kRedactionUnavailable);
  return redactor->apply(text);
}

}  // namespace vantory::app::diagnostics::bundle

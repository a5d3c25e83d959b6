#include "app/diagnostics/bundle/redact.hpp"

#include <array>

#include <fmt/format.h>
#include <re2/re2.h>

namespace vantory::app::diagnostics::bundle {
namespace {

// Unicode white space, and anything else.
#define VANTORY_WS "\\s\\x{0b}\\x{85}\\p{Z}"

constexpr RedactionRule kRules[] = {
    // Credentials first, while their surroundings still read as written.
    {R"(([A-Za-z][A-Za-z0-9+.-]*://)[^/@)" VANTORY_WS R"(]+@)", R"(\1[redacted]@)"},
    {R"((?i)\b((?:proxy-)?authorization[ \t]*[:=][ \t]*)[^\r\n]+)", R"(\1[redacted])"},
    {R"((?i)\b(bearer)[ \t]+[^)" VANTORY_WS R"(]+)", R"(\1 [redacted])"},
    {R"((?i)\b((?:set-)?cookie[ \t]*[:=][ \t]*)[^\r\n]+)", R"(\1[redacted])"},
    {R"re((?i)("[^"\r\n]*(?:password|passwd|token|secret|key|auth)[^"\r\n]*"[ \t]*:[ \t]*)"(?:[^"\\\r\n]|\\.)*")re",
     R"re(\1"[redacted]")re"},
    // The support team's six rules, in their order (rule 6 stops at a line end).
    {R"(192\.168\.\p{Nd}{1,3}\.\p{Nd}{1,3})", "[local-ip]"},
    {R"(172\.(1[6-9]|2\p{Nd}|3[01])\.\p{Nd}{1,3}\.\p{Nd}{1,3})", "[local-ip]"},
    {R"((?i)(password|token|secret|key|auth)[=: ]+[^)" VANTORY_WS R"(]+)", R"(\1=[redacted])"},
    {R"(\b([A-Za-z0-9+/]{24,}={0,2})\b)", "[redacted-token]"},
    {R"((?i)/(?:home|users)/[^/)" VANTORY_WS R"(]+)", "/[user-home]"},
    {R"((?i)C:\\Users\\[^\\\r\n]+)", R"(C:\\Users\\[user])"},
    // The other private, tunnel and link-local IPv4 ranges.
    {R"(\b(?:10\.[0-9]{1,3}|100\.(?:6[4-9]|[7-9][0-9]|1[01][0-9]|12[0-7])|169\.254)\.[0-9]{1,3}\.[0-9]{1,3}\b)",
     "[local-ip]"},
    {R"((?i)\b[0-9a-f]{2}(?:[:-][0-9a-f]{2}){5}\b)", "[mac]"},
    {R"((?i)\b[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}\b)", "[uuid]"},
    {R"((?i)\b(?:[0-9a-f]{1,4}:){7}[0-9a-f]{1,4}\b)", "[ipv6]"},
    // A compressed IPv6 address needs its "::"; clock times never have one.
    {R"((?i)\b[0-9a-f]{1,4}(?::[0-9a-f]{1,4}){0,6}::(?:[0-9a-f]{1,4}(?::[0-9a-f]{1,4}){0,6}\b)?)", "[ipv6]"},
    {R"((?i)/(run/media|media|run/user)/[^/)" VANTORY_WS R"(]+)", R"(/\1/[user])"},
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
  for (const auto& rule : rules_) RE2::GlobalReplace(&out, *rule.pattern, rule.rewrite);
  return out;
}

std::span<const RedactionRule> default_redaction_rules() { return kRules; }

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

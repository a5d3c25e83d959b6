#include "app/diagnostics/bundle/redact.hpp"

#include <memory>
#include <vector>

#include <re2/re2.h>

namespace vantory::app::diagnostics::bundle {
namespace {

// Unicode white space, and anything else.
#define VANTORY_WS "\\s\\x{0b}\\x{85}\\p{Z}"

struct Rule {
  std::unique_ptr<RE2> pattern;
  std::string rewrite;
};

std::vector<Rule> build_rules() {
  const std::pair<const char*, const char*> table[] = {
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
  RE2::Options options;
  options.set_log_errors(false);
  options.set_max_mem(64 << 20);
  std::vector<Rule> rules;
  for (const auto& [pattern, rewrite] : table) {
    auto compiled = std::make_unique<RE2>(pattern, options);
    // The table is fixed; a rule that does not compile is a programming error caught by tests.
    if (!compiled->ok()) continue;
    rules.push_back({std::move(compiled), rewrite});
  }
  return rules;
}

#undef VANTORY_WS

const std::vector<Rule>& rules() {
  static const std::vector<Rule> compiled = build_rules();
  return compiled;
}

}  // namespace

std::string redact_sensitive(std::string_view text) {
  std::string out(text);
  for (const auto& rule : rules()) RE2::GlobalReplace(&out, *rule.pattern, rule.rewrite);
  return out;
}

}  // namespace vantory::app::diagnostics::bundle

#pragma once
// Masking what must not leave the machine in a support bundle: addresses of the 192.168/16 and
// 172.16/12 home and office networks, values after secret-like keywords, long token-like runs,
// and user names in home folders. Everything else stays as written: support needs the tunnel
// address and the routes. Every rule is an RE2 expression or the long-token matcher, so the
// time taken grows linearly with the text.
//
// Redaction fails closed: a rule that does not compile makes the whole rule set unusable, and
// the bundle is then refused instead of being written with that rule missing.
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace re2 {
class RE2;
}

namespace vantory::app::diagnostics::bundle {

enum class RuleKind {
  Expression,  // an RE2 expression and its rewrite
  // A run of 24 or more of A-Z, a-z, 0-9, "+" and "/" with up to two "=" after it, standing
  // between two word boundaries in Unicode's sense (RE2's \b knows only ASCII words, so "ñ"
  // would count as a boundary): the pattern is unused, the rewrite is the literal replacement.
  LongToken,
};

struct RedactionRule {
  std::string_view pattern;  // an RE2 expression
  std::string_view rewrite;  // its replacement, \1 for the first group
  RuleKind kind = RuleKind::Expression;
};

class Redactor {
 public:
  // Every rule compiled, in order; the error names the first one that does not compile.
  static std::expected<Redactor, std::string> compile(std::span<const RedactionRule> rules);

  // Each rule applied in turn to the result of the one before.
  std::string apply(std::string_view text) const;

 private:
  struct Compiled {
    std::shared_ptr<const re2::RE2> pattern;  // null: the long-token matcher
    std::string rewrite;
  };
  std::vector<Compiled> rules_;
};

// The application's rules compiled once.
const std::expected<Redactor, std::string>& default_redactor();

// The application's rules applied to one text. Should they not compile, nothing of the text
// is let through: the answer is only a marker.
std::string redact_sensitive(std::string_view text);

inline constexpr std::string_view kRedactionUnavailable = "[withheld: redaction unavailable]";

}  // namespace vantory::app::diagnostics::bundle

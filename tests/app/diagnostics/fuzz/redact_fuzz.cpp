// Feeds arbitrary bytes to the support bundle's redaction filter, with the application's own
// rules. Their set must compile; no input may crash it, read past it or make it run away
// (every rule is linear in the text).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "app/diagnostics/bundle/redact.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace bundle = vantory::app::diagnostics::bundle;
  const auto& redactor = bundle::default_redactor();
  if (!redactor) std::abort();
  std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto out = redactor->apply(text);
  if (text.empty() && !out.empty()) std::abort();
  if (bundle::redact_sensitive(text) != out) std::abort();
  return 0;
}

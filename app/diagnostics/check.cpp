#include "app/diagnostics/check.hpp"

namespace vantory::app::diagnostics {

std::chrono::milliseconds CheckServices::remaining() const {
  auto now = std::chrono::steady_clock::now();
  if (deadline <= now) return std::chrono::milliseconds(0);
  if (deadline == std::chrono::steady_clock::time_point::max()) return std::chrono::hours(24 * 365);
  return std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now);
}

bool DiagnosticCheck::should_run(const DiagnosticContext& context) const {
  auto list = platforms();
  bool applies = std::ranges::any_of(
      list, [&](std::string_view p) { return p == "all" || p == std::string_view(context.platform.os); });
  if (!applies) return false;
  if (run_mode() == CheckRunMode::Always) return true;
  return has_symptom(context);
}

}  // namespace vantory::app::diagnostics

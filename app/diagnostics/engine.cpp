/*
 * Runs the planned checks in sequence and shapes their results into a report. A run fixes one
 * deadline at its start and hands it to the checks inside the shared services, so time spent by
 * one check is taken from those after it. Each check goes through run_bounded, which turns a
 * timeout or an exception into a skipped result, so one bad check cannot end the run. The results
 * are then sorted, counted and ranked into hypotheses before they are moved into the report. A
 * single check takes the same path with a deadline of its own.
 */
#include "app/diagnostics/engine.hpp"

#include <algorithm>
#include <future>
#include <memory>

#include <fmt/format.h>

#include "common/log/log.hpp"
#include "common/timing/timing.hpp"

namespace vantory::app::diagnostics {

namespace {

constexpr std::string_view kTarget = "vantory_vpn::diagnostics";
// Used as the next step only when a result has neither a remediation nor a detail text.
constexpr std::string_view kFallbackNextStep = "Review the evidence and rerun diagnostics after the next change.";
constexpr std::string_view kVerification =
    "Apply the least risky fix first, then rerun diagnostics and retry the VPN connection.";

using Clock = std::chrono::steady_clock;

// A lower rank is listed earlier. Both the report order and the hypothesis order use it, so a
// change here moves both.
int status_rank(CheckStatus status) {
  switch (status) {
    case CheckStatus::Failed: return 0;
    case CheckStatus::Warning: return 1;
    case CheckStatus::Unknown: return 2;
    case CheckStatus::Passed: return 3;
    case CheckStatus::Skipped: return 4;
  }
  // Reached only by a value outside the enumeration, which is then ranked like Unknown.
  return 2;
}

// One check's run under the run's deadline. The check gets shared copies of the context and
// the services, so that a check cut by the deadline may go on safely after we have returned.
CheckResult run_bounded(const CheckPtr& check, const std::shared_ptr<const DiagnosticContext>& context,
                        const std::shared_ptr<const CheckServices>& services, Runtime* runtime,
                        std::chrono::milliseconds limit) {
  auto cut = [&] { return check->identity().skipped(deadline_message(limit)); };
  auto failed_inside = [&] { return check->identity().skipped("This check could not be completed."); };
  // Without a runtime the check runs on the calling thread and the deadline is not looked at here,
  // though exceptions are still turned into a skipped result.
  if (runtime == nullptr) {
    try {
      return check->run(*context, *services);
    } catch (...) {
      return failed_inside();
    }
  }
  // Once the deadline has passed, the remaining checks are not queued at all and return at once.
  if (Clock::now() >= services->deadline) return cut();
  // The captures are shared pointers held by value. Capturing by reference would leave a check
  // that outlives the wait below reading destroyed objects.
  auto future = runtime->blocking([check, context, services] { return check->run(*context, *services); });
  // The wait ends at the run's common deadline, not after a full limit per check. The limit
  // argument only supplies the number in the message.
  if (future.wait_until(services->deadline) != std::future_status::ready) return cut();
  try {
    return future.get();
  } catch (...) {
    return failed_inside();
  }
}

}  // namespace

std::string deadline_message(std::chrono::milliseconds limit) {
  // Rounds up to whole seconds and shows at least one: 1500 ms gives 2499 / 1000 = 2, 1000 ms
  // gives 1, and 0 ms is raised to 1.
  auto seconds = std::max<long long>(1, (limit.count() + 999) / 1000);
  return fmt::format("This check was stopped because the diagnostics run reached its time limit of {} second{}.",
                     seconds, seconds == 1 ? "" : "s");
}

// The helper client is shortened once here, so the services built for each run carry the bounded
// client.
DiagnosticEngine::DiagnosticEngine(CheckRegistry registry, protocol::HelperClient helper, Runtime* runtime)
    : registry_(std::move(registry)), helper_(diagnostics_client(helper)), runtime_(runtime) {}

void sort_report_order(std::vector<CheckResult>& results) {
  std::stable_sort(results.begin(), results.end(), [](const CheckResult& a, const CheckResult& b) {
    if (status_rank(a.status) != status_rank(b.status)) return status_rank(a.status) < status_rank(b.status);
    return a.severity > b.severity;
  });
}

// Status outweighs severity, so a failed check of High severity comes before a warning of Critical
// severity; confidence only settles what is still equal. The candidates are pointers into results,
// which must stay unchanged until the hypotheses have been copied out.
std::vector<Hypothesis> rank_hypotheses(const std::vector<CheckResult>& results) {
  std::vector<const CheckResult*> candidates;
  for (const auto& r : results)
    if (r.status == CheckStatus::Warning || r.status == CheckStatus::Failed) candidates.push_back(&r);
  std::stable_sort(candidates.begin(), candidates.end(), [](const CheckResult* a, const CheckResult* b) {
    if (status_rank(a->status) != status_rank(b->status)) return status_rank(a->status) < status_rank(b->status);
    if (a->severity != b->severity) return a->severity > b->severity;
    return a->confidence > b->confidence;
  });
  // The cut comes after the sort, so it drops the weakest candidates. With three or fewer, all of
  // them stay.
  if (candidates.size() > 3) candidates.resize(3);
  std::vector<Hypothesis> out;
  for (const auto* r : candidates) {
    Hypothesis h;
    h.check_code = r->code;
    h.title = r->name;
    h.severity = r->severity;
    h.confidence = r->confidence;
    h.why_it_fits = r->message;
    // Takes the first four evidence rows in the order the check added them. The minimum keeps the
    // end iterator in range when there are fewer.
    h.supporting_evidence.assign(r->evidence.begin(), r->evidence.begin() + std::min<std::size_t>(4, r->evidence.size()));
    // The first remediation gives the next step, so the order in which a check adds its
    // remediations matters. The labels of all of them are still listed as likely fixes.
    if (!r->remediation.empty())
      h.next_step = r->remediation.front().description;
    else if (r->detail)
      h.next_step = *r->detail;
    else
      h.next_step = kFallbackNextStep;
    for (const auto& fix : r->remediation) h.likely_fixes.push_back(fix.label);
    h.verification = kVerification;
    out.push_back(std::move(h));
  }
  return out;
}

DiagnosticReport DiagnosticEngine::run(const DiagnosticContext& context) const {
  const auto started = Clock::now();
  const auto limit = timing::ms(timing::Key::diagnostics_run_limit_ms);
  // The copy is made once and shared by the checks, so one that is cut off can keep reading it
  // after the caller's context is gone.
  auto shared_context = std::make_shared<const DiagnosticContext>(context);
  auto services = std::make_shared<const CheckServices>(CheckServices{helper_, runtime_, started + limit});

  auto planned = registry_.planned(context);
  log::info(kTarget, "Running {} diagnostic checks (mode: {})", planned.size(), display_name(context.mode));
  std::vector<CheckResult> results;
  results.reserve(planned.size());
  for (const auto& check : planned) {
    const auto check_started = Clock::now();
    log::info(kTarget, "Running check: {} ({})", check->name(), check->code());
    auto result = run_bounded(check, shared_context, services, runtime_, limit);
    // Measured around the whole bounded call, so it includes time spent waiting for a pool thread
    // as well as the check's own work.
    result.duration_ms = whole_millis(Clock::now() - check_started);
    log::info(kTarget, "Check {} completed: {} ({}ms)", check->code(), display_name(result.status),
              result.duration_ms);
    results.push_back(std::move(result));
  }

  // Sorting comes first because the ranking is stable: candidates it finds equal keep the order
  // set here.
  sort_report_order(results);
  DiagnosticReport report;
  report.summary = ReportSummary::from_checks(results);
  report.hypotheses = rank_hypotheses(results);
  report.duration_ms = whole_millis(Clock::now() - started);
  log::info(kTarget, "Diagnostics complete: {} checks in {}ms \u2014 {} passed, {} warnings, {} failed",
            results.size(), report.duration_ms, report.summary.passed, report.summary.warnings,
            report.summary.failed);
  report.id = new_report_id();
  report.timestamp = rfc3339_utc(std::chrono::system_clock::now());
  report.symptom_summary = context.symptom_summary();
  // The move comes after the summary, the hypotheses and the log line, since all three still read
  // results.
  report.checks = std::move(results);
  report.platform = PlatformInfo::current();
  return report;
}

std::optional<CheckResult> DiagnosticEngine::run_single(std::string_view code, const DiagnosticContext& context) const {
  // Only checks planned for this context are searched, so a registered check that is not planned
  // gives none even when its code matches.
  for (const auto& check : registry_.planned(context)) {
    if (check->code() != code) continue;
    const auto limit = timing::ms(timing::Key::diagnostics_run_limit_ms);
    const auto started = Clock::now();
    // The deadline is counted from this call, so the single check has the full run limit to
    // itself.
    auto services = std::make_shared<const CheckServices>(CheckServices{helper_, runtime_, started + limit});
    auto result = run_bounded(check, std::make_shared<const DiagnosticContext>(context), services, runtime_, limit);
    result.duration_ms = whole_millis(Clock::now() - started);
    return result;
  }
  return std::nullopt;
}

}  // namespace vantory::app::diagnostics

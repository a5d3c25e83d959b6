/*
 * Runs the page's diagnostics commands by joining three parts: a context built from the VPN
 * manager and the page's arguments, a check registry from the RegistrySource, and an engine that
 * applies the one to the other. Context and registry are made anew on each call, so no state is
 * kept here between commands. Results are turned into JSON at the end, and failures become error
 * text.
 */
#include "app/commands/diagnostics.hpp"

#include "app/diagnostics/bundle/save.hpp"
#include "app/diagnostics/bundle/support_bundle.hpp"
#include "app/diagnostics/context.hpp"
#include "app/diagnostics/engine.hpp"
#include "app/diagnostics/remediation/remediation.hpp"
#include "common/log/log.hpp"

namespace vantory::app::commands::diagnostics {

namespace diag = app::diagnostics;

namespace {

constexpr std::string_view kTarget = "vantory_vpn::commands::diagnostics";

// The two steps are ordered: build_context creates the context, then populate_config_context adds
// what concerns the configuration. All commands that need a context go through here, so they see
// the same inputs prepared alike.
diag::DiagnosticContext make_context(DiagnosticMode mode, std::optional<std::string> last_error,
                                     const std::optional<std::string>& config_path, vpn::VpnManager& manager) {
  auto context = diag::build_context(mode, std::move(last_error), manager);
  diag::populate_config_context(context, config_path);
  return context;
}

}  // namespace

// Returns a factory and not a registry, so every call of the result makes a new registry that the
// engine can own.
RegistrySource default_checks() {
  return [] { return diag::CheckRegistry::default_registry(); };
}

Result run_diagnostics(std::optional<DiagnosticMode> mode, std::optional<std::string> config_path,
                       std::optional<std::string> last_error, vpn::VpnManager& manager, Runtime& runtime,
                       const RegistrySource& checks) {
  const auto chosen = mode.value_or(DiagnosticMode::Quick);
  log::info(kTarget, "Running diagnostics (mode: {})", diag::display_name(chosen));
  auto context = make_context(chosen, std::move(last_error), config_path, manager);
  diag::DiagnosticEngine engine(checks(), manager.helper_client(), &runtime);
  return diag::to_json(engine.run(context));
}

Result get_diagnostic_plan(std::optional<DiagnosticMode> mode, std::optional<std::string> config_path,
                           std::optional<std::string> last_error, vpn::VpnManager& manager,
                           const RegistrySource& checks) {
  // Builds the same kind of context as run_diagnostics, with the same Quick default, so that for
  // equal inputs the plan matches the run. No engine is made.
  auto context = make_context(mode.value_or(DiagnosticMode::Quick), std::move(last_error), config_path, manager);
  return diag::to_json(checks().plan_for_context(context));
}

Result run_single_check(const std::string& code, std::optional<std::string> config_path,
                        std::optional<std::string> last_error, vpn::VpnManager& manager, Runtime& runtime,
                        const RegistrySource& checks) {
  // The mode is fixed to Full because the page passes none for a single check, and the code is
  // looked up among the checks planned for this context.
  auto context = make_context(DiagnosticMode::Full, std::move(last_error), config_path, manager);
  diag::DiagnosticEngine engine(checks(), manager.helper_client(), &runtime);
  auto result = engine.run_single(code, context);
  if (!result) return std::unexpected("Unknown diagnostic check code: " + code);
  return nlohmann::ordered_json(diag::to_generic_json(*result));
}

Result execute_remediation(const std::string& command_id, vpn::VpnManager& manager) {
  // The id comes from the page: a line break in it must not forge a log line.
  log::info(kTarget, "Executing remediation: {}", diag::remediation::escape_controls(command_id));
  // The callback lets a remediation tell the manager that the helper has stopped. It holds the
  // manager by reference and must not be kept beyond this call.
  diag::remediation::RemediationServices services{manager.helper_client(), [&manager] { manager.helper_stopped(); }};
  auto outcome = diag::remediation::execute(command_id, services);
  if (!outcome) return std::unexpected(outcome.error());
  return diag::to_json(*outcome);
}

Result generate_support_bundle(std::optional<std::string> config_path, std::optional<std::string> last_error,
                               std::optional<std::vector<diag::RemediationAttempt>> attempts,
                               vpn::VpnManager& manager, Runtime& runtime, const RegistrySource& checks) {
  log::info(kTarget, "Generating support bundle");
  auto context = make_context(DiagnosticMode::Quick, std::move(last_error), config_path, manager);
  diag::DiagnosticEngine engine(checks(), manager.helper_client(), &runtime);
  auto report = engine.run(context);
  // Report and context come from the same run, so the bundle describes one state. Absent attempts
  // are treated as an empty list.
  auto bundle = diag::bundle::generate_bundle(report, context, attempts.value_or(std::vector<diag::RemediationAttempt>{}),
                                              diag::bundle::machine_sources(manager.helper_client()));
  if (!bundle) return std::unexpected(bundle.error());
  return diag::bundle::to_json(*bundle);
}

std::expected<void, std::string> save_support_bundle(shell::AppHandle& app, const std::string& path,
                                                     const std::string& content) {
  // The path arrives from the page, so the saving code gets a callback to ask the shell whether
  // the save dialog granted that very path.
  return diag::bundle::save_bundle_file(
      path, content, [&app](const std::filesystem::path& chosen) { return app.is_save_path_granted(chosen); });
}

}  // namespace vantory::app::commands::diagnostics

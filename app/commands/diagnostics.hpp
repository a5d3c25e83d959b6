#pragma once
// The page's diagnostics commands: the plan of a run, a run, one check by its code, a fix by its
// remediation id, and the support bundle (made, then saved). Each builds a fresh context
// (helper exchanges, a file read), runs checks that probe the network or runs programs: bind
// them on the runtime's blocking pool.
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/diagnostics/models.hpp"
#include "app/diagnostics/registry.hpp"
#include "app/runtime/runtime.hpp"
#include "app/vpn/vpn_manager.hpp"
#include "shell/shell.hpp"

namespace vantory::app::commands::diagnostics {

using Result = std::expected<nlohmann::ordered_json, std::string>;
using app::diagnostics::DiagnosticMode;

// Where a command takes its checks from: the application's registry, or a test's own.
using RegistrySource = std::function<app::diagnostics::CheckRegistry()>;
RegistrySource default_checks();

// The DiagnosticReport of a run in the given mode (quick when none).
Result run_diagnostics(std::optional<DiagnosticMode> mode, std::optional<std::string> config_path,
                       std::optional<std::string> last_error, vpn::VpnManager& manager, Runtime& runtime,
                       const RegistrySource& checks = default_checks());

// The DiagnosticPlan for the context; no check runs.
Result get_diagnostic_plan(std::optional<DiagnosticMode> mode, std::optional<std::string> config_path,
                           std::optional<std::string> last_error, vpn::VpnManager& manager,
                           const RegistrySource& checks = default_checks());

// The CheckResult of the planned check with exactly this code, as a generic JSON value (its
// members in ascending order of their names); "Unknown diagnostic check code: {code}" else.
Result run_single_check(const std::string& code, std::optional<std::string> config_path,
                        std::optional<std::string> last_error, vpn::VpnManager& manager, Runtime& runtime,
                        const RegistrySource& checks = default_checks());

// The RemediationOutcome of the fix with this id; "Unknown remediation command: {id}" else.
Result execute_remediation(const std::string& command_id, vpn::VpnManager& manager);

// A fresh quick run rendered as the SupportBundle (text report and JSON document).
Result generate_support_bundle(std::optional<std::string> config_path, std::optional<std::string> last_error,
                               std::optional<std::vector<app::diagnostics::RemediationAttempt>> attempts,
                               vpn::VpnManager& manager, Runtime& runtime,
                               const RegistrySource& checks = default_checks());

// Writes content to path, which the save dialog must have handed out in this run.
std::expected<void, std::string> save_support_bundle(shell::AppHandle& app, const std::string& path,
                                                     const std::string& content);

}  // namespace vantory::app::commands::diagnostics

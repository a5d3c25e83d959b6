// The table of the page's commands.
//
// A command is bound here by ONE line of the table below, in the position of its owner's block:
//
//   command("get_vpn_status", commands::vpn::get_vpn_status, state<vpn::VpnManager>("vpnManager")),
//
// A new page command touches more than this table. Every place, in order (the tests named fail
// until their place is done):
//   1. Its handler in app/commands/ (a new file goes into vantory_app_commands in
//      app/CMakeLists.txt): it takes the arguments the table decodes, calls one domain
//      function and returns the record, whose JSON writer (to_json) lives beside the record in
//      its domain folder.
//   2. Here: the handler's header and the table line.
//   3. The page's contract, ui/src/lib/contract.ts: its entry in `CommandTypes` (arguments,
//      answer, and `page: true` when the page calls it) and in `COMMANDS` (its argument keys);
//      a new record's type in ui/src/lib/types.ts. tests/app/registry/page_contract_test.cpp
//      holds names and keys against this table.
//   4. kKnownNames in tests/app/registry/registry_test.cpp, the names the page may use.
//   5. When the page calls it: its answer in answer_samples() of
//      tests/app/registry/page_samples_test.cpp, recorded with
//      VANTORY_WRITE_PAGE_SAMPLES=1 build/test/tests/app/registry/page_samples_tests into
//      ui/src/lib/contract-samples/answers/<name>.ts, held against the contract by
//      `npm run typecheck:samples`.
//   6. The page's fake answers where a start-up or screen calls it (ui/src/test/fakeBridge.ts
//      users such as ui/src/app/AppRoot.test.tsx, ui/e2e/fakeBridge.ts), and its tests: the
//      handler's in tests/app/, the page's in ui/e2e and tests/window.
//
// The table line's parts:
// - `command` runs the handler on the runtime's blocking pool; `quick_command` on its task pool,
//   for handlers that never block (they only copy or replace shared state).
// - List the parameters in the handler's own order:
//     arg<T>("camelKey")            a required page argument (handler gets T)
//     optional_arg<T>("camelKey")   absent or null means none (handler gets std::optional<T>)
//     state<T>("field")             a managed state (handler gets T&)
//     app_handle("app")             the application handle (handler gets shell::AppHandle&)
//     state<EventSink>("app")       where events for the page go (the managed EventSink)
//   T is std::string, bool, std::uint64_t (a count), nlohmann::ordered_json (an object) or a
//   record; a record needs its decoder as the second argument, e.g.
//     arg<vpn::VpnConfig>("config", vpn::vpn_config_from_json)
//   and a list of records decode_list<R, decode_r>.
// - The handler returns std::expected<V, std::string>: V is written as JSON (void gives null)
//   and the error text reaches the page unchanged.
// The argument errors, the missing-state text and the task are the registry's; a name is
// compared exactly. A name whose handler does not exist yet is simply not in the table.
#include "app/commands/analytics.hpp"
#include "app/commands/auth.hpp"
#include "app/commands/diagnostics.hpp"
#include "app/commands/feedback.hpp"
#include "app/commands/helper.hpp"
#include "app/commands/helper_tunnel.hpp"
#include "app/commands/instance.hpp"
#include "app/commands/openvpn_install.hpp"
#include "app/commands/server.hpp"
#include "app/commands/tray/tray_commands.hpp"
#include "app/commands/vpn.hpp"
#include "app/diagnostics/models.hpp"
#include "app/events/event_sink.hpp"
#include "app/registry/command_registry.hpp"
#include "app/tray/tray_selection.hpp"
#include "app/vpn/saved_configs.hpp"
#include "app/vpn/vpn_config.hpp"
#include "app/vpn/vpn_manager.hpp"

namespace vantory::app::registry {
namespace {

// What a usage event needs of the application: the managed installation identifier.
bkm::UsageContext usage_context(shell::AppHandle& app) {
  bkm::UsageContext usage;
  if (auto id = app.state<bkm::InstallId>()) usage.install_id = *id;
  return usage;
}

}  // namespace

std::vector<Command> application_commands() {
  using tray::TraySelection;
  using tray::TraySelectionState;
  using vpn::SavedConfigs;
  using vpn::VpnConfig;
  using vpn::VpnManager;
  namespace tray_commands = commands::tray;
  namespace vpn_commands = commands::vpn;
  namespace helper_commands = commands::helper;
  namespace auth = commands::auth;
  namespace analytics = commands::analytics;
  using bkm::BKMClient;
  const Decoder<VpnConfig> vpn_config = vpn::vpn_config_from_json;
  using app::diagnostics::DiagnosticMode;
  namespace diagnostics = commands::diagnostics;
  const Decoder<DiagnosticMode> diagnostic_mode = app::diagnostics::diagnostic_mode_from_json;
  return {
      // --- VPN connection control -----------------------------------------------------------
      command("connect_vpn", vpn_commands::connect_vpn, state<VpnManager>("state"), arg<VpnConfig>("config", vpn_config)),
      command("disconnect_vpn", vpn_commands::disconnect_vpn, state<VpnManager>("state")),
      quick_command("get_vpn_status", vpn_commands::get_vpn_status, state<VpnManager>("vpnManager")),
      quick_command("list_configs", vpn_commands::list_configs, state<SavedConfigs>("savedConfigs")),
      quick_command("save_config", vpn_commands::save_config, state<SavedConfigs>("savedConfigs"),
                    arg<VpnConfig>("config", vpn_config)),
      quick_command("remove_config", vpn_commands::remove_config, state<SavedConfigs>("savedConfigs"),
                    arg<std::string>("configPath")),
      command("validate_vpn_connection", [] { return commands::validate_vpn_connection(); }),
      command("get_vpn_logs", [](std::optional<std::uint64_t> limit) { return commands::get_vpn_logs(limit); },
              optional_arg<std::uint64_t>("limit")),
      command("get_openvpn_path", vpn_commands::get_openvpn_path, state<VpnManager>("vpnManager")),
      command("set_openvpn_path", vpn_commands::set_openvpn_path, state<VpnManager>("vpnManager"),
              optional_arg<std::string>("path")),
      command("install_helper", helper_commands::install_helper, state<EventSink>("app")),
      command("start_helper", helper_commands::start_helper),
      command("uninstall_helper", helper_commands::uninstall_helper),
      command("check_environment", helper_commands::check_environment, state<EventSink>("app"),
              state<VpnManager>("vpnManager")),
      command("check_openvpn_installed", vpn_commands::check_openvpn_installed, state<VpnManager>("vpnManager")),
      command("install_openvpn", vpn_commands::install_openvpn),
      command("get_openvpn_install_info", vpn_commands::get_openvpn_install_info),
      command("check_helper_installed", helper_commands::check_helper_installed),
      command("check_helper_status", helper_commands::check_helper_status),
      command("get_helper_version", helper_commands::get_helper_version),
      command("get_running_helper_version", helper_commands::get_running_helper_version),
      // --- service account and API client ---------------------------------------------------
      command(
          "auth_login_browser",
          [](shell::AppHandle& app, EventSink& events, BKMClient& client) {
            return auth::auth_login_browser(client, events, usage_context(app));
          },
          app_handle("appHandle"), state<EventSink>("appHandle"), state<BKMClient>("bkmClient")),
      command("auth_logout", auth::auth_logout, state<BKMClient>("bkmClient")),
      command("auth_get_self", auth::auth_get_self, state<BKMClient>("bkmClient")),
      command("get_user_self", auth::get_user_self, state<BKMClient>("bkmClient")),
      quick_command("get_bkm_base_url", auth::get_bkm_base_url, state<BKMClient>("bkmClient")),
      command("get_vpn_servers", commands::server::get_vpn_servers, state<BKMClient>("bkmClient")),
      command("get_vpn_config", commands::server::get_vpn_config, state<BKMClient>("bkmClient"),
              arg<std::string>("serverName"), arg<std::string>("serverType"), optional_arg<std::string>("protocol")),
      command("get_running_instances", commands::instance::get_running_instances, state<BKMClient>("bkmClient")),
      command("submit_feedback", commands::feedback::submit_feedback, state<BKMClient>("bkmClient"),
              arg<std::string>("sentiment"), arg<std::string>("message"), arg<std::string>("feature")),
      command(
          "send_analytic_event",
          [](shell::AppHandle& app, BKMClient& client, const std::string& event, const Json& properties) {
            return analytics::send_analytic_event(client, usage_context(app), event, properties);
          },
          app_handle("appHandle"), state<BKMClient>("bkmClient"), arg<std::string>("event"), arg<Json>("properties")),
      // --- diagnostics ----------------------------------------------------------------------
      command(
          "run_diagnostics",
          [](std::optional<DiagnosticMode> mode, std::optional<std::string> config_path,
             std::optional<std::string> last_error, VpnManager& manager, Runtime& runtime) {
            return diagnostics::run_diagnostics(mode, std::move(config_path), std::move(last_error), manager, runtime);
          },
          optional_arg<DiagnosticMode>("mode", diagnostic_mode), optional_arg<std::string>("configPath"),
          optional_arg<std::string>("lastError"), state<VpnManager>("vpnManager"), state<Runtime>("runtime")),
      command(
          "get_diagnostic_plan",
          [](std::optional<DiagnosticMode> mode, std::optional<std::string> config_path,
             std::optional<std::string> last_error, VpnManager& manager) {
            return diagnostics::get_diagnostic_plan(mode, std::move(config_path), std::move(last_error), manager);
          },
          optional_arg<DiagnosticMode>("mode", diagnostic_mode), optional_arg<std::string>("configPath"),
          optional_arg<std::string>("lastError"), state<VpnManager>("vpnManager")),
      command(
          "run_single_check",
          [](const std::string& code, std::optional<std::string> config_path, std::optional<std::string> last_error,
             VpnManager& manager, Runtime& runtime) {
            return diagnostics::run_single_check(code, std::move(config_path), std::move(last_error), manager,
                                                 runtime);
          },
          arg<std::string>("code"), optional_arg<std::string>("configPath"), optional_arg<std::string>("lastError"),
          state<VpnManager>("vpnManager"), state<Runtime>("runtime")),
      command("execute_remediation", diagnostics::execute_remediation, arg<std::string>("commandId"),
              state<VpnManager>("vpnManager")),
      command(
          "generate_support_bundle",
          [](std::optional<std::string> config_path, std::optional<std::string> last_error,
             std::optional<std::vector<app::diagnostics::RemediationAttempt>> attempts, VpnManager& manager,
             Runtime& runtime) {
            return diagnostics::generate_support_bundle(std::move(config_path), std::move(last_error),
                                                        std::move(attempts), manager, runtime);
          },
          optional_arg<std::string>("configPath"), optional_arg<std::string>("lastError"),
          optional_arg<std::vector<app::diagnostics::RemediationAttempt>>(
              "remediationAttempts",
              decode_list<app::diagnostics::RemediationAttempt, app::diagnostics::remediation_attempt_from_json>),
          state<VpnManager>("vpnManager"), state<Runtime>("runtime")),
      command("save_support_bundle", diagnostics::save_support_bundle, app_handle("app"), arg<std::string>("path"),
              arg<std::string>("content")),
      // --- tray -----------------------------------------------------------------------------
      quick_command("tray_set_selection", tray_commands::tray_set_selection, state<TraySelectionState>("state"),
                    arg<TraySelection>("selection", tray::tray_selection_from_json)),
      quick_command("tray_clear_selection", tray_commands::tray_clear_selection, state<TraySelectionState>("state")),
      quick_command("tray_set_protocol", tray_commands::tray_set_protocol, state<TraySelectionState>("state"),
                    arg<std::string>("protocol")),
  };
}

}  // namespace vantory::app::registry

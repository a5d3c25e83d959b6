/*
 * Exposes installing, starting, removing and querying the helper as page commands. The work is
 * done in helper_install and environment; the functions here supply the install context, unwrap
 * the results and shape the JSON. The two version commands first ask whether the helper is
 * running.
 */
#include "app/commands/helper.hpp"

#include "app/environment/environment_check.hpp"
#include "app/helper_install/installer.hpp"
#include "app/helper_install/lifecycle.hpp"
#include "app/helper_install/paths.hpp"
#include "app/helper_install/status.hpp"
#include "app/helper_install/version.hpp"

namespace vantory::app::commands::helper {
namespace {

// The context stores a bare pointer to the event sink, so it must not outlive events.
helper_install::InstallContext context_for(EventSink& events) {
  return {&events, helper_install::application_resource_dir()};
}

}  // namespace

CommandResult install_helper(EventSink& events) {
  auto done = helper_install::install_helper_internal(context_for(events));
  if (!done) return std::unexpected(done.error());
  return *done;
}

CommandResult start_helper() {
  if (auto running = helper_install::start_helper_and_wait(); !running) return std::unexpected(running.error());
  return "Helper started successfully";
}

CommandResult uninstall_helper() {
  auto done = helper_install::uninstall_helper_internal();
  if (!done) return std::unexpected(done.error());
  return *done;
}

CommandResult check_environment(EventSink& events, const app::vpn::VpnManager& manager) {
  auto result = environment::check_environment_internal(context_for(events), app::vpn::kOpenVpnPlaces,
                                                        manager.get_openvpn_override());
  if (!result) return std::unexpected(result.error());
  return environment::to_json(*result);
}

// The boolean is the successful result: a helper that is not installed gives false, not an error.
CommandResult check_helper_installed() { return helper_install::is_helper_installed(); }

CommandResult check_helper_status() { return helper_install::is_helper_running(); }

CommandResult get_helper_version() {
  // Checked first so that a stopped helper gives this fixed sentence and not the error of a failed
  // query.
  if (!helper_install::is_helper_running()) return std::unexpected(std::string("Helper is not running"));
  auto info = helper_install::query_helper_version();
  if (!info) return std::unexpected(info.error());
  return helper_version_json(*info, helper_install::kExpectedHelperVersion);
}

nlohmann::ordered_json helper_version_json(const helper_install::HelperVersionInfo& info, std::string_view expected) {
  // Sorted key order.
  nlohmann::ordered_json out;
  // ordered_json keeps insertion order, so the sorting rests on the order of these assignments; a
  // new key has to be put in its alphabetical place.
  out["expected_version"] = expected;
  out["features"] = info.features;
  out["is_outdated"] = helper_install::is_version_outdated(info.version, expected);
  out["version"] = info.version;
  return out;
}

// Returns the bare version alone, without the comparison and features that get_helper_version
// adds.
CommandResult get_running_helper_version() {
  if (!helper_install::is_helper_running()) return std::unexpected(std::string("Helper is not running"));
  auto version = helper_install::fetch_running_helper_version();
  if (!version) return std::unexpected(version.error());
  return *version;
}

}  // namespace vantory::app::commands::helper

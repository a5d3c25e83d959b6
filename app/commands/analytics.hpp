#pragma once
// Usage events and the installation identifier.
//
// Every event is one POST to "/api/v2/client-insights" carrying the caller's properties and six
// system properties. Sending never fails for the caller, and never holds the caller up for
// long: the whole event (helper version, CSRF token, post) is bounded by usage_event_limit_ms;
// past that the caller goes on and the event finishes, or fails, on its own thread.
#include <expected>
#include <functional>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "app/bkm_client/bkm_client.hpp"

namespace vantory::app::commands::analytics {

inline constexpr const char* kLogTarget = "vantory_vpn::commands::analytics";

// The managed installation identifier.
struct InstallId {
  std::string value;
};

// Asks the running helper for its version.
using HelperVersionSource = std::function<std::expected<std::string, std::string>()>;

// The running helper's version through the helper socket.
std::expected<std::string, std::string> running_helper_version();

// What an event needs of the application besides the client.
struct UsageContext {
  std::optional<InstallId> install_id;                   // the managed InstallId, when registered
  HelperVersionSource helper_version = running_helper_version;
};

// A fresh version-4 identifier in its lower-case hyphenated form.
std::string new_install_id();

// The identifier kept in "install.json" of the data directory, created (and stored) when that
// file is missing or unusable; when it cannot be stored the new one serves this run only.
std::string load_or_create_install_id();

// The identifier for one event: the managed one, else an ephemeral one (with a warning).
std::string resolve_install_id(const UsageContext& context);

// os_name, os_version, arch, vantory_version, vantory_helper_version, install_id.
nlohmann::ordered_json system_properties(const std::string& install_id, const HelperVersionSource& helper_version);

// Sends one event and logs the outcome; returns when it is answered or has failed.
void track(const bkm::BKMClient& client, const UsageContext& context, const std::string& event,
           nlohmann::ordered_json properties);

// track, but the caller waits at most usage_event_limit_ms for it.
void track_bounded(const bkm::BKMClient& client, const UsageContext& context, const std::string& event,
                   nlohmann::ordered_json properties);

// Command send_analytic_event: always null.
std::expected<void, std::string> send_analytic_event(bkm::BKMClient& client, const UsageContext& context,
                                                     const std::string& event, const nlohmann::ordered_json& properties);

}  // namespace vantory::app::commands::analytics

#pragma once
// Usage events and the installation identifier.
//
// Every event is one POST to "/api/v2/client-insights" carrying the caller's properties and six
// system properties. Sending never fails for the caller, and never holds the caller up for
// long: the caller waits at most usage_event_limit_ms; past that it goes on while the event
// finishes, or fails, on its own thread, bounded as a whole (helper version, CSRF token, post)
// by usage_event_send_limit_ms.
#include <expected>
#include <functional>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "app/bkm_client/bkm_client.hpp"

namespace vantory::bkm {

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

// Sends one event and logs the outcome; returns when it is answered or has failed, at the
// latest after usage_event_send_limit_ms.
void track(const BKMClient& client, const UsageContext& context, const std::string& event,
           nlohmann::ordered_json properties);

// track, but the caller waits at most usage_event_limit_ms for it.
void track_bounded(const BKMClient& client, const UsageContext& context, const std::string& event,
                   nlohmann::ordered_json properties);

}  // namespace vantory::bkm

/*
 * Reports usage events to the service and keeps the identifier that ties the events of one
 * installation together. An event gets facts about the system added and is posted; the bounded
 * variant does this on a detached thread and waits for it only a limited time. Failures to get an
 * identifier, a helper version or an answer end in the log or in a fallback value instead of
 * reaching the caller as errors.
 */
#include "app/bkm_client/usage_events.hpp"

#include <chrono>
#include <fstream>
#include <future>
#include <memory>
#include <thread>

#include <fmt/format.h>
#include <uuid/uuid.h>

#include "app/bkm_client/text.hpp"
#include "app/helper_install/status.hpp"
#include "app/paths/data_dir.hpp"
#include "common/fs/os_release.hpp"
#include "common/fs/private_files.hpp"
#include "common/log/log.hpp"
#include "common/timing/timing.hpp"

namespace vantory::bkm {
namespace {

constexpr const char* kUsageLog = "vantory_vpn::commands::analytics";

using json = nlohmann::ordered_json;

constexpr const char* kInsightsPath = "/api/v2/client-insights";
constexpr const char* kInstallFile = "install.json";

// Chosen by the preprocessor, so it names the architecture the program was built for: an i386
// build on a 64-bit system still reports "x86".
constexpr const char* build_arch() {
#if defined(__x86_64__)
  return "x86_64";
#elif defined(__aarch64__)
  return "aarch64";
#elif defined(__i386__)
  return "x86";
#else
  return "unknown";
#endif
}

// NAME and VERSION_ID of os-release, as the distribution writes them.
std::pair<std::string, std::string> os_name_and_version() {
  auto release = fs::read_os_release();
  return {release.name.value_or("Linux"), release.version_id.value_or("Unknown")};
}

}  // namespace

std::expected<std::string, std::string> running_helper_version() {
  return app::helper_install::fetch_running_helper_version();
}

std::string new_install_id() {
  uuid_t id;
  uuid_generate_random(id);
  // Holds 36 characters, 32 hex digits and 4 hyphens, plus the closing NUL.
  char text[37];
  uuid_unparse_lower(id, text);
  return text;
}

std::string load_or_create_install_id() {
  auto dir = app::app_data_dir();
  if (!dir) {
    log::warn(kUsageLog, "Failed to resolve app data dir for install id, using ephemeral id: {}", dir.error());
    return new_install_id();
  }
  const auto path = *dir / kInstallFile;
  // A file that cannot be read leads to a new identifier without a warning, as on a first run. The
  // warning below is for a file that was read but holds no usable identifier.
  if (auto text = fs::read_file_nofollow(path, 64 * 1024)) {
    // The last argument turns bad JSON into a discarded value instead of an exception, so a
    // damaged file falls through and is replaced.
    json value = json::parse(*text, nullptr, false);
    if (!value.is_discarded() && value.is_object()) {
      auto id = value.find("install_id");
      if (id != value.end() && id->is_string() && !id->get<std::string>().empty()) {
        log::debug(kUsageLog, "Loaded persisted install id");
        return id->get<std::string>();
      }
    }
    log::warn(kUsageLog, "Existing install.json was unreadable, regenerating");
  }
  // Made before the directory and the file, so both failure returns below can still hand it out.
  std::string id = new_install_id();
  if (auto made = app::ensure_app_data_dir(); !made) {
    log::error(kUsageLog, "Failed to create app data dir for install id, using ephemeral id: {}", made.error());
    return id;
  }
  // A fresh temporary file beside it, renamed over it: never half a file, never through a link.
  if (auto written = fs::write_file_atomic(path, json{{"install_id", id}}.dump(), 0600); !written) {
    log::error(kUsageLog, "Failed to persist install id, using ephemeral id: {}", written.error());
    return id;
  }
  log::debug(kUsageLog, "Generated and persisted new install id");
  return id;
}

// Without a managed identifier each call makes a new one, so two such events cannot be linked by
// it.
std::string resolve_install_id(const UsageContext& context) {
  if (context.install_id) return context.install_id->value;
  log::warn(kUsageLog, "InstallId not found in app state, using ephemeral id for this event");
  return new_install_id();
}

json system_properties(const std::string& install_id, const HelperVersionSource& helper_version) {
  auto [os_name, os_version] = os_name_and_version();
  std::string helper = "unknown";
  // Calling an empty std::function would throw, hence the test. An error or an empty version
  // leaves "unknown", so the property is still sent.
  if (helper_version) {
    if (auto version = helper_version(); version && !version->empty()) helper = *version;
  }
  return json{{"os_name", os_name},
              {"os_version", os_version},
              {"arch", build_arch()},
              {"vantory_version", VANTORY_APP_VERSION},
              {"vantory_helper_version", helper},
              {"install_id", install_id}};
}

void track(const BKMClient& client, const UsageContext& context, const std::string& event, json properties) {
  // The event's own bound, not the caller's: a caller that stops waiting leaves it to finish.
  const auto deadline = std::chrono::steady_clock::now() + timing::ms(timing::Key::usage_event_send_limit_ms);
  const std::string id = resolve_install_id(context);
  // An array or a plain value cannot take named members, so it gives way to an empty object and
  // the event still goes out with the system properties.
  if (!properties.is_object()) properties = json::object();
  // Asking the helper uses up part of the time before the deadline, and the post gets what is
  // left.
  const json system = system_properties(id, context.helper_version);
  // System values are written last and win: a caller's own "arch" would be overwritten.
  for (const auto& [key, value] : system.items()) properties[key] = value;
  json payload{{"event", event}, {"properties", std::move(properties)}};
  auto response = client.post(kInsightsPath, payload, deadline);
  if (!response) {
    log::warn(kUsageLog, "Failed to send analytic event: {}", response.error().display_text());
  } else if (response->is_success()) {
    log::debug(kUsageLog, "Analytic event '{}' sent successfully", event);
  } else {
    log::warn(kUsageLog, "Analytic event returned non-success status: {}", status_text(response->status));
  }
}

void track_bounded(const BKMClient& client, const UsageContext& context, const std::string& event,
                   json properties) {
  // Shared with the thread, so the promise is still alive for set_value after the caller has left.
  auto finished = std::make_shared<std::promise<void>>();
  auto done = finished->get_future();
  // The thread owns copies of everything it uses, so it may outlive the caller.
  std::thread([client, context, event, properties = std::move(properties), finished]() mutable {
    track(client, context, event, std::move(properties));
    // Set after track returns, so a caller still waiting goes on once the outcome has been logged.
    finished->set_value();
  }).detach();
  // The outcome of the wait is ignored, so finished and timed out look the same to the caller. A
  // future taken from a promise, unlike one from std::async, does not block when destroyed, so a
  // timeout really lets the caller go.
  done.wait_for(timing::ms(timing::Key::usage_event_limit_ms));
}

}  // namespace vantory::bkm

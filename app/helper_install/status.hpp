#pragma once
// Small queries about the helper: is the program installed, does it answer, which version runs.
#include <expected>
#include <string>
#include <vector>

namespace vantory::app::helper_install {

// The installed program "/usr/local/bin/vantory-helper" exists.
bool is_helper_installed();

// The running helper answers Ping with Pong.
bool is_helper_running();

// The helper's socket accepts connections and closes them without a reply: the helper runs but
// serves another user of this computer (the one it was installed for).
bool helper_serves_another_user();

inline constexpr const char* kHelperServesAnotherUser =
    "The Vantory VPN helper on this computer serves another user account, so it cannot be used "
    "from this one; use Vantory VPN from that account or ask an administrator to set the helper "
    "up for yours.";

// Sends Shutdown; whatever comes back (normally nothing: the helper ends) is ignored.
void send_shutdown();

// The running helper's version (one GetVersion exchange, no Ping first). Errors: the helper's
// own error text, "Unexpected response from helper", "Failed to get helper version: {}".
std::expected<std::string, std::string> fetch_running_helper_version();

struct HelperVersionInfo {
  std::string version;
  std::vector<std::string> features;
};

// One GetVersion exchange for the version command. Errors: the helper's error text,
// "Unexpected response from helper", "Failed to get version: {}".
std::expected<HelperVersionInfo, std::string> query_helper_version();

}  // namespace vantory::app::helper_install

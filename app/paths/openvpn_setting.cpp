/*
 * Saves and loads one optional string in a small JSON file in the application data directory.
 * Saving reports which step failed, while loading turns each failure into an empty optional, so
 * its caller cannot tell a damaged file from an unset value.
 */
#include "app/paths/openvpn_setting.hpp"

#include <nlohmann/json.hpp>

#include "app/paths/data_dir.hpp"
#include "common/fs/private_files.hpp"

namespace vantory::app {
namespace {

constexpr const char* kConfigFile = "config.json";

}  // namespace

std::expected<void, std::string> persist_openvpn_path(const std::optional<std::string>& path) {
  auto dir = app_data_dir();
  if (!dir) return std::unexpected("Failed to get app data dir: " + dir.error());
  if (auto made = fs::ensure_private_dir(*dir); !made) return std::unexpected("Failed to create app data dir: " + made.error());
  // Starts from an empty object, not from the stored file, so any other member of an existing file
  // is dropped.
  nlohmann::ordered_json content = nlohmann::ordered_json::object();
  if (path) content["openvpn_path"] = *path;
  // Written to a fresh file and renamed over the old one, so a crash never leaves half a file.
  auto text = content.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
  if (auto written = fs::write_file_atomic(*dir / kConfigFile, text, 0600); !written)
    return std::unexpected("Failed to save config: " + written.error());
  return {};
}

std::optional<std::string> load_openvpn_path() {
  auto dir = app_data_dir();
  if (!dir) return std::nullopt;
  auto text = fs::read_file_nofollow(*dir / kConfigFile);
  if (!text) return std::nullopt;
  auto json = nlohmann::json::parse(*text, nullptr, /*allow_exceptions=*/false);
  // With exceptions off, malformed text gives a discarded value instead of throwing. The string
  // check below likewise keeps get from throwing on {"openvpn_path":5}.
  if (json.is_discarded() || !json.is_object()) return std::nullopt;
  auto member = json.find("openvpn_path");
  if (member == json.end() || !member->is_string()) return std::nullopt;
  return member->get<std::string>();
}

}  // namespace vantory::app

#pragma once
// The server picked in the window and the protocol in effect, as the page mirrors them to the
// tray. Shared by the tray commands and the tray's tasks; each slot has its own lock, held only
// to copy or replace its value. Whoever needs both takes `selection` before `protocol`.
#include <expected>
#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "app/vpn/vpn_config.hpp"

namespace vantory::app::tray {

struct TraySelection {
  std::string vpn_key;
  std::string server_type;
  std::string display_label;
  vpn::VpnConfig config;
  bool has_tcp = false;

  bool operator==(const TraySelection&) const = default;
};

nlohmann::ordered_json to_json(const TraySelection& selection);

// Reads the page's form: an object with vpn_key, server_type, display_label and config
// required, has_tcp optional (false when absent, a boolean when present); other keys are
// ignored. The error is a description such as "missing field `config`".
std::expected<TraySelection, std::string> tray_selection_from_json(const nlohmann::ordered_json& value);

class TraySelectionState {
 public:
  struct Snapshot {
    std::optional<TraySelection> selection;
    std::string protocol;
  };

  std::optional<TraySelection> selection() const;
  void set_selection(TraySelection selection);
  void clear_selection();

  std::string protocol() const;
  // Stores the text as it is; callers only pass "udp" or "tcp".
  void set_protocol(std::string protocol);

  // Both slots, copied under both locks.
  Snapshot snapshot() const;

 private:
  mutable std::mutex selection_mutex_;
  std::optional<TraySelection> selection_;
  mutable std::mutex protocol_mutex_;
  std::string protocol_ = "udp";
};

}  // namespace vantory::app::tray

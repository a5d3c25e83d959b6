/*
 * Converts a selection to and from the page's JSON, and keeps the current selection and protocol
 * for the threads that share them. Parsing gives either a complete selection or an error text,
 * never a half-filled value. Readers of the state receive copies, so they can go on working after
 * the locks are released.
 */
#include "app/tray/tray_selection.hpp"

#include <array>
#include <utility>

#include "common/json/reader.hpp"

namespace vantory::app::tray {

nlohmann::ordered_json to_json(const TraySelection& selection) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["vpn_key"] = selection.vpn_key;
  out["server_type"] = selection.server_type;
  out["display_label"] = selection.display_label;
  out["config"] = vpn::to_json(selection.config);
  out["has_tcp"] = selection.has_tcp;
  return out;
}

std::expected<TraySelection, std::string> tray_selection_from_json(const nlohmann::ordered_json& value) {
  namespace describe = json::describe;
  if (!value.is_object())
    return std::unexpected(describe::invalid_type(describe::json_value(value), "struct TraySelection"));
  TraySelection out;
  // Members are read in the order the page wrote them, as a streaming reader would meet them;
  // missing required ones are named afterwards, in field order.
  std::array<bool, 4> seen{};
  auto text = [](const nlohmann::ordered_json& v, std::string& into) -> std::expected<void, std::string> {
    auto decoded = json::as_string(v);
    if (!decoded) return std::unexpected(decoded.error().text());
    into = std::move(*decoded);
    return {};
  };
  // The first member that fails to decode ends the read, ahead of the check for missing ones: an
  // object with a bad config and no vpn_key reports the config's error.
  for (const auto& [key, member] : value.items()) {
    std::expected<void, std::string> status;
    if (key == "vpn_key") {
      seen[0] = true;
      status = text(member, out.vpn_key);
    } else if (key == "server_type") {
      seen[1] = true;
      status = text(member, out.server_type);
    } else if (key == "display_label") {
      seen[2] = true;
      status = text(member, out.display_label);
    } else if (key == "config") {
      seen[3] = true;
      auto config = vpn::vpn_config_from_json(member);
      if (config)
        out.config = std::move(*config);
      else
        status = std::unexpected(std::move(config.error()));
    } else if (key == "has_tcp") {
      // has_tcp has no slot in seen because it may be absent; out then keeps its default, false.
      auto flag = json::as_bool(member);
      if (flag)
        out.has_tcp = *flag;
      else
        status = std::unexpected(flag.error().text());
    }
    // status starts as success, so an unknown key, which matches no branch, passes through here.
    if (!status) return std::unexpected(std::move(status.error()));
  }
  constexpr std::array<std::string_view, 4> kRequired{"vpn_key", "server_type", "display_label", "config"};
  // seen[i] belongs to kRequired[i], so the two orders must stay the same. If both vpn_key and
  // config are missing, only vpn_key is named.
  for (std::size_t i = 0; i < kRequired.size(); ++i)
    if (!seen[i]) return std::unexpected(describe::missing_field(kRequired[i]));
  return out;
}

std::optional<TraySelection> TraySelectionState::selection() const {
  std::lock_guard lock(selection_mutex_);
  return selection_;
}

// The slot is replaced whole under the lock, so a reader copies either the old selection or the
// new one, not a mixture.
void TraySelectionState::set_selection(TraySelection selection) {
  std::lock_guard lock(selection_mutex_);
  selection_ = std::move(selection);
}

void TraySelectionState::clear_selection() {
  std::lock_guard lock(selection_mutex_);
  selection_.reset();
}

std::string TraySelectionState::protocol() const {
  std::lock_guard lock(protocol_mutex_);
  return protocol_;
}

void TraySelectionState::set_protocol(std::string protocol) {
  std::lock_guard lock(protocol_mutex_);
  protocol_ = std::move(protocol);
}

TraySelectionState::Snapshot TraySelectionState::snapshot() const {
  // selection before protocol, and protocol released first: the order every holder of both uses.
  std::lock_guard selection_lock(selection_mutex_);
  // With both locks held, the pair belongs to one moment; calling selection() and protocol() in
  // turn could miss a change between them. The copies are made before the guards release.
  std::lock_guard protocol_lock(protocol_mutex_);
  return Snapshot{selection_, protocol_};
}

}  // namespace vantory::app::tray

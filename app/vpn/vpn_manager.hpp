#pragma once
// The application's one object for the VPN connection: the status the page polls and the tray
// mirrors, the user's OpenVPN path override, and the connect/disconnect logic that drives the
// privileged helper. connect and disconnect make helper exchanges and wait for each other, so
// callers run them on the runtime's blocking pool; get_status and the override accessors are
// quick and may be called from any thread.
//
// Each connect starts a new generation: its connection watcher and heartbeat task belong to it
// and stop writing as soon as a newer connect or a disconnect has started, or one of them has
// ended the connection in error, so an old task can never write over a newer state.
#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "app/runtime/runtime.hpp"
#include "app/vpn/vpn_config.hpp"
#include "app/vpn/vpn_error.hpp"
#include "app/vpn/vpn_status.hpp"
#include "helper/protocol/helper_client.hpp"

namespace vantory::app::vpn {

class VpnManager {
 public:
  explicit VpnManager(Runtime& runtime, protocol::HelperClient client = protocol::HelperClient());
  ~VpnManager();
  VpnManager(const VpnManager&) = delete;
  VpnManager& operator=(const VpnManager&) = delete;

  // A copy of the current status.
  VpnStatus get_status() const;

  // Replaces the override (absent clears it); the path is not checked here.
  void set_openvpn_path(std::optional<std::string> path);
  std::optional<std::string> get_openvpn_override() const;

  // Checks the configuration file, marks the status connecting and asks the helper to (re)start
  // OpenVPN; returns once the helper has answered. The watcher and the heartbeat follow the
  // tunnel afterwards. Every failure after the status became connecting leaves it in error.
  std::expected<void, VpnError> connect(VpnConfig config);

  // Stops OpenVPN through the helper and resets the status. The status is reset also when the
  // helper could not be reached or refused; the error then is the helper's sentence.
  std::expected<void, std::string> disconnect();

  // The helper was stopped outside the connection flow (the troubleshooter's restart), taking
  // any tunnel with it: the status goes back to disconnected and the current connection's
  // watcher and heartbeat stop writing, as after a disconnect.
  void helper_stopped();

  // The OpenVPN program a connect would name to the helper.
  std::expected<std::string, VpnError> detect_openvpn() const;

  // True while the current connection's heartbeat is to keep running.
  bool heartbeat_active() const;

  // The client of the helper socket this manager talks through (the diagnostics ask the same
  // helper).
  const protocol::HelperClient& helper_client() const;

  struct Shared;

 private:
  std::shared_ptr<Shared> shared_;
};

}  // namespace vantory::app::vpn

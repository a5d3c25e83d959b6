#pragma once
// The connection as the tray drives it: VpnManager in the application, a stand-in in tests.
// connect and disconnect block until VpnManager is done, so callers run them on the runtime's
// blocking pool.
#include <expected>
#include <memory>
#include <string>

#include "app/vpn/vpn_config.hpp"
#include "app/vpn/vpn_manager.hpp"
#include "app/vpn/vpn_status.hpp"

namespace vantory::app::tray {

class TrayVpn {
 public:
  virtual ~TrayVpn() = default;
  virtual std::expected<vpn::VpnStatus, std::string> get_status() = 0;
  virtual std::expected<void, std::string> connect(const vpn::VpnConfig& config) = 0;
  virtual std::expected<void, std::string> disconnect() = 0;
};

// The application's one VpnManager behind that interface.
std::shared_ptr<TrayVpn> tray_vpn_for(std::shared_ptr<vpn::VpnManager> manager);

}  // namespace vantory::app::tray

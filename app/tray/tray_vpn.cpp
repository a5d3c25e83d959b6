/*
 * Puts VpnManager behind the tray's connection interface by forwarding each call. Failures leave
 * as plain text, so the tray logic can log them without knowing the manager's error types. Shared
 * ownership keeps the manager alive as long as the adapter.
 */
#include "app/tray/tray_vpn.hpp"

#include <utility>

namespace vantory::app::tray {
namespace {

class ManagerTrayVpn final : public TrayVpn {
 public:
  explicit ManagerTrayVpn(std::shared_ptr<vpn::VpnManager> manager) : manager_(std::move(manager)) {}

  std::expected<vpn::VpnStatus, std::string> get_status() override { return manager_->get_status(); }

  std::expected<void, std::string> connect(const vpn::VpnConfig& config) override {
    // connect reports an error object, so its display text is taken here.
    auto connected = manager_->connect(config);
    if (!connected) return std::unexpected(connected.error().display());
    return {};
  }

  std::expected<void, std::string> disconnect() override { return manager_->disconnect(); }

 private:
  std::shared_ptr<vpn::VpnManager> manager_;
};

}  // namespace

std::shared_ptr<TrayVpn> tray_vpn_for(std::shared_ptr<vpn::VpnManager> manager) {
  return std::make_shared<ManagerTrayVpn>(std::move(manager));
}

}  // namespace vantory::app::tray

/*
 * Words a failed operation for its caller by kind: fixed install advice when OpenVPN is missing,
 * otherwise a prefix before the stored text.
 */
#include "app/vpn/vpn_error.hpp"

#include <fmt/format.h>

namespace vantory::app::vpn {

std::string VpnError::display() const {
  switch (kind) {
    case Kind::OpenVpnNotFound:
      return fmt::format(
          "OpenVPN not found. Please install OpenVPN:\n"
          "\u2022 macOS: brew install openvpn\n"
          "\u2022 Ubuntu/Debian: sudo apt-get install openvpn\n"
          "\u2022 Windows: Download from {}",
          kOpenVpnDownloadPage);
    case Kind::ProcessError: return "Failed to start VPN process: " + text;
    case Kind::ConfigError: return "Configuration error: " + text;
  }
  // Only a kind outside the enumerators gets here, and its text goes out bare.
  return text;
}

}  // namespace vantory::app::vpn

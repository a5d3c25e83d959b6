#pragma once
// The errors of VpnManager's operations.
#include <string>
#include <utility>

namespace vantory::app::vpn {

// The failure of a VpnManager operation; callers see only display().
struct VpnError {
  enum class Kind { OpenVpnNotFound, ProcessError, ConfigError };
  Kind kind;
  std::string text;  // empty for OpenVpnNotFound

  static VpnError openvpn_not_found() { return {Kind::OpenVpnNotFound, {}}; }
  static VpnError process(std::string text) { return {Kind::ProcessError, std::move(text)}; }
  static VpnError config(std::string text) { return {Kind::ConfigError, std::move(text)}; }

  std::string display() const;
};

inline constexpr const char* kOpenVpnDownloadPage = "https://openvpn.net/community-downloads/";

}  // namespace vantory::app::vpn

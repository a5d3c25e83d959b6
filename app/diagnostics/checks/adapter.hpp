#pragma once
// Whether the kernel's TUN device is there and usable.
#include <string>
#include <string_view>

#include "app/diagnostics/check.hpp"
#include "app/diagnostics/checks/program_output.hpp"

namespace vantory::app::diagnostics::checks {

inline constexpr std::string_view kTunDevice = "/dev/net/tun";
inline constexpr std::string_view kTunModuleDir = "/sys/module/tun";

class TapAdapterCheck final : public DiagnosticCheck {
 public:
  static constexpr CheckIdentity kIdentity{"VT-ADP-001", "Network Adapter", CheckCategory::Adapter, kAllPlatforms,
                                           CheckRunMode::Always};
  TapAdapterCheck() : DiagnosticCheck(kIdentity) {}
  CheckResult run(const DiagnosticContext& context, const CheckServices& services) const override;
};

// The adapter judged on the device at device_path and the module directory at module_dir
// (tests use their own); the evidence always names /dev/net/tun.
CheckResult tun_adapter_result(const std::string& device_path, const std::string& module_dir);

}  // namespace vantory::app::diagnostics::checks

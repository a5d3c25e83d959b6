#include "app/diagnostics/checks/adapter.hpp"

#include <fmt/format.h>

#include "app/diagnostics/probes/file_facts.hpp"
#include "app/diagnostics/probes/outside_program.hpp"

namespace vantory::app::diagnostics::checks {
namespace {

constexpr const CheckIdentity& kIdentity = TapAdapterCheck::kIdentity;

CheckResult linux_result(CheckResult result) {
  result.platform = "linux";
  return result;
}

// Built into the kernel, tun is never listed by lsmod (and some systems have no lsmod); its
// sysfs directory or a node that opens (served by the tun driver: without it the open fails
// with ENODEV) shows it is there all the same. Opening alone creates no interface; that takes
// an ioctl we never make.
bool tun_loaded(const std::string& device_path, const std::string& module_dir) {
  if (probes::is_directory(module_dir)) return true;
  if (probes::opens_read_write(device_path)) return true;
  auto lsmod = probes::run_probe({"lsmod"});
  if (!lsmod) return true;  // no lsmod to ask: nothing counts against the adapter
  return lsmod_lists_tun(lsmod->stdout_text);
}

}  // namespace

CheckResult tun_adapter_result(const std::string& device_path, const std::string& module_dir) {
  if (!probes::path_exists(device_path)) {
    return linux_result(
        kIdentity
            .failed(Severity::Critical, Confidence::Confirmed,
                    "The TUN device (/dev/net/tun) is missing. OpenVPN needs it to create a tunnel interface.")
            .with_detail("This can happen in containers, WSL, or if the tun kernel module is not loaded.")
            .with_remediation(Remediation::user_action(
                "Load the TUN kernel module",
                "Run: sudo modprobe tun\n"
                "If that doesn't work, the device may need to be created:\n"
                "sudo mkdir -p /dev/net && sudo mknod /dev/net/tun c 10 200 && sudo chmod 666 /dev/net/tun")));
  }
  if (!tun_loaded(device_path, module_dir)) {
    return linux_result(
        kIdentity
            .warning(Severity::Medium, Confidence::Likely,
                     "The TUN device node exists but the tun kernel module is not loaded. "
                     "OpenVPN may fail to create a tunnel interface.")
            .with_evidence("Device", std::string(kTunDevice), false)
            .with_evidence("tun module", "not loaded", false)
            .with_remediation(Remediation::user_action("Load the TUN kernel module", "Run: sudo modprobe tun")));
  }
  auto bits = probes::permission_bits(device_path);
  if (!bits) {
    return linux_result(
        kIdentity.warning(Severity::Medium, Confidence::Possible, "Could not read TUN device permissions.")
            .with_detail(fmt::format("Error: {}", bits.error())));
  }
  const unsigned permissions = *bits;
  const char* message = (permissions & 0666) == 0666
                            ? "TUN device is available with correct permissions."
                            : "TUN device is available. The helper runs as root so restricted permissions are acceptable.";
  return linux_result(kIdentity.passed(message)
                          .with_evidence("Device", std::string(kTunDevice), false)
                          .with_evidence("Permissions", fmt::format("{:o}", permissions), false));
}

CheckResult TapAdapterCheck::run(const DiagnosticContext&, const CheckServices&) const {
  return tun_adapter_result(std::string(kTunDevice), std::string(kTunModuleDir));
}

}  // namespace vantory::app::diagnostics::checks

#include "app/diagnostics/checks/adapter.hpp"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "app/diagnostics/probes/outside_program.hpp"

namespace vantory::app::diagnostics::checks {
namespace {

constexpr const CheckIdentity& kIdentity = TapAdapterCheck::kIdentity;

CheckResult linux_result(CheckResult result) {
  result.platform = "linux";
  return result;
}

// A node that opens is served by the tun driver (without it the open fails with ENODEV).
// Opening alone creates no interface; that takes an ioctl we never make.
bool device_opens(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

// Built into the kernel, tun is never listed by lsmod (and some systems have no lsmod); its
// sysfs directory or a node that opens shows it is there all the same.
bool tun_loaded(const std::string& device_path, const std::string& module_dir) {
  struct stat info{};
  if (::stat(module_dir.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) return true;
  if (device_opens(device_path)) return true;
  auto lsmod = probes::run_probe({"lsmod"});
  if (!lsmod) return true;  // no lsmod to ask: nothing counts against the adapter
  return lsmod_lists_tun(lsmod->stdout_text);
}

}  // namespace

CheckResult tun_adapter_result(const std::string& device_path, const std::string& module_dir) {
  struct stat info{};
  if (::stat(device_path.c_str(), &info) != 0) {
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
  if (::stat(device_path.c_str(), &info) != 0) {
    int error = errno;
    return linux_result(
        kIdentity.warning(Severity::Medium, Confidence::Possible, "Could not read TUN device permissions.")
            .with_detail(fmt::format("Error: {} (os error {})", std::strerror(error), error)));
  }
  unsigned permissions = info.st_mode & 0777;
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

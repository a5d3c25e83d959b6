#include "app/diagnostics/bundle/sources.hpp"

#include <array>

#include <sys/stat.h>

#include "app/diagnostics/bounded_file.hpp"
#include "app/diagnostics/context.hpp"
#include "common/process/run_program.hpp"
#include "common/timing/timing.hpp"
#include "common/text/utf8.hpp"

namespace vantory::app::diagnostics::bundle {
namespace {

// A snapshot larger than this is cut: a bundle is for reading, not for a whole table dump.
constexpr std::size_t kSnapshotCap = 256 * 1024;

process::RunOptions probe_options() {
  process::RunOptions options;
  options.limit = timing::ms(timing::Key::program_probe_limit_ms);
  options.output_cap = kSnapshotCap;
  return options;
}

std::optional<std::string> route_snapshot() {
  auto output = process::run_program({"ip", "route", "show"}, probe_options());
  if (!output || !output->success) return std::nullopt;
  return output->stdout_text;
}

std::optional<std::string> dns_snapshot() {
  auto output = process::run_program({"resolvectl", "status"}, probe_options());
  if (output) {
    if (!output->success) return std::nullopt;
    return output->stdout_text;
  }
  auto file = read_regular_file("/etc/resolv.conf", kSnapshotCap);
  if (!file) return std::nullopt;
  // Only valid UTF-8 counts as the resolver file's text.
  if (!vantory::text::valid_utf8(*file)) return std::nullopt;
  return *file;
}

}  // namespace

std::optional<std::string> first_openvpn_binary() {
  constexpr std::array<const char*, 4> kPlaces = {"/usr/sbin/openvpn", "/usr/local/sbin/openvpn", "/usr/bin/openvpn",
                                                  "/snap/bin/openvpn"};
  for (const char* place : kPlaces) {
    struct stat info {};
    if (::stat(place, &info) == 0) return std::string(place);
  }
  return std::nullopt;
}

BundleSources machine_sources(protocol::HelperClient helper) {
  BundleSources sources;
  sources.now = [] { return std::chrono::system_clock::now(); };
  sources.route_snapshot = route_snapshot;
  sources.dns_snapshot = dns_snapshot;
  sources.helper_version = [helper = diagnostics_client(helper)]() -> std::optional<std::string> {
    auto reply = helper.send_command(protocol::cmd::GetVersion{});
    if (!reply) return std::nullopt;
    if (const auto* version = std::get_if<protocol::resp::Version>(&*reply)) return version->info.version;
    return std::nullopt;
  };
  sources.openvpn_binary = first_openvpn_binary;
  return sources;
}

}  // namespace vantory::app::diagnostics::bundle

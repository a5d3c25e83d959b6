#include "app/diagnostics/bundle/sources.hpp"

#include <array>

#include <sys/stat.h>

#include "app/diagnostics/probes/bounded_file.hpp"
#include "app/diagnostics/context.hpp"
#include "common/process/run_program.hpp"
#include "common/timing/timing.hpp"
#include "common/text/utf8.hpp"

namespace vantory::app::diagnostics::bundle {
namespace {

process::RunOptions probe_options() {
  process::RunOptions options;
  options.limit = timing::ms(timing::Key::program_probe_limit_ms);
  // One byte more than is shown, so that a longer output can be told apart.
  options.output_cap = kSnapshotCap + 1;
  return options;
}

// Output over the cap ends at its last whole line within the cap, followed by a line that says
// so: no line is left half (a half token would escape the masking), and the reader knows the
// table goes on.
std::string within_cap(std::string text) {
  if (text.size() <= kSnapshotCap) return text;
  const auto end = text.rfind('\n', kSnapshotCap - 1);
  text.resize(end == std::string::npos ? 0 : end + 1);
  text += kSnapshotCutNote;
  text += '\n';
  return text;
}

std::optional<std::string> route_snapshot() {
  auto output = process::run_program({"ip", "route", "show"}, probe_options());
  if (!output || !output->success) return std::nullopt;
  return within_cap(std::move(output->stdout_text));
}

std::optional<std::string> dns_snapshot() {
  auto output = process::run_program({"resolvectl", "status"}, probe_options());
  if (output) {
    if (!output->success) return std::nullopt;
    return within_cap(std::move(output->stdout_text));
  }
  auto file = probes::read_regular_file("/etc/resolv.conf", kSnapshotCap);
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

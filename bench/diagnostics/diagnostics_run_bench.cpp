// A full symptom run (every registered check) in two private networks built here, each in a
// network and mount namespace of its own so nothing leaves the machine:
//   no route    only lo: every connection and lookup fails at once;
//   black hole  a default route into a tun device nobody reads, the resolver behind it: every
//               connection and lookup waits out its own limit.
// Each run's time is printed beside the sum of the bounds of the network checks (from the
// timing table in force) and the run's deadline, as ratios. Needs root; ends within a minute
// per world.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include "app/diagnostics/context.hpp"
#include "app/diagnostics/engine.hpp"
#include "app/diagnostics/registry.hpp"
#include "common/process/run_program.hpp"
#include "app/runtime/runtime.hpp"
#include "common/timing/timing.hpp"

namespace {

using namespace vantory;
namespace diag = vantory::app::diagnostics;
using timing::Key;

void must(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "%s failed: %s\n", what, std::strerror(errno));
    std::exit(2);
  }
}

void ip(const std::vector<std::string>& args) {
  std::vector<std::string> argv{"ip"};
  argv.insert(argv.end(), args.begin(), args.end());
  auto out = process::run_program(argv, {});
  must(out && out->success, "ip");
}

void bind_file(const std::filesystem::path& dir, const std::string& target, const std::string& content) {
  auto source = dir / std::filesystem::path(target).filename();
  std::ofstream(source) << content;
  must(::mount(source.c_str(), target.c_str(), nullptr, MS_BIND, nullptr) == 0, "bind mount");
}

// The bounds of the network checks as they are built: three connects, two lookups, a lookup
// and a connect, the portal request, the clock request, and the two post-connect lookups.
std::chrono::milliseconds network_bound_sum() {
  auto probe = timing::ms(Key::diag_probe_timeout_ms);
  auto lookup = timing::ms(Key::diag_lookup_limit_ms);
  return 3 * probe + 2 * lookup + (lookup + probe) + probe + timing::ms(Key::diag_clock_request_limit_ms) +
         2 * timing::ms(Key::post_connect_lookup_limit_ms);
}

// Runs in the child: builds the world, runs the diagnostics once, prints one line per check
// and the totals.
int run_world(const std::string& world) {
  must(::unshare(CLONE_NEWNET | CLONE_NEWNS) == 0, "unshare");
  must(::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0, "private mounts");
  char pattern[] = "/tmp/vantory-diagbench-XXXXXX";
  must(::mkdtemp(pattern) != nullptr, "mkdtemp");
  const std::filesystem::path dir = pattern;
  ip({"link", "set", "lo", "up"});
  if (world == "black hole") {
    ip({"tuntap", "add", "dev", "vtbench0", "mode", "tun"});
    ip({"link", "set", "vtbench0", "up"});
    ip({"addr", "add", "10.66.0.1/24", "dev", "vtbench0"});
    ip({"route", "add", "default", "dev", "vtbench0"});
    bind_file(dir, "/etc/resolv.conf", "nameserver 10.66.0.53\n");
  } else {
    bind_file(dir, "/etc/resolv.conf", "nameserver 192.0.2.53\n");
  }
  // A TCP profile naming a server by host name, so the server checks resolve and probe.
  const auto profile = dir / "bench.ovpn";
  std::ofstream(profile) << "client\ndev tun\nproto tcp\nremote vpn.bench.test 443\n<ca>\nx\n</ca>\n";

  // No helper here: its socket path leads nowhere.
  protocol::HelperClient helper((dir / "no-helper.sock").string());
  auto context = diag::build_context(diag::DiagnosticMode::Full, "Connection timed out. No VPN tunnel was established.",
                                     std::nullopt, helper);
  diag::populate_config_context(context, profile.string());
  // As if the tunnel had come up: the post-connect DNS check then makes its lookups too.
  context.helper_state = protocol::ConnectionState::Connected;

  app::Runtime runtime(2, 32);
  diag::DiagnosticEngine engine(diag::CheckRegistry::default_registry(), helper, &runtime);
  const auto start = std::chrono::steady_clock::now();
  auto report = engine.run(context);
  const auto elapsed =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);

  for (const auto& check : report.checks)
    std::printf("  %-11s %-9s %7llu ms\n", check.code.c_str(), std::string(diag::display_name(check.status)).c_str(),
                static_cast<unsigned long long>(check.duration_ms));
  const auto bound = network_bound_sum();
  const auto deadline = timing::ms(Key::diagnostics_run_limit_ms);
  std::printf("%s: %zu checks in %lld ms; bound sum of the network checks %lld ms (ratio %.3f); run deadline %lld ms "
              "(ratio %.3f)",
              world.c_str(), report.checks.size(), static_cast<long long>(elapsed.count()),
              static_cast<long long>(bound.count()), double(elapsed.count()) / double(bound.count()),
              static_cast<long long>(deadline.count()), double(elapsed.count()) / double(deadline.count()));
  if (world == "no route") std::printf("; goal 2000 ms (ratio %.3f)", double(elapsed.count()) / 2000.0);
  std::printf("\n");
  std::fflush(stdout);
  runtime.shutdown();
  std::filesystem::remove_all(dir);
  return 0;
}

}  // namespace

int main() {
  if (::geteuid() != 0) {
    std::fprintf(stderr, "diagnostics_run_bench needs root (namespaces, a tun device)\n");
    return 2;
  }
  int status_all = 0;
  for (const std::string world : {"no route", "black hole"}) {
    std::printf("%s:\n", world.c_str());
    std::fflush(stdout);
    pid_t child = ::fork();
    if (child == 0) std::_Exit(run_world(world));
    int status = 0;
    ::waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) status_all = 1;
  }
  return status_all;
}

#pragma once
// The routes one OpenVPN run added. At --verb 4 OpenVPN names every route it adds or removes in a
// message of its own ("net_route_v4_add: 8.8.8.0/24 via 192.0.2.66 dev [NULL] table 0 metric -1",
// "net_route_v4_del: ...", the same with v6), and says so right after when an add failed ("NOTE:
// Linux route add command failed because route exists"): such a route is the machine's, not the
// run's. OpenVPN removes its routes when it ends on a signal; when it cannot (killed at the end of
// its grace, inside a name lookup, or dead), the helper removes those of the run still standing,
// with `ip` and only from words validated here as addresses, numbers and a device name.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantory::daemon {

enum class RouteFamily { V4, V6 };

struct Route {
  RouteFamily family = RouteFamily::V4;
  std::string destination;            // the network with its prefix length, "8.8.8.0/24"
  std::string gateway;                // "192.0.2.66"; the unspecified address for none
  std::optional<std::string> device;  // absent: the kernel chose it ("[NULL]")
  std::uint32_t table = 0;            // 0: the main table
  std::int64_t metric = -1;           // -1: the kernel's default for the family
  bool operator==(const Route&) const = default;
};

// OpenVPN's words after the function name: "8.8.8.0/24 via 192.0.2.66 dev [NULL] table 0 metric
// -1". Nothing unless every word is what OpenVPN writes there.
std::optional<Route> parse_route_words(RouteFamily family, std::string_view words);
// The same words for a route (the form the leftover record keeps).
std::string route_words(const Route& route);

enum class RouteEvent { Added, Removed, AddFailed };
struct RouteLine {
  RouteEvent event = RouteEvent::Added;
  std::optional<Route> route;  // absent for AddFailed
};
// What one output line says about routes: only OpenVPN's own messages in its machine-readable form.
std::optional<RouteLine> route_line(std::string_view line);

// The arguments of `ip` that delete exactly this route: its destination, gateway, device, table
// and the metric the kernel gave it, so a route of the machine that differs in any of them stays.
std::vector<std::string> route_delete_arguments(const Route& route);

// The routes of one run in the order OpenVPN added them, as its lines tell.
class RouteLedger {
 public:
  // True when the line changed what the run holds.
  bool observe(const RouteLine& line);
  const std::vector<Route>& routes() const { return routes_; }
  void clear() { routes_.clear(), last_added_ = false; }

 private:
  std::vector<Route> routes_;
  bool last_added_ = false;  // the newest entry came from the line before a failure note
};

}  // namespace vantory::daemon

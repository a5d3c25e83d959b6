/*
 * Turns single OpenVPN output lines into route events, keeps the list of routes a run holds, and
 * builds the `ip` arguments that delete one. route_line picks the event by the message's prefix
 * and hands the remaining words to parse_route_words; RouteLedger::observe then applies the event
 * to its list. Words are validated only while parsing, so route_words and route_delete_arguments
 * use the stored strings as they are. The ledger takes no lock and relies on getting the events in
 * output order.
 */
#include "helper/daemon/openvpn_routes.hpp"

#include <algorithm>
#include <array>

#include <arpa/inet.h>

#include <fmt/format.h>

#include "common/text/number.hpp"
#include "common/text/words.hpp"
#include "helper/daemon/openvpn_output.hpp"

namespace vantory::daemon {
namespace {

constexpr std::size_t kMaxRouteDevice = 15;  // IFNAMSIZ - 1

// inet_pton needs a terminated string, hence the copy. The longest text form of an IPv6 address
// has 45 characters, so longer input is refused before copying.
bool is_route_address(RouteFamily family, std::string_view text) {
  if (text.empty() || text.size() > 45) return false;
  const std::string copy(text);
  std::array<unsigned char, 16> buffer{};
  return ::inet_pton(family == RouteFamily::V4 ? AF_INET : AF_INET6, copy.c_str(), buffer.data()) == 1;
}

// The length limit depends on the family: "/33" is refused for V4 but passes for V6.
bool is_route_prefix(RouteFamily family, std::string_view text) {
  const auto slash = text.find('/');
  if (slash == std::string_view::npos) return false;
  auto bits = text::parse_unsigned<unsigned>(text.substr(slash + 1));
  return bits && *bits <= (family == RouteFamily::V4 ? 32u : 128u) && is_route_address(family, text.substr(0, slash));
}

// A name the kernel could have given a device, and that `ip` cannot read as anything else.
bool is_route_device(std::string_view text) {
  if (text.empty() || text.size() > kMaxRouteDevice || text.front() == '-') return false;
  return std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
           c == '.' || c == '@';
  });
}

// "-1" is matched first because the unsigned parse has no place for it; the 64-bit result holds it
// beside the full 32-bit range.
std::optional<std::int64_t> parse_route_metric(std::string_view text) {
  if (text == "-1") return -1;
  auto value = text::parse_unsigned<std::uint32_t>(text);
  if (!value) return std::nullopt;
  return static_cast<std::int64_t>(*value);
}

bool no_gateway(const Route& route) { return route.gateway == "0.0.0.0" || route.gateway == "::"; }

struct RouteForm {
  std::string_view prefix;
  RouteEvent event;
  RouteFamily family;
};
constexpr RouteForm kRouteForms[] = {
    {"net_route_v4_add: ", RouteEvent::Added, RouteFamily::V4},
    {"net_route_v4_del: ", RouteEvent::Removed, RouteFamily::V4},
    {"net_route_v6_add: ", RouteEvent::Added, RouteFamily::V6},
    {"net_route_v6_del: ", RouteEvent::Removed, RouteFamily::V6},
};
constexpr std::string_view kRouteAddFailed[] = {
    "NOTE: Linux route add command failed because route exists",
    "ERROR: Linux route add command failed",
};

}  // namespace

std::optional<Route> parse_route_words(RouteFamily family, std::string_view words) {
  // DEST/BITS via GATEWAY dev DEVICE table TABLE metric METRIC
  const auto w = text::split_words(words, text::Spaces::Ascii);
  if (w.size() != 9 || w[1] != "via" || w[3] != "dev" || w[5] != "table" || w[7] != "metric") return std::nullopt;
  if (!is_route_prefix(family, w[0]) || !is_route_address(family, w[2])) return std::nullopt;
  Route route;
  route.family = family;
  route.destination = std::string(w[0]);
  route.gateway = std::string(w[2]);
  // Tested before is_route_device, which would refuse the brackets. The device then stays absent
  // and the delete arguments carry no "dev".
  if (w[4] != "[NULL]") {
    if (!is_route_device(w[4])) return std::nullopt;
    route.device = std::string(w[4]);
  }
  auto table = text::parse_unsigned<std::uint32_t>(w[6]);
  auto metric = parse_route_metric(w[8]);
  if (!table || !metric) return std::nullopt;
  route.table = *table;
  route.metric = *metric;
  return route;
}

std::string route_words(const Route& route) {
  return fmt::format("{} via {} dev {} table {} metric {}", route.destination, route.gateway,
                     route.device ? *route.device : std::string("[NULL]"), route.table, route.metric);
}

std::optional<RouteLine> route_line(std::string_view line) {
  auto machine = machine_readable_line(line);
  if (!machine) return std::nullopt;
  const std::string_view message = machine->message;
  for (const auto& form : kRouteForms) {
    if (!message.starts_with(form.prefix)) continue;
    auto route = parse_route_words(form.family, message.substr(form.prefix.size()));
    // A known prefix with words that fail validation yields no event, so the ledger stays as it
    // was.
    if (!route) return std::nullopt;
    return RouteLine{form.event, std::move(route)};
  }
  for (auto failed : kRouteAddFailed)
    if (message == failed) return RouteLine{RouteEvent::AddFailed, std::nullopt};
  return std::nullopt;
}

std::vector<std::string> route_delete_arguments(const Route& route) {
  const bool v4 = route.family == RouteFamily::V4;
  std::vector<std::string> args{v4 ? "-4" : "-6", "route", "del", route.destination};
  if (!no_gateway(route)) args.insert(args.end(), {"via", route.gateway});
  if (route.device) args.insert(args.end(), {"dev", *route.device});
  args.insert(args.end(), {"table", route.table == 0 ? std::string("main") : std::to_string(route.table)});
  // OpenVPN's -1 leaves the metric to the kernel: 0 for IPv4, 1024 for IPv6. Named exactly, so a
  // route of the machine to the same network through the same gateway with another metric stays.
  const std::int64_t metric = route.metric >= 0 ? route.metric : (v4 ? 0 : 1024);
  args.insert(args.end(), {"metric", std::to_string(metric)});
  return args;
}

bool RouteLedger::observe(const RouteLine& line) {
  switch (line.event) {
    case RouteEvent::Added:
      // Repeated adds of an equal route are kept as separate entries, so each needs its own
      // removal.
      routes_.push_back(*line.route);
      last_added_ = true;
      return true;
    case RouteEvent::AddFailed:
      // The route named just before was there already: the machine's, not the run's.
      if (!last_added_ || routes_.empty()) return false;
      routes_.pop_back();
      // One failure note takes back one add: a second note in a row changes nothing.
      last_added_ = false;
      return true;
    case RouteEvent::Removed: {
      // Cleared even when no entry matches, or a later failure note would drop an older route that
      // was really added.
      last_added_ = false;
      auto found = std::find(routes_.rbegin(), routes_.rend(), *line.route);
      if (found == routes_.rend()) return false;
      // Searches from the newest entry and compares every field. A reverse iterator's base()
      // points one past its element, so next() comes first: for a match at index 1, found.base()
      // is index 2 and next(found).base() is index 1.
      routes_.erase(std::next(found).base());
      return true;
    }
  }
  return false;
}

}  // namespace vantory::daemon

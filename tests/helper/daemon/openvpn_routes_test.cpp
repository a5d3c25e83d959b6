// The routes a run added, from OpenVPN 2.6's own lines at --verb 4 (captured from the lab), and the
// `ip` words that take exactly such a route away.
#include <gtest/gtest.h>

#include "helper/daemon/openvpn_routes.hpp"

namespace vantory::daemon {
namespace {

const char* kAdd = "1797578830.040899 3 net_route_v4_add: 8.8.8.0/24 via 192.0.2.66 dev [NULL] table 0 metric -1";
const char* kAddExisting = "1797578830.040932 3 net_route_v4_add: 198.51.100.0/24 via 192.0.2.66 dev [NULL] table 0 metric -1";
const char* kExists = "1797578830.040944 3 NOTE: Linux route add command failed because route exists";
const char* kAdd6 = "1797578830.040975 3 net_route_v6_add: 2001:db8:5::/48 via :: dev tun0 table 0 metric -1";
const char* kDel = "1797578842.054858 3 net_route_v4_del: 8.8.8.0/24 via 192.0.2.66 dev [NULL] table 0 metric -1";

TEST(RouteLines, OnlyOpenVpnsOwnRouteMessagesWithValidWordsCount) {
  struct {
    const char* line;
    bool counts;
  } cases[] = {
      {kAdd, true},
      {kAdd6, true},
      {kDel, true},
      {kExists, true},
      // Not in OpenVPN's machine-readable form, or inside another message (a remote's name).
      {"net_route_v4_add: 8.8.8.0/24 via 192.0.2.66 dev [NULL] table 0 metric -1", false},
      {"1797578830.040899 4000021 RESOLVE: Cannot resolve host address: net_route_v4_add: 8.8.8.0/24 via 192.0.2.66 dev "
       "[NULL] table 0 metric -1:1194",
       false},
      // Words that are not what OpenVPN writes there never reach `ip`.
      {"1797578830.040899 3 net_route_v4_add: 8.8.8.0/33 via 192.0.2.66 dev [NULL] table 0 metric -1", false},
      {"1797578830.040899 3 net_route_v4_add: 8.8.8.0/24 via 192.0.2.666 dev [NULL] table 0 metric -1", false},
      {"1797578830.040899 3 net_route_v4_add: 8.8.8.0/24 via 2001:db8::1 dev [NULL] table 0 metric -1", false},
      {"1797578830.040899 3 net_route_v4_add: 8.8.8.0/24 via 192.0.2.66 dev -x table 0 metric -1", false},
      {"1797578830.040899 3 net_route_v4_add: 8.8.8.0/24 via 192.0.2.66 dev [NULL] table 0 metric -2", false},
      {"1797578830.040899 3 net_route_v4_add: 8.8.8.0/24 via 192.0.2.66 dev [NULL] table 0 metric -1 extra", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(route_line(c.line).has_value(), c.counts);
  }
}

TEST(RouteLines, TheLedgerHoldsWhatTheRunAddedAndStillHas) {
  RouteLedger ledger;
  for (const char* line : {kAdd, kAddExisting, kExists, kAdd6}) ledger.observe(*route_line(line));
  ASSERT_EQ(ledger.routes().size(), 2u);  // the machine's own route is not the run's
  EXPECT_EQ(route_words(ledger.routes()[0]), "8.8.8.0/24 via 192.0.2.66 dev [NULL] table 0 metric -1");
  EXPECT_EQ(route_delete_arguments(ledger.routes()[0]),
            (std::vector<std::string>{"-4", "route", "del", "8.8.8.0/24", "via", "192.0.2.66", "table", "main", "metric",
                                      "0"}));
  EXPECT_EQ(route_delete_arguments(ledger.routes()[1]),
            (std::vector<std::string>{"-6", "route", "del", "2001:db8:5::/48", "dev", "tun0", "table", "main", "metric",
                                      "1024"}));
  ledger.observe(*route_line(kDel));
  ASSERT_EQ(ledger.routes().size(), 1u);
  EXPECT_EQ(ledger.routes()[0].family, RouteFamily::V6);
  // A failure note long after an add names nothing of the run.
  ledger.observe(*route_line(kExists));
  EXPECT_EQ(ledger.routes().size(), 1u);
}

}  // namespace
}  // namespace vantory::daemon

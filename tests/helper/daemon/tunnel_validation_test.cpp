// Tunnel validation over captured `ip` output (the lab's client namespace and edge cases).
#include "helper/daemon/tunnel_validation.hpp"
#include "helper/daemon/ip_command.hpp"

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using vantory::daemon::assemble_validation;
using vantory::daemon::default_route_interface;
using vantory::daemon::ip_addr_header_name;
using vantory::daemon::IpOutputs;
using vantory::daemon::ValidationInputs;
using vantory::protocol::ValidationResult;

// `ip addr` in the lab's client namespace while the tunnel is up.
const std::string kIpAddr =
    "1: lo: <LOOPBACK,UP,LOWER_UP> mtu 65536 qdisc noqueue state UNKNOWN group default qlen 1000\n"
    "    link/loopback 00:00:00:00:00:00 brd 00:00:00:00:00:00\n"
    "    inet 127.0.0.1/8 scope host lo\n"
    "       valid_lft forever preferred_lft forever\n"
    "    inet6 ::1/128 scope host \n"
    "       valid_lft forever preferred_lft forever\n"
    "2: lab-c@if2: <BROADCAST,MULTICAST,UP,LOWER_UP> mtu 1500 qdisc noqueue state UP group default qlen 1000\n"
    "    link/ether 9e:17:d6:75:3f:57 brd ff:ff:ff:ff:ff:ff link-netns vlab-18976744762-s\n"
    "    inet 192.0.2.2/24 scope global lab-c\n"
    "       valid_lft forever preferred_lft forever\n"
    "    inet6 fe80::9c17:d6ff:fe75:3f57/64 scope link \n"
    "       valid_lft forever preferred_lft forever\n"
    "4: tun0: <POINTOPOINT,MULTICAST,NOARP,UP,LOWER_UP> mtu 1500 qdisc pfifo_fast state UNKNOWN group default qlen 500\n"
    "    link/none \n"
    "    inet 10.8.0.2/24 scope global tun0\n"
    "       valid_lft forever preferred_lft forever\n"
    "    inet6 fe80::b1a0:46d5:df5:fad3/64 scope link stable-privacy \n"
    "       valid_lft forever preferred_lft forever\n";

// The default line leaves by lab-c while two other lines name tun0, so the routes flag and the
// default interface must come out different. A result that mixed the two up would fail.
const std::string kIpRoute =
    "default via 192.0.2.1 dev lab-c \n"
    "10.8.0.0/24 dev tun0 proto kernel scope link src 10.8.0.2 \n"
    "10.9.0.0/24 via 10.8.0.1 dev tun0 \n"
    "192.0.2.0/24 dev lab-c proto kernel scope link src 192.0.2.2 \n";

// Same text as the first line of kIpRoute. It stands for the default-route query here, and the
// Routes test reuses it as a route table with no tunnel in it.
const std::string kDefault = "default via 192.0.2.1 dev lab-c \n";

// The order is address listing, route table, default route. All three are strings and swap without
// a compile error, so keep it when adding a case.
IpOutputs lab_outputs() { return IpOutputs{kIpAddr, kIpRoute, kDefault}; }

TEST(TunnelValidation, ConnectedLabTunnel) {
  // The inputs are, in order, the connected state, the device learned from the logs and the
  // address learned from the logs.
  auto r = assemble_validation(ValidationInputs{true, "tun0", "10.8.0.2"}, lab_outputs());
  EXPECT_TRUE(r.is_connected);
  EXPECT_TRUE(r.has_vpn_interface);
  EXPECT_TRUE(r.has_vpn_routes);
  EXPECT_EQ(r.vpn_ip, "10.8.0.2");
  EXPECT_EQ(r.default_route_interface, "lab-c");
  // The vector is compared whole, so the order counts: the lines taken from the logs come first,
  // then what was found in the `ip` output.
  EXPECT_EQ(r.details, (std::vector<std::string>{"VPN device from logs: tun0", "VPN IP from logs: 10.8.0.2",
                                                 "Found VPN interface: tun0"}));
}

TEST(TunnelValidation, WorkedCaseFromTheDeviceBlock) {
  const std::string addr =
      "5: tun0: <POINTOPOINT,MULTICAST,NOARP,UP,LOWER_UP> mtu 1500\n"
      "    inet 10.8.0.6/24 scope global tun0\n";
  auto r = assemble_validation(ValidationInputs{false, "tun0", std::nullopt},
                               IpOutputs{addr, "", "default via 192.168.1.1 dev wlan0 proto dhcp metric 600\n"});
  EXPECT_TRUE(r.has_vpn_interface);
  EXPECT_EQ(r.vpn_ip, "10.8.0.6");
  EXPECT_EQ(r.default_route_interface, "wlan0");
  EXPECT_EQ(r.details, (std::vector<std::string>{"VPN device from logs: tun0", "Found VPN interface: tun0"}));
}

TEST(TunnelValidation, IpCannotBeStarted) {
  // A default IpOutputs leaves all three outputs unset, so only the inputs can fill the result.
  auto r = assemble_validation(ValidationInputs{true, "tun0", "10.8.0.2"}, IpOutputs{});
  ValidationResult expected;
  expected.is_connected = true;
  expected.details = {"VPN device from logs: tun0", "VPN IP from logs: 10.8.0.2"};
  EXPECT_EQ(r, expected);
}

TEST(TunnelValidation, LoggedAddressWinsOverTheBlock) {
  auto r = assemble_validation(ValidationInputs{true, "tun0", "10.8.0.99"}, lab_outputs());
  EXPECT_EQ(r.vpn_ip, "10.8.0.99");
}

TEST(TunnelValidation, DeviceMissingFromTheSystem) {
  // The listing does hold a tun0, but a learned device is matched by its own name and another
  // tunnel does not stand in for it. The logged address is still reported, even though the
  // interface is not found.
  auto r = assemble_validation(ValidationInputs{true, "tun7", "10.8.0.2"}, lab_outputs());
  EXPECT_FALSE(r.has_vpn_interface);
  EXPECT_EQ(r.vpn_ip, "10.8.0.2");
  for (auto& d : r.details) EXPECT_EQ(d.find("Found VPN interface"), std::string::npos);
  auto without = assemble_validation(ValidationInputs{true, "tun7", std::nullopt}, lab_outputs());
  EXPECT_EQ(without.vpn_ip, std::nullopt);
}

TEST(TunnelValidation, AddressesOnlyFromTheDevicesOwnBlock) {
  // tun01 holds "tun0" in its name and eth0 names tun0 as its master: neither is tun0's block.
  const std::string addr =
      "3: tun01: <POINTOPOINT> mtu 1500\n"
      "    inet 10.1.0.1/24 scope global tun01\n"
      "4: eth0: <BROADCAST> mtu 1500 master tun0\n"
      "    inet 192.168.1.5/24 scope global eth0\n"
      "5: tun0: <POINTOPOINT> mtu 1500\n"
      "    inet6 fd00::2/64 scope global\n"
      "6: eth1: <BROADCAST> mtu 1500\n"
      "    inet 172.16.0.5/24 scope global eth1\n";
  auto r = assemble_validation(ValidationInputs{true, "tun0", std::nullopt}, IpOutputs{addr, "", ""});
  EXPECT_TRUE(r.has_vpn_interface);
  EXPECT_EQ(r.vpn_ip, std::nullopt);  // IPv6 only
  // Three headers contain the text "tun0", yet only the device's own header may add the detail
  // line.
  EXPECT_EQ(std::count(r.details.begin(), r.details.end(), "Found VPN interface: tun0"), 1);
}

TEST(TunnelValidation, SecondIpv4LineOfTheBlockWins) {
  const std::string addr =
      "5: tun0: <POINTOPOINT> mtu 1500\n"
      "    inet 10.8.0.2/24 scope global tun0\n"
      "    inet 10.8.1.2/24 scope global secondary tun0\n"
      "6: eth1: <BROADCAST> mtu 1500\n"
      "    inet 172.16.0.5/24 scope global eth1\n";
  auto r = assemble_validation(ValidationInputs{true, "tun0", std::nullopt}, IpOutputs{addr, "", ""});
  EXPECT_EQ(r.vpn_ip, "10.8.1.2");
}

TEST(TunnelValidation, WithoutALearnedDevice) {
  // A tunl0 interface counts; the address comes from the first tunnel-like block only.
  const std::string tunl =
      "2: tunl0@NONE: <NOARP> mtu 1480 qdisc noop state DOWN\n"
      "    link/ipip 0.0.0.0 brd 0.0.0.0\n"
      "3: eth0: <BROADCAST> mtu 1500\n"
      "    inet 192.168.1.5/24 scope global eth0\n";
  // The header reads tunl0@NONE, and its block has no inet line. The search must stop at the end
  // of that block rather than go on to eth0.
  auto r = assemble_validation(ValidationInputs{false, std::nullopt, "10.8.0.2"}, IpOutputs{tunl, "", ""});
  EXPECT_TRUE(r.has_vpn_interface);
  EXPECT_EQ(r.vpn_ip, std::nullopt);  // eth0's address is not the tunnel's; L is not used here
  // The "Found VPN interface" line is tied to a learned device. Here the interface flag is true
  // and the line is still absent.
  EXPECT_EQ(r.details, (std::vector<std::string>{"VPN IP from logs: 10.8.0.2"}));

  // The blocks of lo and lab-c come first and both have IPv4 addresses, but their names are not
  // tunnel-like, so tun0's address is the one taken.
  auto lab = assemble_validation(ValidationInputs{true, std::nullopt, std::nullopt}, lab_outputs());
  EXPECT_TRUE(lab.has_vpn_interface);
  EXPECT_EQ(lab.vpn_ip, "10.8.0.2");

  const std::string none =
      "1: lo: <LOOPBACK> mtu 65536\n"
      "    inet 127.0.0.1/8 scope host lo\n";
  auto nothing = assemble_validation(ValidationInputs{}, IpOutputs{none, "", ""});
  EXPECT_FALSE(nothing.has_vpn_interface);
  EXPECT_EQ(nothing.vpn_ip, std::nullopt);
}

TEST(TunnelValidation, StateConnectingIsNotConnected) {
  // The tunnel is fully up in the `ip` output, which shows that is_connected follows the input
  // flag alone and is not inferred from the interface.
  auto r = assemble_validation(ValidationInputs{false, "tun0", "10.8.0.2"}, lab_outputs());
  EXPECT_FALSE(r.is_connected);
  EXPECT_TRUE(r.has_vpn_interface);
}

TEST(TunnelValidation, Routes) {
  // The address output is unset in these cases, so the routes flag must depend on the route table
  // alone. The empty inputs also mean no learned device: tun0 and tap3 count by the form of their
  // names.
  EXPECT_TRUE(assemble_validation({}, IpOutputs{std::nullopt, kIpRoute, std::nullopt}).has_vpn_routes);
  EXPECT_TRUE(assemble_validation({}, IpOutputs{std::nullopt, "10.0.0.0/8 dev tap3\n", std::nullopt}).has_vpn_routes);
  EXPECT_FALSE(assemble_validation({}, IpOutputs{std::nullopt, kDefault, std::nullopt}).has_vpn_routes);
}

TEST(TunnelValidation, DefaultRouteInterfaceIsTheWordAfterDev) {
  struct {
    const char* output;
    std::optional<std::string> interface;
  } cases[] = {
      {"default via 192.168.1.1 dev wlan0 proto dhcp metric 600\n", "wlan0"},
      {"default dev tun0 scope link\n", "tun0"},
      {"default via 10.0.0.1 dev eth0\ndefault via 10.0.1.1 dev eth1 metric 200\n", "eth0"},
      {"", std::nullopt},
      {"default via 10.0.0.1\n", std::nullopt},
      {"default via 10.0.0.1 dev\n", std::nullopt},
  };
  // The first default line wins when there are several, as with eth0 before eth1. A line that ends
  // at "dev", or lacks it, gives nothing. The output is printed on failure to tell the cases
  // apart.
  for (auto& c : cases) EXPECT_EQ(default_route_interface(c.output), c.interface) << c.output;
}

TEST(TunnelValidation, HeaderNames) {
  // A header starts with a numeric index, and the name ends at the colon or at an "@": "lab-c@if2"
  // gives "lab-c". An indented line, a non-numeric index or an empty line gives nothing, and this
  // is what separates one block from the next.
  EXPECT_EQ(ip_addr_header_name("4: tun0: <POINTOPOINT> mtu 1500"), "tun0");
  EXPECT_EQ(ip_addr_header_name("2: lab-c@if2: <BROADCAST> mtu 1500"), "lab-c");
  EXPECT_EQ(ip_addr_header_name("    inet 10.8.0.2/24 scope global tun0"), std::nullopt);
  EXPECT_EQ(ip_addr_header_name("garbage: tun0: x"), std::nullopt);
  EXPECT_EQ(ip_addr_header_name(""), std::nullopt);
}

TEST(TunnelValidation, RunsIpForReal) {
  // `ip addr` always shows the loopback device in whatever namespace the test runs.
  auto out = vantory::daemon::run_ip({"addr"});
  // This must be an ASSERT, because the next line dereferences the optional.
  ASSERT_TRUE(out.has_value());
  EXPECT_NE(out->find("lo"), std::string::npos);
}

}  // namespace

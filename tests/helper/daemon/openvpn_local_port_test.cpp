// Which profiles make root OpenVPN bind a local port below 1024: the profile check refuses them
// and lets every remote port through. The cases follow what OpenVPN 2.6 binds (seen with ss in
// a namespace): a client that pulls, connects over TCP or through a proxy binds nothing unless
// "bind", "lport" or "local" says so; "port" is both ports; 1194 is the default local port.
#include <cstddef>
#include <string>

#include <gtest/gtest.h>

#include "helper/daemon/openvpn_config_check.hpp"

namespace {

using vantory::daemon::check_openvpn_config;

std::string port_refused(int line, const std::string& name, const std::string& why) {
  return "The configuration was refused: line " + std::to_string(line) + " uses \"" + name + "\", " + why + ".";
}

// One profile a row: an empty sentence means the profile is accepted.
struct ProfileCase {
  const char* name;
  std::string text;
  std::string sentence;
};

template <std::size_t N>
void expect_profile_verdicts(const ProfileCase (&cases)[N]) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto verdict = check_openvpn_config(c.text);
    if (c.sentence.empty()) {
      EXPECT_TRUE(verdict.has_value()) << (verdict ? "" : verdict.error());
    } else {
      ASSERT_FALSE(verdict.has_value());
      EXPECT_EQ(verdict.error(), c.sentence);
    }
  }
}

const std::string kBelow = "which makes OpenVPN bind a local port below 1024";
const std::string kNotANumber = "which makes OpenVPN bind a local port that is not a number from 1024 to 65535";
const std::string kPortHint = " (with \"nobind\" it sets the remote port only)";

TEST(OpenVpnLocalPort, RemotePortsPassAndPrivilegedLocalPortsAreRefused) {
  const ProfileCase cases[] = {
      // Remote ports below 1024 only say where to connect.
      {"remote 443", "client\nremote 192.0.2.1 443\n", ""},
      {"remote 53 udp, no nobind", "tls-client\nremote 192.0.2.1 53 udp\n", ""},
      {"rport", "tls-client\nremote 192.0.2.1\nrport 443\n", ""},
      {"port with nobind", "tls-client\nremote 192.0.2.1\nport 443\nnobind\n", ""},
      {"port in a client that pulls", "client\nremote 192.0.2.1\nport 443\n", ""},
      {"port with pull", "pull\ntls-client\nremote 192.0.2.1\nport 53\n", ""},
      {"port over tcp", "tls-client\nproto tcp-client\nremote 192.0.2.1\nport 443\n", ""},
      {"port, the remote's own tcp", "tls-client\nremote 192.0.2.1 443 tcp-client\nport 443\n", ""},
      {"port through an http proxy", "tls-client\nproto tcp-client\nhttp-proxy 192.0.2.9 8080\nport 443\n", ""},
      {"port through a socks proxy", "tls-client\nsocks-proxy 192.0.2.9\nport 443\nremote 192.0.2.1\n", ""},
      {"local ports of 1024 and up", "client\nlport 1024\n", ""},
      {"lport 65535", "tls-client\nlport 65535\n", ""},
      {"bind to 1194", "client\nbind\nlocal 192.0.2.2\n", ""},
      {"port 1194 bound", "tls-client\nremote 192.0.2.1\nport 1194\n", ""},
      {"a body's own nobind", "tls-client\nport 443\n<connection>\nremote 192.0.2.1\nnobind\n</connection>\n", ""},
      {"top-level port after the blocks", "tls-client\n<connection>\nremote 192.0.2.1\n</connection>\nport 443\n", ""},
      {"a body over tcp", "tls-client\nport 443\n<connection>\nremote 192.0.2.1 443 udp\nproto tcp-client\n</connection>\n",
       ""},

      // Every spelling that binds a privileged port.
      {"lport 53", "client\nremote 192.0.2.1 443\nlport 53\n", port_refused(3, "lport", kBelow)},
      {"--lport", "client\n--lport 53\n", port_refused(2, "lport", kBelow)},
      {"lport over tcp", "client\nproto tcp-client\nlport 999\n", port_refused(3, "lport", kBelow)},
      {"http-proxy with lport 999", "client\nproto tcp-client\nhttp-proxy 192.0.2.9 8080\nlport 999\n",
       port_refused(4, "lport", kBelow)},
      {"socks-proxy with lport", "client\nsocks-proxy 192.0.2.9 1080\nlport 999\n", port_refused(3, "lport", kBelow)},
      {"port without nobind", "tls-client\nremote 192.0.2.1\nport 53\n", port_refused(3, "port", kBelow + kPortHint)},
      {"p2p without a remote", "dev tun\nifconfig 10.99.0.2 10.99.0.1\nport 53\n", port_refused(3, "port", kBelow + kPortHint)},
      {"port with bind in a client", "client\nport 443\nbind\n", port_refused(2, "port", kBelow + kPortHint)},
      {"port with local", "client\nlocal 0.0.0.0\nport 53\n", port_refused(3, "port", kBelow + kPortHint)},
      {"lport 0", "client\nlport 0\n", port_refused(2, "lport", kBelow)},
      {"a port name", "client\nlport domain\n", port_refused(2, "lport", kNotANumber)},
      {"a number OpenVPN takes as 53", "client\nlport 65589\n", port_refused(2, "lport", kNotANumber)},
      {"a signed number", "client\nlport +53\n", port_refused(2, "lport", kNotANumber)},
      {"after setenv opt", "client\nsetenv opt lport 53\n", port_refused(2, "lport", kBelow)},
      {"in a connection block", "client\n<connection>\nremote 192.0.2.1 443\nlport 53\n</connection>\n",
       port_refused(4, "lport", kBelow)},
      {"inherited by a block", "tls-client\nport 53\n<connection>\nremote 192.0.2.1\n</connection>\n",
       port_refused(2, "port", kBelow + kPortHint)},
      {"one udp remote of two", "tls-client\nremote 192.0.2.1 443 tcp-client\nremote 192.0.2.1 53 udp\nport 53\n",
       port_refused(4, "port", kBelow + kPortHint)},
      {"a body's remote over udp after tcp",
       "tls-client\nport 443\n<connection>\nproto tcp-client\nremote 192.0.2.1 443 udp\n</connection>\n",
       port_refused(2, "port", kBelow + kPortHint)},
      {"the later port counts", "client\nlport 1194\nlport 80\n", port_refused(3, "lport", kBelow)},

      // Lines that OpenVPN may skip (it skips lines it cannot parse once told to ignore them)
      // never keep it from binding.
      {"nobind with an argument", "setenv FORWARD_COMPATIBLE 1\ntls-client\nport 53\nnobind 1\n",
       port_refused(3, "port", kBelow + kPortHint)},
      {"nobind in upper case", "ignore-unknown-option NOBIND\ntls-client\nport 53\nNOBIND\n",
       port_refused(3, "port", kBelow + kPortHint)},
      {"client with an argument", "setenv FORWARD_COMPATIBLE 1\nclient x\nport 53\n", port_refused(3, "port", kBelow + kPortHint)},
      {"a protocol OpenVPN refuses", "tls-client\nproto TCP-CLIENT\nport 443\n", port_refused(3, "port", kBelow + kPortHint)},
      {"a proxy with too few arguments", "tls-client\nhttp-proxy 192.0.2.9\nport 80\n",
       port_refused(3, "port", kBelow + kPortHint)},
  };
  expect_profile_verdicts(cases);
}

std::string malformed(int line, const std::string& name, const std::string& form) {
  return port_refused(line, name, "which is not written as OpenVPN applies it (only " + form + ", in lower case)");
}

// A port line that OpenVPN 2.6 would not apply as written is refused wherever it stands: once
// OpenVPN is told to skip what it cannot read, it skips the line and an earlier port stays in
// force (seen with ss: "lport 53" then "lport 5000 x" binds 53). Spellings it applies pass.
TEST(OpenVpnLocalPort, PortLinesOpenVpnWouldNotApplyAreRefusedWhereverTheyStand) {
  const std::string lport = "\"lport PORT\"";
  const std::string port = "\"port PORT\"";
  const std::string local = "\"local ADDRESS\"";
  const std::string bind = "\"bind\" or \"bind ipv6only\"";
  const ProfileCase cases[] = {
      {"ignore-unknown-option, then an extra word", "client\nignore-unknown-option lport\nlport 53\nlport 5000 x\n",
       malformed(4, "lport", lport)},
      {"after setenv opt, an extra word", "client\nlport 53\nsetenv opt lport 5000 x\n", malformed(3, "lport", lport)},
      {"forward compatible, an extra word", "setenv FORWARD_COMPATIBLE 1\nclient\nlport 53\nlport 5000 x\n",
       malformed(4, "lport", lport)},
      {"plain, an extra word", "client\nlport 5000 x\n", malformed(2, "lport", lport)},
      {"no port", "setenv FORWARD_COMPATIBLE 1\nclient\nlport\n", malformed(3, "lport", lport)},
      {"upper case", "ignore-unknown-option LPORT\nclient\nlport 53\nLPORT 5000\n", malformed(4, "lport", lport)},
      {"--lport after setenv opt", "client\nlport 53\nsetenv opt --lport 5000\n", malformed(3, "lport", lport)},
      {"in a connection block", "setenv FORWARD_COMPATIBLE 1\nclient\n<connection>\nremote 192.0.2.1\nlport 53\nlport 5000 x\n</connection>\n",
       malformed(6, "lport", lport)},
      {"port, an extra word", "setenv FORWARD_COMPATIBLE 1\ntls-client\nport 53\nport 5000 x\n", malformed(4, "port", port)},
      {"port, none", "tls-client\nnobind\nport\n", malformed(3, "port", port)},
      {"local with a port", "client\nlocal 0.0.0.0 53\n", malformed(2, "local", local)},
      {"local with a port after setenv opt", "client\nsetenv opt local 0.0.0.0 53\n", malformed(2, "local", local)},
      {"local, none", "setenv FORWARD_COMPATIBLE 1\nclient\nlocal\nbind\n", malformed(3, "local", local)},
      {"bind, two words", "setenv FORWARD_COMPATIBLE 1\nclient\nbind x y\n", malformed(3, "bind", bind)},
      {"BIND", "client\nBIND\n", malformed(2, "bind", bind)},

      // As OpenVPN applies them.
      {"--lport on a line of its own", "client\n--lport 5000\n", ""},
      {"lport after setenv opt", "client\nsetenv opt lport 5000\n", ""},
      {"bind ipv6only", "client\nbind ipv6only\n", ""},
      {"bind with any word", "client\nbind x\n", ""},
      {"local", "client\nlocal 0.0.0.0\nlport 5000\n", ""},
      {"port with nobind", "tls-client\nnobind\nport 443\n", ""},
  };
  expect_profile_verdicts(cases);
}

// OpenVPN opens a named device again at every restart, so only the names that make it ask the
// kernel for a device of its own (or none) pass, in every spelling of the line.
TEST(OpenVpnLocalPort, OnlyDevicesOpenVpnMakesItselfPass) {
  const std::string names =
      "which names a network device (only \"dev tun\", \"dev tap\" and \"dev null\" let OpenVPN make one of its own)";
  const ProfileCase cases[] = {
      {"dev tun", "client\ndev tun\n", ""},
      {"dev tap", "client\ndev tap\n", ""},
      {"dev null", "client\ndev null\n", ""},
      {"a name that exists nowhere", "client\ndev vnamed0\n", port_refused(2, "dev", names)},
      {"tun0", "client\ndev tun0\n", port_refused(2, "dev", names)},
      {"after setenv opt", "client\ndev tun\nsetenv opt dev tun7\n", port_refused(3, "dev", names)},
      {"upper case", "client\n--DEV tap9\n", port_refused(2, "dev", names)},
      {"TUN", "client\ndev TUN\n", port_refused(2, "dev", names)},
  };
  expect_profile_verdicts(cases);
}

}  // namespace

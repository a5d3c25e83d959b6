// The configuration checker: what a root helper refuses to hand to OpenVPN.
#include "helper/daemon/openvpn_config_check.hpp"

#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using vantory::daemon::check_openvpn_config;

// The shape of a downloaded profile: options, then the keys inline.
const std::string kProfile =
    "client\n"
    "dev tun\n"
    "proto udp\n"
    "remote 192.0.2.1 1194\n"
    "resolv-retry infinite\n"
    "nobind\n"
    "persist-key\n"
    "persist-tun\n"
    "remote-cert-tls server\n"
    "auth SHA256\n"
    "data-ciphers AES-256-GCM:AES-128-GCM\n"
    "key-direction 1\n"
    "verb 3\n"
    "# a comment\n"
    "; another\n"
    "<ca>\n-----BEGIN CERTIFICATE-----\nMIIB\n-----END CERTIFICATE-----\n</ca>\n"
    "<cert>\n-----BEGIN CERTIFICATE-----\nMIIB\n-----END CERTIFICATE-----\n</cert>\n"
    "<key>\n-----BEGIN PRIVATE KEY-----\nup /bin/sh\n-----END PRIVATE KEY-----\n</key>\n"
    "<tls-auth>\n-----BEGIN OpenVPN Static key V1-----\nabcd\n-----END OpenVPN Static key V1-----\n</tls-auth>\n";

TEST(OpenVpnConfigCheck, AcceptsDownloadedProfiles) {
  EXPECT_TRUE(check_openvpn_config(kProfile).has_value()) << check_openvpn_config(kProfile).error();
  struct {
    const char* text;
  } accepted[] = {
      {"dh none\n"},
      {"auth-user-pass\n"},
      {"askpass\n"},
      {"http-proxy proxy.example 8080\n"},
      {"http-proxy proxy.example 8080 auto\n"},
      {"socks-proxy 127.0.0.1 1080\n"},
      {"setenv FOO bar\n"},
      {"setenv opt block-outside-dns\n"},
      {"<connection>\nremote 192.0.2.1 1194 udp\n</connection>\n"},
      {"<auth-user-pass>\nuser\npass\n</auth-user-pass>\n"},
      {"\xEF\xBB\xBF" "client\n"},
      {"  remote a.example 1194 # up /bin/sh\n"},
      {"ignore-unknown-option up\n"},  // names an option, runs nothing
      {"client\r\ndev tun\r\n"},
      {""},
  };
  for (auto& c : accepted) {
    auto verdict = check_openvpn_config(c.text);
    EXPECT_TRUE(verdict.has_value()) << c.text << " -> " << (verdict ? "" : verdict.error());
  }
}

TEST(OpenVpnConfigCheck, RefusesEveryDangerousDirective) {
  struct {
    const char* text;
    const char* sentence;
  } refused[] = {
      {"up /bin/sh\n", "The configuration was refused: line 1 uses \"up\", which runs a program as root."},
      {"client\nscript-security 2\n",
       "The configuration was refused: line 2 uses \"script-security\", which lets OpenVPN run programs as root."},
      {"down x\n", nullptr},
      {"route-up x\n", nullptr},
      {"route-pre-down x\n", nullptr},
      {"ipchange x\n", nullptr},
      {"tls-verify x\n", nullptr},
      {"auth-user-pass-verify x via-env\n", nullptr},
      {"learn-address x\n", nullptr},
      {"client-connect x\n", nullptr},
      {"client-disconnect x\n", nullptr},
      {"tls-crypt-v2-verify x\n", nullptr},
      {"iproute /tmp/ip\n", nullptr},
      {"plugin /tmp/evil.so\n", "The configuration was refused: line 1 uses \"plugin\", which loads code into OpenVPN."},
      {"engine dynamic\n", nullptr},
      {"providers legacy default\n", nullptr},
      {"pkcs11-providers /tmp/p.so\n", nullptr},
      {"management 127.0.0.1 7505\n",
       "The configuration was refused: line 1 uses \"management\", which opens a management interface."},
      {"management-hold\n", nullptr},
      {"management-client-auth\n", nullptr},
      {"daemon\n", "The configuration was refused: line 1 uses \"daemon\", which detaches OpenVPN from the helper."},
      {"inetd\n", nullptr},
      {"cd /root\n", "The configuration was refused: line 1 uses \"cd\", which changes OpenVPN's directory."},
      {"chroot /tmp\n", nullptr},
      {"config /etc/shadow\n",
       "The configuration was refused: line 1 uses \"config\", which reads or writes a file by path as root."},
      {"log /etc/passwd\n", nullptr},
      {"log-append /etc/passwd\n", nullptr},
      {"writepid /etc/passwd\n", nullptr},
      {"status /etc/passwd\n", nullptr},
      {"tmp-dir /tmp\n", nullptr},
      {"tls-export-cert /tmp\n", nullptr},
      {"ifconfig-pool-persist /etc/passwd\n", nullptr},
      {"replay-persist /etc/passwd\n", nullptr},
      {"client-config-dir /root\n", nullptr},
      {"dev-node /dev/sda\n", nullptr},
      {"genkey secret /etc/passwd\n", nullptr},
      {"capath /root\n", nullptr},
      {"ca /root/ca.crt\n",
       "The configuration was refused: line 1 uses \"ca\", which reads key or certificate material from a file (it "
       "must be inline)."},
      {"cert c.crt\n", nullptr},
      {"key /etc/shadow\n", nullptr},
      {"tls-auth ta.key 1\n", nullptr},
      {"tls-crypt tc.key\n", nullptr},
      {"tls-crypt-v2 v2.key\n", nullptr},
      {"pkcs12 a.p12\n", nullptr},
      {"secret static.key\n", nullptr},
      {"crl-verify crl.pem\n", nullptr},
      {"extra-certs more.pem\n", nullptr},
      {"dh dh.pem\n", nullptr},
      {"auth-user-pass /etc/shadow\n", nullptr},
      {"askpass /etc/shadow\n", nullptr},
      {"http-proxy-user-pass /etc/shadow\n", nullptr},
      {"http-proxy proxy 8080 /etc/shadow\n", nullptr},
      {"socks-proxy proxy 1080 /etc/shadow\n", nullptr},
      {"port-share 127.0.0.1 443 /tmp/j\n", nullptr},
      // Every spelling OpenVPN itself accepts.
      {"--up /bin/sh\n", nullptr},
      {"\"up\" /bin/sh\n", nullptr},
      {"'up' /bin/sh\n", nullptr},
      {"u\\p /bin/sh\n", nullptr},
      {"UP /bin/sh\n", nullptr},
      {"\tup\t/bin/sh\n", nullptr},
      {"\vup /bin/sh\n", nullptr},
      {"\xEF\xBB\xBFup /bin/sh\n", nullptr},
      {"setenv opt up /bin/sh\n", nullptr},
      {"setenv opt setenv opt up /bin/sh\n", nullptr},
      {"client\r\nup /bin/sh\r\n", nullptr},
      {"<connection>\nremote x\nup /bin/sh\n</connection>\n",
       "The configuration was refused: line 3 uses \"up\", which runs a program as root."},
      {"<ca>\nx\n</ca>\n<connection>\n<http-proxy-user-pass>\na\n</http-proxy-user-pass>\nlog /x\n</connection>\n",
       nullptr},
      // Malformed in ways that could make OpenVPN read directives this checker did not see.
      {"<ca>\nx\n</ca> up /bin/sh\n",
       "The configuration was refused: line 3 has text after the closing tag </ca>."},
      {"<key>\nx\n", "The configuration was refused: the block <key> opened on line 1 is never closed."},
      {"remote \"a b\n", "The configuration was refused: line 1 has no closing quotation mark."},
      {"client\n\0up /bin/sh\n", nullptr},
  };
  for (auto& c : refused) {
    SCOPED_TRACE(c.text);
    std::string text = c.text;
    if (text == "client\n") text = std::string("client\n\0up /bin/sh\n", 19);
    auto verdict = check_openvpn_config(text);
    ASSERT_FALSE(verdict.has_value());
    if (c.sentence != nullptr) {
      EXPECT_EQ(verdict.error(), c.sentence);
    }
    EXPECT_TRUE(verdict.error().ends_with(".")) << verdict.error();
  }
}

TEST(OpenVpnConfigCheck, RefusalNeverQuotesTheRestOfTheLine) {
  auto verdict = check_openvpn_config("key /root/secret-material-here\n");
  ASSERT_FALSE(verdict.has_value());
  EXPECT_EQ(verdict.error().find("secret-material"), std::string::npos);
}

TEST(OpenVpnConfigCheck, InlineDataIsNotReadAsDirectives) {
  // The key block holds a line that looks like a directive; it is data.
  EXPECT_TRUE(check_openvpn_config("<key>\nup /bin/sh\nplugin x\n  </key>\n").has_value());
}

TEST(OpenVpnConfigCheck, RefusesOversizedText) {
  std::string big(vantory::daemon::kMaxConfigBytes + 1, '#');
  EXPECT_FALSE(check_openvpn_config(big).has_value());
}

TEST(OpenVpnConfigCheck, ADangerousLineAnywhereOutsideABlockIsRefused) {
  // Random profiles of safe lines and inline blocks; one dangerous line put between any two
  // top-level pieces is always found, and random bytes never upset the checker.
  const std::vector<std::string> safe = {"client\n", "dev tun\n", "remote 192.0.2.1 1194\n", "# up /bin/sh\n",
                                         "; plugin x\n", "verb 3\n", "\n", "  \t\n", "setenv FOO up\n",
                                         "<ca>\nup /bin/sh\n</ca>\n", "<key>\n</connection>\n</key>\n",
                                         "<connection>\nremote a 1\n</connection>\n"};
  const std::vector<std::string> dangerous = {"up /x\n", "--down /x\n", "'plugin' /x.so\n", "\"cd\" /\n",
                                              "setenv opt log /x\n", "management-hold\n", "key k.pem\n",
                                              "  status /x 1\n", "daemon\r\n"};
  std::mt19937 random(20261216);
  for (int round = 0; round < 2000; ++round) {
    std::vector<std::string> pieces;
    const int count = static_cast<int>(random() % 12);
    for (int i = 0; i < count; ++i) pieces.push_back(safe[random() % safe.size()]);
    std::string clean;
    for (const auto& p : pieces) clean += p;
    ASSERT_TRUE(check_openvpn_config(clean).has_value()) << clean;
    const std::size_t at = random() % (pieces.size() + 1);
    pieces.insert(pieces.begin() + static_cast<std::ptrdiff_t>(at), dangerous[random() % dangerous.size()]);
    std::string text;
    for (const auto& p : pieces) text += p;
    ASSERT_FALSE(check_openvpn_config(text).has_value()) << text;

    std::string junk(random() % 200, '\0');
    for (auto& c : junk) c = static_cast<char>(random() % 256);
    (void)check_openvpn_config(junk);
  }
}

}  // namespace

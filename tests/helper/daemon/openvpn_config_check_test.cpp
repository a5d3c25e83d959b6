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
      {"http-proxy proxy.example 8080\n"},
      {"http-proxy proxy.example 8080 auto\n<http-proxy-user-pass>\nuser\npass\n</http-proxy-user-pass>\n"},
      {"socks-proxy 127.0.0.1 1080\n"},
      {"setenv FOO bar\n"},
      {"setenv opt block-outside-dns\n"},
      {"<connection>\nremote 192.0.2.1 1194 udp\n</connection>\n"},
      {"<auth-user-pass>\nuser\npass\n</auth-user-pass>\n"},
      {"\xEF\xBB\xBF" "client\n"},
      {"  remote a.example 1194 # up /bin/sh\n"},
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
      // Backslashes between words: an escaped blank is skipped, an escaped "#" or ";" is still a
      // comment, so each of these is the refused directive to OpenVPN.
      {"\\ up /bin/true\n", "The configuration was refused: line 1 uses \"up\", which runs a program as root."},
      {"\\\tup /bin/true\n", nullptr},
      {"setenv opt \\ up /bin/true\n", nullptr},
      {"\\ script-security 2\n", nullptr},
      {"<connection>\nremote x 1194 tcp-client\n\\ http-proxy 127.0.0.1 8080 /etc/passwd basic\n</connection>\n",
       "The configuration was refused: line 3 uses \"http-proxy\", which reads or writes a file by path as root."},
      {"<extra-certs> \\#\n<ca>\n</extra-certs>\nup /bin/true\n<dh>\n</ca>\n</dh> x\n",
       "The configuration was refused: line 4 uses \"up\", which runs a program as root."},
      // Escapes OpenVPN refuses or reads across the line end.
      {"remote a\\.example 1194\n",
       "The configuration was refused: line 1 has a backslash that escapes something other than a backslash, a "
       "quotation mark or a blank."},
      {"up /bin/true \\\n", nullptr},
      {"remote a 1194 \\", nullptr},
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

// A line of `length` bytes before its line feed: `head`, then filler, then `tail`.
std::string line_of(std::size_t length, const std::string& head, const std::string& tail = "") {
  std::string line = head;
  line.append(length - head.size() - tail.size(), 'A');
  return line + tail;
}

TEST(OpenVpnConfigCheck, RefusesEveryLineThatOpenVpnWouldReadInPieces) {
  using vantory::daemon::kMaxConfigLineBytes;
  ASSERT_EQ(kMaxConfigLineBytes, 254u);
  // OpenVPN reads block data in pieces of 255 bytes and connection bodies in pieces of 257:
  // each of these hides a directive from a reader that splits at line feeds only.
  const std::string hidden_after_block = "<extra-certs>\n" + line_of(255 + 14, "", "</extra-certs>") +
                                         "\nscript-security 2\nup /bin/sh\n<extra-certs>\nx\n</extra-certs>\n";
  const std::string hidden_in_piece = "<extra-certs>\n" + line_of(255, "") + "</extra-certs>" +
                                      std::string(255 - 14, 'B') + "up /bin/sh\n<extra-certs>\nx\n</extra-certs>\n";
  const std::string hidden_in_body = "<connection>\nremote 192.0.2.1 1194 tcp-client\n" + line_of(257, "#") +
                                     "http-proxy 127.0.0.1 8080 /etc/shadow basic\n</connection>\n";
  const std::string body_closed_early = "<connection>\nremote 192.0.2.1 1194\n" + line_of(255, "#") +
                                        "</connection>" + std::string(255 - 13, ' ') + "cd /root\n</connection>\n";
  struct {
    std::string text;
    std::size_t line;
  } refused[] = {
      {hidden_after_block, 2},
      {hidden_in_piece, 2},
      {hidden_in_body, 3},
      {body_closed_early, 3},
      {"client\n" + line_of(255, "#") + "\n", 2},
      {"client\n" + line_of(255, "#"), 2},  // the last line, without a line feed
      {"client\n" + line_of(255, "#", "\r") + "\n", 2},  // the carriage return counts
      {"<ca>\n" + line_of(255, "") + "\n</ca>\n", 2},
      {"<connection>\n" + line_of(255, "remote 192.0.2.1 1194 #") + "\n</connection>\n", 2},
      {"\xEF\xBB\xBF" + line_of(252, "#") + "\n", 1},  // the byte order mark counts
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.text.substr(0, 40));
    auto verdict = check_openvpn_config(c.text);
    ASSERT_FALSE(verdict.has_value());
    EXPECT_EQ(verdict.error(),
              "The configuration was refused: line " + std::to_string(c.line) + " is longer than 254 bytes.");
  }

  const std::string accepted[] = {
      "client\n" + line_of(254, "#") + "\n",
      "client\n" + line_of(254, "#", "\r") + "\n",
      "<ca>\n" + line_of(254, "") + "\n</ca>\n",
      "<ca>\n" + line_of(254, "", "</ca>") + "\n</ca>\n",  // no piece starts inside a line this short
      "<connection>\nremote 192.0.2.1 1194\n" + line_of(254, "#", "up /bin/sh") + "\n</connection>\n",
      "\xEF\xBB\xBF" + line_of(251, "#") + "\n",
  };
  for (const auto& text : accepted) {
    auto verdict = check_openvpn_config(text);
    EXPECT_TRUE(verdict.has_value()) << text.substr(0, 40) << " -> " << (verdict ? "" : verdict.error());
  }
}

TEST(OpenVpnConfigCheck, OpensBlocksWhereOpenVpnOpensThem) {
  // OpenVPN opens a block on "--<tag>" too; read as a directive, the lines in between would
  // hide "up" inside a block that OpenVPN never opened.
  auto verdict = check_openvpn_config("--<extra-certs>\n<tls-auth>\n</extra-certs>\nup /bin/sh\n--<tls-auth>\nx\n</tls-auth>\n");
  ASSERT_FALSE(verdict.has_value());
  EXPECT_EQ(verdict.error(), "The configuration was refused: line 4 uses \"up\", which runs a program as root.");
  EXPECT_FALSE(check_openvpn_config("\"--<ca>\"\nx\n</ca>\nup /bin/sh\n").has_value());
  EXPECT_TRUE(check_openvpn_config("--<key>\nup /bin/sh\n</key>\n").has_value());
  // Bytes above 0x7f are no white space to OpenVPN, whatever the locale: this does not close.
  EXPECT_TRUE(check_openvpn_config("<ca>\n\xA0</ca>\nup /bin/sh\n</ca>\n").has_value());
}

TEST(OpenVpnConfigCheck, AcceptsOnlyBlocksOfKeysCertificatesCredentialsAndConnections) {
  // (<pkcs12> too, which must hold PKCS#12 data: openvpn_pkcs12_test.cpp.)
  for (const char* tag : {"ca", "cert", "key", "extra-certs", "tls-auth", "tls-crypt", "tls-crypt-v2",
                          "secret", "crl-verify", "dh", "http-proxy-user-pass", "auth-user-pass", "peer-fingerprint",
                          "verify-hash", "auth-gen-token-secret"}) {
    const std::string text = std::string("<") + tag + ">\nup /bin/sh\npassword\n</" + tag + ">\n";
    auto verdict = check_openvpn_config(text);
    EXPECT_TRUE(verdict.has_value()) << text << " -> " << (verdict ? "" : verdict.error());
  }
  // OpenVPN takes a block's body as its option's argument: <providers> names code to load.
  struct {
    const char* text;
    const char* sentence;
  } refused[] = {
      {"client\n<providers>\n/tmp/evil\n</providers>\n",
       "The configuration was refused: line 2 uses \"providers\", which loads code into OpenVPN."},
      {"--<providers>\n/tmp/evil\n</providers>\n",
       "The configuration was refused: line 1 uses \"providers\", which loads code into OpenVPN."},
      {"<up>\n/bin/sh\n</up>\n", "The configuration was refused: line 1 uses \"up\", which runs a program as root."},
      {"<connection>\n<plugin>\nx\n</plugin>\n</connection>\n",
       "The configuration was refused: line 2 uses \"plugin\", which loads code into OpenVPN."},
      {"<route-ipv6-gateway>\nx\n</route-ipv6-gateway>\n",
       "The configuration was refused: line 1 opens an inline block that holds no key, certificate or connection "
       "data."},
      {"<CA>\nx\n</CA>\n",
       "The configuration was refused: line 1 opens an inline block that holds no key, certificate or connection "
       "data."},
  };
  for (const auto& c : refused) {
    auto verdict = check_openvpn_config(c.text);
    ASSERT_FALSE(verdict.has_value()) << c.text;
    EXPECT_EQ(verdict.error(), c.sentence);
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

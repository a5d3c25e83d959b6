// The options table as the profile check uses it: the profiles the platform hands out and
// ordinary client profiles pass; every refused class of option is refused with its sentence.
#include "helper/daemon/openvpn_options.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "helper/daemon/openvpn_config_check.hpp"

namespace {

using vantory::daemon::check_openvpn_config;

const std::string kPem = "-----BEGIN CERTIFICATE-----\nMIIB\n-----END CERTIFICATE-----\n";
const std::string kStatic = "-----BEGIN OpenVPN Static key V1-----\nabcd\n-----END OpenVPN Static key V1-----\n";

std::string block(const std::string& tag, const std::string& body) { return "<" + tag + ">\n" + body + "</" + tag + ">\n"; }

// The keys as the platform and the lab put them: inline, after the options.
const std::string kKeys = block("ca", kPem) + block("cert", kPem) +
                          block("key", "-----BEGIN PRIVATE KEY-----\nMIIB\n-----END PRIVATE KEY-----\n");

TEST(OpenVpnOptions, ProfilesThePlatformHandsOutAndOrdinaryClientProfilesAreAccepted) {
  struct {
    const char* name;
    std::string text;
  } profiles[] = {
      // The lab's profile (tests/support/openvpn_lab.py), both transports.
      {"lab udp", "client\ndev tun\nproto udp\nremote 10.99.0.1 1194\nnobind\npersist-key\npersist-tun\n"
                  "remote-cert-tls server\ndata-ciphers AES-256-GCM:AES-128-GCM\nverb 3\n" +
                      kKeys + block("tls-crypt", kStatic)},
      {"lab tcp", "client\ndev tun\nproto tcp-client\nremote 10.99.0.1 1194\nnobind\npersist-key\npersist-tun\n"
                  "remote-cert-tls server\ndata-ciphers AES-256-GCM:AES-128-GCM\nverb 3\n"
                  "verify-x509-name not-the-lab-server name\n" +
                      kKeys + block("tls-crypt", kStatic)},
      // The fake service's profiles.
      {"fake service udp", "client\ndev tun\nproto udp\nremote vpn.example 1194\n# server Helsinki\n"},
      {"fake service tcp", "client\ndev tun\nproto tcp\nremote vpn.example 1194\n# server Helsinki\n"},
      {"ordinary", "client\r\ndev tun\r\nproto udp\r\nremote a.example 1194\r\nremote b.example 443 tcp-client\r\n"
                   "remote-random\r\nresolv-retry infinite\r\nnobind\r\npersist-key\r\npersist-tun\r\n"
                   "persist-remote-ip\r\npersist-local-ip\r\nremote-cert-tls server\r\n"
                   "verify-x509-name vpn.example name\r\ncipher AES-256-CBC\r\n"
                   "data-ciphers AES-256-GCM:AES-128-GCM:CHACHA20-POLY1305\r\ndata-ciphers-fallback AES-256-CBC\r\n"
                   "ncp-ciphers AES-256-GCM\r\nauth SHA512\r\ntls-client\r\ntls-version-min 1.2 or-highest\r\n"
                   "tls-version-max 1.3\r\ntls-cipher TLS-ECDHE-RSA-WITH-AES-256-GCM-SHA384\r\n"
                   "tls-ciphersuites TLS_AES_256_GCM_SHA384\r\ntls-groups X25519:prime256v1\r\n"
                   "ecdh-curve prime256v1\r\ntls-cert-profile preferred\r\ntls-timeout 5\r\nkey-direction 1\r\n"
                   "comp-lzo no\r\nallow-compression no\r\nverb 3\r\nmute 20\r\nmute-replay-warnings\r\n"
                   "setenv opt block-outside-dns\r\nsetenv CLIENT_CERT 0\r\nsetenv UV_CLIENT vantory\r\n"
                   "push-peer-info\r\nauth-nocache\r\nauth-retry nointeract\r\nsetenv opt register-dns\r\n" +
                       kKeys + block("tls-auth", kStatic) + block("auth-user-pass", "user\npassword\n")},
      {"timing, routes, mtu", "client\ndev tun\nremote 192.0.2.1 1194 udp\nport 1194\nfloat\nping 10\nping-restart 60\n"
                              "keepalive 10 60\nping-timer-rem\ninactive 3600\nsession-timeout 86400\n"
                              "explicit-exit-notify 2\nreneg-sec 0\nhand-window 30\ntran-window 3600\n"
                              "connect-retry 5 30\nconnect-retry-max 3\nconnect-timeout 10\nserver-poll-timeout 10\n"
                              "tun-mtu 1500\nmssfix 1450\nfragment 1300\nmtu-disc yes\nsndbuf 393216\n"
                              "rcvbuf 393216\ntxqueuelen 1000\nroute-delay 2\nredirect-gateway def1 bypass-dhcp\n"
                              "route 10.0.0.0 255.0.0.0\nroute-ipv6 2001:db8::/32\nroute-metric 10\n"
                              "dhcp-option DNS 10.8.0.1\nblock-ipv6\npull-filter ignore \"route-ipv6\"\n"
                              "route-nopull\ntopology subnet\nifconfig-nowarn\nmode p2p\nproto udp4\n"
                              "tcp-nodelay\nsocket-flags TCP_NODELAY\nfast-io\ndisable-dco\ntun-mtu-max 1600\n"
                              "compress stub-v2\nmachine-readable-output\nsuppress-timestamps\n"},
      {"tls-crypt-v2, fingerprints, dh none", "client\ndev tap\nremote 192.0.2.1\ndh none\n"
                                              "peer-fingerprint AB:CD:EF\nverify-hash AB:CD SHA256\n" +
                                                  kKeys + block("tls-crypt-v2", kStatic) + block("extra-certs", kPem) +
                                                  block("peer-fingerprint", "AB:CD:EF\n")},
      {"connections and proxies",
       "client\ndev tun\n<connection>\nremote a.example 1194 udp\nconnect-retry 2\n</connection>\n"
       "<connection>\nremote b.example 443 tcp-client\nhttp-proxy proxy.example 8080\n"
       "http-proxy-option AGENT vantory\n</connection>\n<connection>\nremote c.example 443 tcp-client\n"
       "socks-proxy 127.0.0.1 1080\nsocks-proxy-retry\n</connection>\n"},
      {"proxy credentials inline, before or within the connection",
       "client\ndev tun\n" + block("http-proxy-user-pass", "user\npassword\n") +
           "<connection>\nremote a.example 443 tcp-client\nhttp-proxy proxy.example 8080 auto\n</connection>\n"
           "<connection>\nremote b.example 443 tcp-client\nhttp-proxy proxy.example 8080 auto-nct\n" +
           block("http-proxy-user-pass", "user\npassword\n") + "</connection>\n"},
      {"command-line spelling", "--client\n--dev tun\n--remote 192.0.2.1 1194\n\"--nobind\"\n'verb' 4\n"},
      // One profile for Windows and Linux: OpenVPN on Linux skips what it does not know.
      {"options other systems know", "client\ndev tun\nremote 192.0.2.1 1194\nignore-unknown-option block-outside-dns "
                                     "register-dns\nblock-outside-dns\nregister-dns\nsetenv FORWARD_COMPATIBLE 1\n"
                                     "setenv opt setenv FORWARD_COMPATIBLE 1\n"},
  };
  for (const auto& p : profiles) {
    auto verdict = check_openvpn_config(p.text);
    EXPECT_TRUE(verdict.has_value()) << p.name << ": " << (verdict ? "" : verdict.error());
  }
}

std::string refused(int line, const std::string& name, const std::string& why) {
  return "The configuration was refused: line " + std::to_string(line) + " uses \"" + name + "\", " + why + ".";
}

TEST(OpenVpnOptions, EveryRefusedClassIsRefusedWithItsSentence) {
  const std::string program = "which runs a program as root";
  const std::string file = "which reads or writes a file by path as root";
  const std::string device = "which creates, removes or opens devices as root";
  const std::string listens = "which makes OpenVPN listen for connections";
  const std::string server = "which only an OpenVPN server uses (this helper runs a client)";
  const std::string terminal = "which makes OpenVPN ask for input on a terminal";
  const std::string identity = "which changes OpenVPN's user, group, priority or packet routing";
  const std::string prints = "which prints text of the profile's choosing among OpenVPN's messages";
  const std::string other = "which makes OpenVPN do something other than run this tunnel";
  const std::string management = "which opens a management interface";
  const std::string code = "which loads code into OpenVPN";
  const std::string token = "which works only with a PKCS#11 library loaded into OpenVPN";
  const std::string key_file = "which reads key or certificate material from a file (it must be inline)";
  struct {
    std::string text;
    std::string sentence;
  } cases[] = {
      {"client\nup /bin/sh\n", refused(2, "up", program)},
      {"route-up /bin/sh\n", refused(1, "route-up", program)},
      {"client-crresponse /bin/sh\n", refused(1, "client-crresponse", program)},
      {"script-security 2\n", refused(1, "script-security", "which lets OpenVPN run programs as root")},
      {"plugin /tmp/evil.so\n", refused(1, "plugin", code)},
      {"show-pkcs11-ids /tmp/evil.so\n", refused(1, "show-pkcs11-ids", code)},
      {"pkcs11-id 'x'\n", refused(1, "pkcs11-id", token)},
      {"management /run/m unix\n", refused(1, "management", management)},
      {"management-external-key\n", refused(1, "management-external-key", management)},
      {"management-some-future-option\n", refused(1, "management-some-future-option", management)},
      {"pkcs11-id-management\n", refused(1, "pkcs11-id-management", management)},
      {"daemon\n", refused(1, "daemon", "which detaches OpenVPN from the helper")},
      {"syslog\n", refused(1, "syslog", "which sends OpenVPN's messages away from the helper")},
      {"chroot /tmp\n", refused(1, "chroot", "which changes OpenVPN's directory")},
      // Files by path: memstats creates, writes and removes its file as root.
      {"memstats /etc/shadow\n", refused(1, "memstats", file)},
      {"--memstats /etc/shadow\n", refused(1, "memstats", file)},
      {"setenv opt memstats /etc/shadow\n", refused(1, "memstats", file)},
      {"<connection>\nremote 192.0.2.1\nmemstats /etc/shadow\n</connection>\n", refused(3, "memstats", file)},
      {"status /etc/shadow 1\n", refused(1, "status", file)},
      {"genkey secret /etc/shadow\n", refused(1, "genkey", file)},
      {"auth-user-pass /etc/shadow\n", refused(1, "auth-user-pass", file)},
      {"askpass /etc/shadow\n", refused(1, "askpass", file)},
      {"http-proxy proxy 8080 /etc/shadow basic\n", refused(1, "http-proxy", file)},
      {"socks-proxy proxy 1080 /etc/shadow\n", refused(1, "socks-proxy", file)},
      {"ca /etc/ssl/certs/ca.pem\n", refused(1, "ca", key_file)},
      {"dh dh.pem\n", refused(1, "dh", key_file)},
      {"connection x\n", refused(1, "connection", "which is accepted only as an inline block")},
      // Devices.
      {"mktun\n", refused(1, "mktun", device)},
      {"rmtun\n", refused(1, "rmtun", device)},
      {"dev-node /dev/sda\n", refused(1, "dev-node", device)},
      // Listening.
      {"port-share 127.0.0.1 443\n", refused(1, "port-share", listens)},
      {"server 10.8.0.0 255.255.255.0\n", refused(1, "server", listens)},
      {"mode server\n", refused(1, "mode", listens)},
      {"tls-server\n", refused(1, "tls-server", listens)},
      {"proto tcp-server\n", refused(1, "proto", listens)},
      {"proto TCP6-SERVER\n", refused(1, "proto", listens)},
      {"remote 192.0.2.1 1194 tcp4-server\n", refused(1, "remote", listens)},
      {"multihome\n", refused(1, "multihome", listens)},
      {"push \"route 10.0.0.0\"\n", refused(1, "push", server)},
      {"client-to-client\n", refused(1, "client-to-client", server)},
      // Questions on a terminal: standard input is /dev/null, but a helper started from a
      // terminal has one.
      {"auth-user-pass\n", refused(1, "auth-user-pass", terminal)},
      {"askpass\n", refused(1, "askpass", terminal)},
      {"http-proxy-user-pass\n", refused(1, "http-proxy-user-pass", terminal)},
      {"static-challenge \"Token\" 1\n", refused(1, "static-challenge", terminal)},
      {"auth-retry interact\n", refused(1, "auth-retry", terminal)},
      {"http-proxy proxy 8080 stdin\n", refused(1, "http-proxy", terminal)},
      {"socks-proxy proxy 1080 stdin\n", refused(1, "socks-proxy", terminal)},
      {"client\nhttp-proxy proxy 8080 auto\n", refused(2, "http-proxy", terminal)},
      {"http-proxy proxy 8080 auto-nct\n<connection>\nremote a\n</connection>\n"
       "<http-proxy-user-pass>\nu\np\n</http-proxy-user-pass>\n",
       refused(1, "http-proxy", terminal)},
      {"<connection>\nremote a\nhttp-proxy proxy 8080 auto\n</connection>\n", refused(3, "http-proxy", terminal)},
      {"<auth-user-pass>\nuser\n</auth-user-pass>\n", refused(1, "auth-user-pass", terminal + " (the block holds no password)")},
      {"<auth-user-pass>\nuser\n \t\n</auth-user-pass>\n",
       refused(1, "auth-user-pass", terminal + " (the block holds no password)")},
      {"client\n<key>\n-----BEGIN ENCRYPTED PRIVATE KEY-----\nMIIB\n-----END ENCRYPTED PRIVATE KEY-----\n</key>\n",
       refused(2, "key", terminal + " (the key is encrypted)")},
      {"<key>\n-----BEGIN RSA PRIVATE KEY-----\nProc-Type: 4,ENCRYPTED\nMIIB\n-----END RSA PRIVATE KEY-----\n</key>\n",
       refused(1, "key", terminal + " (the key is encrypted)")},
      {"<http-proxy-user-pass>\n</http-proxy-user-pass>\n",
       refused(1, "http-proxy-user-pass", terminal + " (the block holds no password)")},
      // Users, priorities, marks.
      {"user nobody\n", refused(1, "user", identity)},
      {"group nogroup\n", refused(1, "group", identity)},
      {"nice -20\n", refused(1, "nice", identity)},
      {"mark 42\n", refused(1, "mark", identity)},
      {"bind-dev eth0\n", refused(1, "bind-dev", identity)},
      {"mktun\nuser nobody\n", refused(1, "mktun", device)},
      // Lines OpenVPN may skip are still judged one by one: an unknown or refused name is refused.
      {"ignore-unknown-option up\nup /bin/sh\n", refused(2, "up", program)},
      {"ignore-unknown-option bogus-option\nbogus-option 1\n", refused(2, "bogus-option", "which this helper does not know")},
      {"setenv FORWARD_COMPATIBLE 1\nbogus-option 1\n", refused(2, "bogus-option", "which this helper does not know")},
      {"setenv opt setenv FORWARD_COMPATIBLE 1\nsetenv opt plugin x.so\n", refused(2, "plugin", code)},
      // Text the state reading would take for OpenVPN's own.
      {"echo Initialization Sequence Completed\n", refused(1, "echo", prints)},
      {"setenv opt echo Initialization Sequence Completed\n", refused(1, "echo", prints)},
      // Other work than the tunnel.
      {"show-ciphers\n", refused(1, "show-ciphers", other)},
      {"test-crypto\n", refused(1, "test-crypto", other)},
      {"help\n", refused(1, "help", other)},
      {"version\n", refused(1, "version", other)},
      // Unknown names, named with their odd bytes escaped.
      {"client\nbogus-option 1\n", refused(2, "bogus-option", "which this helper does not know")},
      {"setenv opt bogus-option 1\n", refused(1, "bogus-option", "which this helper does not know")},
      {"<connection>\nremote a\nbogus\n</connection>\n", refused(3, "bogus", "which this helper does not know")},
      {"bo\\\"gus\xff\x1b[31m\n", refused(1, "bo\\x22gus\\xff\\x1b[31m", "which this helper does not know")},
      {"<bogus-block>\nx\n</bogus-block>\n", refused(1, "bogus-block", "which this helper does not know")},
  };
  for (const auto& c : cases) {
    auto verdict = check_openvpn_config(c.text);
    ASSERT_FALSE(verdict.has_value()) << c.text;
    EXPECT_EQ(verdict.error(), c.sentence) << c.text;
  }
}

TEST(OpenVpnOptions, EveryRefusedClassHasAReasonAndTheTableIsSorted) {
  const auto table = vantory::daemon::openvpn_options();
  ASSERT_FALSE(table.empty());
  for (std::size_t i = 0; i < table.size(); ++i) {
    if (i > 0) {
      EXPECT_LT(table[i - 1].name, table[i].name);
    }
    EXPECT_EQ(vantory::daemon::find_openvpn_option(table[i].name)->name, table[i].name);
    if (table[i].kind != vantory::daemon::OptionClass::Allowed) {
      EXPECT_TRUE(vantory::daemon::refusal_reason(table[i].kind).starts_with("which ")) << table[i].name;
    }
  }
  EXPECT_FALSE(vantory::daemon::find_openvpn_option("bogus-option").has_value());
  EXPECT_FALSE(vantory::daemon::find_openvpn_option("").has_value());
}

}  // namespace

/*
 * Classifies the options a profile may contain by what they would let OpenVPN do, and words the
 * refusal for each class. The data is one constant table, fixed at compile time, so the functions
 * share no changing state and may be called in any order. A caller looks a name up first: no entry
 * means the option is unknown, and an entry gives its class and, for some options, a rule for the
 * arguments. That class then selects the sentence part that says why the option is refused. The
 * lookup is a binary search, so the build checks the table's order.
 */
#include "helper/daemon/openvpn_options.hpp"

#include <algorithm>
#include <array>

namespace vantory::daemon {
namespace {

using C = OptionClass;
using R = ArgumentRule;

// Sorted by name (a test keeps it so). A few names the OpenVPN program reads but neither its
// --help nor its manual lists, and whose effect for a client is not documented ("parameter",
// "compat-names", "msg-channel", "ip-remote-hint", "http-proxy-override"), are left out on
// purpose: they are refused as unknown.
constexpr std::array kOptions = std::to_array<OptionEntry>({
    {"allow-compression", C::Allowed},
    {"allow-pull-fqdn", C::Allowed},
    {"allow-recursive-routing", C::Allowed},
    {"askpass", C::FileByPath, R::PassPhrase},
    {"auth", C::Allowed},
    {"auth-gen-token", C::ServerOnly},
    {"auth-gen-token-secret", C::KeyFile, R::InlineOnly},
    {"auth-nocache", C::Allowed},
    {"auth-retry", C::Allowed, R::AuthRetry},
    {"auth-token", C::Allowed},
    {"auth-token-user", C::Allowed},
    {"auth-user-pass", C::FileByPath, R::Credentials},
    {"auth-user-pass-optional", C::ServerOnly},
    {"auth-user-pass-verify", C::RunsProgram},
    {"bcast-buffers", C::ServerOnly},
    // The client's own socket: only a server protocol or mode listens for connections, and those
    // are refused; which local port it binds is judged apart (openvpn_local_port.hpp).
    {"bind", C::Allowed},
    {"bind-dev", C::Identity},
    {"block-ipv6", C::Allowed},
    // Windows only, like the others marked so below: this OpenVPN does not know them, and
    // profiles carry them as "setenv opt" or after "ignore-unknown-option" so that other systems
    // skip them. Bare, OpenVPN stops at them with its own error, which harms nothing.
    {"block-outside-dns", C::Allowed},
    {"ca", C::KeyFile, R::InlineOnly},
    {"capath", C::FileByPath},
    {"ccd-exclusive", C::ServerOnly},
    {"cd", C::Directory},
    {"cert", C::KeyFile, R::InlineOnly},
    {"chroot", C::Directory},
    {"cipher", C::Allowed},
    {"client", C::Allowed},
    {"client-cert-not-required", C::ServerOnly},
    {"client-config-dir", C::FileByPath},
    {"client-connect", C::RunsProgram},
    {"client-crresponse", C::RunsProgram},
    {"client-disconnect", C::RunsProgram},
    {"client-nat", C::Allowed},
    {"client-to-client", C::ServerOnly},
    {"comp-lzo", C::Allowed},
    {"comp-noadapt", C::Allowed},
    {"compat-mode", C::Allowed},
    {"compress", C::Allowed},
    {"config", C::FileByPath},
    {"connect-freq", C::ServerOnly},
    {"connect-freq-initial", C::ServerOnly},
    {"connect-retry", C::Allowed},
    {"connect-retry-max", C::Allowed},
    {"connect-timeout", C::Allowed},
    {"connection", C::BlockOnly},
    {"crl-verify", C::KeyFile, R::InlineOnly},
    {"daemon", C::Detaches},
    {"data-ciphers", C::Allowed},
    {"data-ciphers-fallback", C::Allowed},
    {"dev", C::Allowed},
    {"dev-node", C::Device},
    {"dev-type", C::Allowed},
    {"dh", C::KeyFile, R::NoneOrInline},
    {"dhcp-option", C::Allowed},
    {"dhcp-pre-release", C::Allowed},  // Windows only
    {"dhcp-release", C::Allowed},      // Windows only
    {"dhcp-renew", C::Allowed},        // Windows only
    {"disable", C::ServerOnly},
    {"disable-dco", C::Allowed},
    {"disable-occ", C::Allowed},
    {"dns", C::Allowed},
    {"dns-updown", C::RunsProgram},  // a newer OpenVPN's
    {"down", C::RunsProgram},
    {"down-pre", C::Allowed},
    {"duplicate-cn", C::ServerOnly},
    {"ecdh-curve", C::Allowed},
    {"echo", C::PrintsText},
    {"engine", C::LoadsCode},
    {"errors-to-stderr", C::Allowed},
    {"explicit-exit-notify", C::Allowed},
    {"extra-certs", C::KeyFile, R::InlineOnly},
    {"fast-io", C::Allowed},
    {"float", C::Allowed},
    {"force-tls-key-material-export", C::Allowed},
    {"fragment", C::Allowed},
    {"genkey", C::FileByPath},
    {"gremlin", C::NotATunnel},
    {"group", C::Identity},
    {"hand-window", C::Allowed},
    {"hash-size", C::ServerOnly},
    {"help", C::NotATunnel},
    {"http-proxy", C::Allowed, R::HttpProxy},
    {"http-proxy-option", C::Allowed},
    {"http-proxy-retry", C::Allowed},
    {"http-proxy-timeout", C::Allowed},
    {"http-proxy-user-pass", C::FileByPath, R::Credentials},
    {"ifconfig", C::Allowed},
    {"ifconfig-ipv6", C::Allowed},
    {"ifconfig-ipv6-pool", C::ServerOnly},
    {"ifconfig-ipv6-push", C::ServerOnly},
    {"ifconfig-noexec", C::Allowed},
    {"ifconfig-nowarn", C::Allowed},
    {"ifconfig-pool", C::ServerOnly},
    {"ifconfig-pool-persist", C::FileByPath},
    {"ifconfig-push", C::ServerOnly},
    {"ifconfig-push-constraint", C::ServerOnly},
    // Lets OpenVPN skip the named options when it does not know them (profiles carry
    // "ignore-unknown-option block-outside-dns" for other systems). Every line is judged on its
    // own and unknown names are refused, so it can hide nothing.
    {"ignore-unknown-option", C::Allowed},
    {"inactive", C::Allowed},
    {"inetd", C::Detaches},  // an older OpenVPN's
    {"ip-win32", C::Allowed},  // Windows only
    {"ipchange", C::RunsProgram},
    {"iproute", C::RunsProgram},  // only in builds that run a program to set addresses
    {"iroute", C::ServerOnly},
    {"iroute-ipv6", C::ServerOnly},
    {"keepalive", C::Allowed},
    {"key", C::KeyFile, R::InlineOnly},
    {"key-derivation", C::Allowed},
    {"key-direction", C::Allowed},
    {"keying-material-exporter", C::Allowed},
    {"learn-address", C::RunsProgram},
    {"link-mtu", C::Allowed},
    {"lladdr", C::Allowed},
    {"local", C::Allowed},
    {"log", C::FileByPath},
    {"log-append", C::FileByPath},
    {"lport", C::Allowed},
    {"machine-readable-output", C::Allowed},
    {"management", C::Management},
    {"management-client", C::Management},
    {"management-client-auth", C::Management},
    {"management-client-group", C::Management},
    {"management-client-user", C::Management},
    {"management-external-cert", C::Management},
    {"management-external-key", C::Management},
    {"management-forget-disconnect", C::Management},
    {"management-hold", C::Management},
    {"management-log-cache", C::Management},
    {"management-query-passwords", C::Management},
    {"management-query-proxy", C::Management},
    {"management-query-remote", C::Management},
    {"management-signal", C::Management},
    {"management-up-down", C::Management},
    {"mark", C::Identity},
    {"max-clients", C::ServerOnly},
    {"max-packet-size", C::Allowed},
    {"max-routes", C::Allowed},
    {"max-routes-per-client", C::ServerOnly},
    {"memstats", C::FileByPath},
    {"mktun", C::Device},
    {"mlock", C::Allowed},
    {"mode", C::Allowed, R::Mode},
    {"mssfix", C::Allowed},
    {"mtu-disc", C::Allowed},
    {"mtu-test", C::Allowed},
    {"multihome", C::Listens},
    {"mute", C::Allowed},
    {"mute-replay-warnings", C::Allowed},
    {"ncp-ciphers", C::Allowed},
    {"nice", C::Identity},
    {"no-name-remapping", C::ServerOnly},
    {"no-replay", C::Allowed},
    {"nobind", C::Allowed},
    {"ns-cert-type", C::Allowed},
    {"opt-verify", C::ServerOnly},
    {"passtos", C::Allowed},
    {"peer-fingerprint", C::Allowed},
    {"peer-id", C::Allowed},
    {"persist-key", C::Allowed},
    {"persist-local-ip", C::Allowed},
    {"persist-remote-ip", C::Allowed},
    {"persist-tun", C::Allowed},
    {"ping", C::Allowed},
    {"ping-exit", C::Allowed},
    {"ping-restart", C::Allowed},
    {"ping-timer-rem", C::Allowed},
    {"pkcs11-cert-private", C::TokenLibrary},
    {"pkcs11-id", C::TokenLibrary},
    {"pkcs11-id-management", C::Management},
    {"pkcs11-id-type", C::TokenLibrary},
    {"pkcs11-pin-cache", C::TokenLibrary},
    {"pkcs11-private-mode", C::TokenLibrary},
    {"pkcs11-protected-authentication", C::TokenLibrary},
    {"pkcs11-providers", C::LoadsCode},
    {"pkcs11-sign-mode", C::TokenLibrary},
    {"pkcs11-slot", C::TokenLibrary},
    {"pkcs11-slot-type", C::TokenLibrary},
    {"pkcs12", C::KeyFile, R::InlineOnly},
    {"plugin", C::LoadsCode},
    {"port", C::Allowed},
    {"port-share", C::Listens},
    {"preresolve", C::Allowed},
    {"prng", C::Allowed},
    {"proto", C::Allowed, R::Protocol},
    {"proto-force", C::Allowed},
    {"protocol-flags", C::Allowed},
    {"providers", C::LoadsCode},
    {"pull", C::Allowed},
    {"pull-filter", C::Allowed},
    {"push", C::ServerOnly},
    {"push-continuation", C::Allowed},
    {"push-peer-info", C::Allowed},
    {"push-remove", C::ServerOnly},
    {"push-reset", C::ServerOnly},
    {"rcvbuf", C::Allowed},
    {"redirect-gateway", C::Allowed},
    {"redirect-private", C::Allowed},
    {"register-dns", C::Allowed},  // Windows only
    {"remap-usr1", C::Allowed},
    {"remote", C::Allowed, R::RemoteProtocol},
    {"remote-cert-eku", C::Allowed},
    {"remote-cert-ku", C::Allowed},
    {"remote-cert-tls", C::Allowed},
    {"remote-random", C::Allowed},
    {"remote-random-hostname", C::Allowed},
    {"reneg-bytes", C::Allowed},
    {"reneg-pkts", C::Allowed},
    {"reneg-sec", C::Allowed},
    {"replay-persist", C::FileByPath},
    {"replay-window", C::Allowed},
    {"resolv-retry", C::Allowed},
    {"rmtun", C::Device},
    {"route", C::Allowed},
    {"route-delay", C::Allowed},
    {"route-gateway", C::Allowed},
    {"route-ipv6", C::Allowed},
    {"route-ipv6-gateway", C::Allowed},
    {"route-method", C::Allowed},
    {"route-metric", C::Allowed},
    {"route-noexec", C::Allowed},
    {"route-nopull", C::Allowed},
    {"route-pre-down", C::RunsProgram},
    {"route-up", C::RunsProgram},
    {"rport", C::Allowed},
    {"script-security", C::ScriptSecurity},
    {"secret", C::KeyFile, R::InlineOnly},
    {"server", C::Listens},
    {"server-bridge", C::Listens},
    {"server-ipv6", C::Listens},
    {"server-poll-timeout", C::Allowed},
    {"session-timeout", C::Allowed},
    {"setenv", C::Allowed, R::Setenv},
    // Sets OPENVPN_NAME for scripts and plugins only, and both are refused.
    {"setenv-safe", C::Allowed},
    {"shaper", C::Allowed},
    {"show-ciphers", C::NotATunnel},
    {"show-curves", C::NotATunnel},
    {"show-digests", C::NotATunnel},
    {"show-engines", C::NotATunnel},
    {"show-gateway", C::NotATunnel},
    {"show-groups", C::NotATunnel},
    {"show-pkcs11-ids", C::LoadsCode},
    {"show-pkcs11-objects", C::LoadsCode},
    {"show-pkcs11-slots", C::LoadsCode},
    {"show-tls", C::NotATunnel},
    {"single-session", C::Allowed},
    {"sndbuf", C::Allowed},
    {"socket-flags", C::Allowed},
    {"socks-proxy", C::Allowed, R::SocksProxy},
    {"socks-proxy-retry", C::Allowed},
    {"stale-routes-check", C::ServerOnly},
    {"static-challenge", C::Terminal},
    {"status", C::FileByPath},
    {"status-version", C::Allowed},
    {"suppress-timestamps", C::Allowed},
    {"syslog", C::Output},
    {"tap-sleep", C::Allowed},  // Windows only
    {"tcp-nodelay", C::Allowed},
    {"tcp-queue-limit", C::ServerOnly},
    {"test-crypto", C::NotATunnel},
    {"tls-auth", C::KeyFile, R::InlineOnly},
    {"tls-cert-profile", C::Allowed},
    {"tls-cipher", C::Allowed},
    {"tls-ciphersuites", C::Allowed},
    {"tls-client", C::Allowed},
    {"tls-crypt", C::KeyFile, R::InlineOnly},
    {"tls-crypt-v2", C::KeyFile, R::InlineOnly},
    {"tls-crypt-v2-verify", C::RunsProgram},
    {"tls-exit", C::Allowed},
    {"tls-export-cert", C::FileByPath},
    {"tls-groups", C::Allowed},
    {"tls-server", C::Listens},
    {"tls-timeout", C::Allowed},
    {"tls-verify", C::RunsProgram},
    {"tls-version-max", C::Allowed},
    {"tls-version-min", C::Allowed},
    {"tmp-dir", C::FileByPath},
    {"topology", C::Allowed},
    {"tran-window", C::Allowed},
    {"tun-ipv6", C::Allowed},
    {"tun-mtu", C::Allowed},
    {"tun-mtu-extra", C::Allowed},
    {"tun-mtu-max", C::Allowed},
    {"txqueuelen", C::Allowed},
    {"udp-mtu", C::Allowed},
    {"up", C::RunsProgram},
    {"up-delay", C::Allowed},
    {"up-restart", C::Allowed},
    {"user", C::Identity},
    {"username-as-common-name", C::ServerOnly},
    {"verb", C::Allowed},
    {"verify-client-cert", C::ServerOnly},
    {"verify-hash", C::Allowed},
    {"verify-x509-name", C::Allowed},
    {"version", C::NotATunnel},
    {"vlan-accept", C::ServerOnly},
    {"vlan-pvid", C::ServerOnly},
    {"vlan-tagging", C::ServerOnly},
    {"windows-driver", C::Allowed},  // Windows only
    {"writepid", C::FileByPath},
    {"x509-track", C::Allowed},
    {"x509-username-field", C::Allowed},
});

// Compares neighbours only, which is enough because the order is transitive. The comparison goes
// by character code and '-' comes before digits and letters, so "no-replay" stands before "nobind"
// and "proto-force" before "protocol-flags"; a name that is the start of another comes first, as
// "tls-crypt" before "tls-crypt-v2". A new entry has to be placed by this order, not by a
// dictionary's.
constexpr bool sorted_and_unique() {
  // Starts at 1 because each step looks back at the entry before. The test is a strict "less", so
  // two equal names fail it just as two swapped ones do.
  for (std::size_t i = 1; i < kOptions.size(); ++i)
    if (!(kOptions[i - 1].name < kOptions[i].name)) return false;
  return true;
}
// Stops the build on a misplaced entry. Without it the binary search could miss a name that is in
// the table and report it as unknown, and of two entries with one name it would return only the
// first, whatever class the second gives.
static_assert(sorted_and_unique(), "the options table must stay sorted by name, each name once");

}  // namespace

// The span points into the table itself, which lives as long as the program, so callers may keep
// it. They see the entries in name order and cannot change them.
std::span<const OptionEntry> openvpn_options() { return kOptions; }

// Matches the whole name exactly: "Client" and "--client" are both missing from the table, so a
// caller has to strip the dashes and settle the case beforehand. Finding an entry does not mean
// the option is accepted: "up" is found too, with the class for running programs. An empty result
// has to lead to a refusal, since names are left out of the table on purpose.
std::optional<OptionEntry> find_openvpn_option(std::string_view name) {
  // Finds the first entry whose name is not less than the one asked for, which is the only place
  // an equal name can stand. The comparison takes the entry first and the name second, the order
  // in which lower_bound passes them.
  auto it = std::lower_bound(kOptions.begin(), kOptions.end(), name,
                             [](const OptionEntry& entry, std::string_view n) { return entry.name < n; });
  // The search gives a position even for a missing name, so the name is compared again: "tls"
  // lands on "tls-auth" and is turned down here. A name after the last entry, such as "zzz", gives
  // the end position, which must be tested first because it cannot be dereferenced.
  if (it == kOptions.end() || it->name != name) return std::nullopt;
  // Hands out a copy of the entry, so the caller's result is not tied to the table.
  return *it;
}

// Each text starts with "which" so that it can follow the option's name in a sentence: "daemon"
// has the class Detaches and gives "which detaches OpenVPN from the helper". The texts are
// literals, so the returned view stays valid. Only the class is known here; a refusal that depends
// on an option's arguments needs its wording from elsewhere.
std::string_view refusal_reason(OptionClass kind) {
  // There is no default label, so a compiler that warns about unhandled enumerators can point out
  // a new class that has no text yet.
  switch (kind) {
    // An allowed option has no reason of its own; asking for one gives the general text at the
    // end.
    case C::Allowed: break;
    case C::RunsProgram: return "which runs a program as root";
    // Kept apart from the class above because "script-security" names no program itself: it sets
    // whether OpenVPN may run those that other options name.
    case C::ScriptSecurity: return "which lets OpenVPN run programs as root";
    // The "show-pkcs11-" options belong here although they only print a list, because OpenVPN has
    // to load a PKCS#11 library to make it.
    case C::LoadsCode: return "which loads code into OpenVPN";
    case C::TokenLibrary: return "which works only with a PKCS#11 library loaded into OpenVPN";
    case C::Management: return "which opens a management interface";
    // "daemon" moves OpenVPN to a new process in the background, while the helper's record and its
    // stop signals go by the process id of the child it started.
    case C::Detaches: return "which detaches OpenVPN from the helper";
    // Used for "syslog" alone; "log" and "log-append" also divert the messages but name a file, so
    // they are classed by that.
    case C::Output: return "which sends OpenVPN's messages away from the helper";
    case C::Directory: return "which changes OpenVPN's directory";
    // As root, OpenVPN could open paths the asking user cannot, so the class covers reading and
    // writing alike.
    case C::FileByPath: return "which reads or writes a file by path as root";
    // The text names the accepted form because these options are often needed for a tunnel. Each
    // table entry of this class has a rule asking for inline material, except "dh", whose rule
    // also takes "none".
    case C::KeyFile: return "which reads key or certificate material from a file (it must be inline)";
    // Used for "connection" alone, whose body holds further directives; LocalPortRule judges each
    // such body as one connection entry.
    case C::BlockOnly: return "which is accepted only as an inline block";
    // "dev" and "dev-type" are not in this class, since a tunnel cannot do without its own
    // interface.
    case C::Device: return "which creates, removes or opens devices as root";
    case C::Listens: return "which makes OpenVPN listen for connections";
    // These options tune a server, while those of the class before turn OpenVPN into one or have
    // it accept connections.
    case C::ServerOnly: return "which only an OpenVPN server uses (this helper runs a client)";
    case C::Terminal: return "which makes OpenVPN ask for input on a terminal";
    // "mark" and "bind-dev" are here with "user", "group" and "nice" because they affect which way
    // OpenVPN's own packets leave the machine, hence the last words of the text.
    case C::Identity: return "which changes OpenVPN's user, group, priority or packet routing";
    // The helper reads OpenVPN's output, and a line written by "echo" would carry the profile's
    // words in that same stream.
    case C::PrintsText: return "which prints text of the profile's choosing among OpenVPN's messages";
    case C::NotATunnel: return "which makes OpenVPN do something other than run this tunnel";
  }
  // Reached for Allowed and for a value that no case names; without it such a call would run off
  // the end of the function, which is undefined behaviour.
  return "which is not allowed";
}

}  // namespace vantory::daemon

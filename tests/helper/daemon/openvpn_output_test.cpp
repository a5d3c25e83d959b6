// Classification of OpenVPN output lines, with lines captured from OpenVPN 2.6.14 run with
// --verb 4 --machine-readable-output against the lab server.
#include "helper/daemon/openvpn_output.hpp"

#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "common/text/utf8.hpp"

namespace {

using vantory::daemon::classify_level;
using vantory::daemon::examine_line;
using vantory::daemon::is_address_candidate;
using vantory::daemon::LineAssembler;
using vantory::text::utf8_lossy;

// A row holds one output line and the facts examine_line must report for it. The three optionals
// state absence as well: {} means that nothing may be found, so a row also guards against a value
// picked up from the wrong place.
struct LineCase {
  const char* line;
  // The flags of the prefix outrank the words of the message. The row with flags 40 and the text
  // "ERROR: Linux route add command failed" expects WARN, not ERROR.
  const char* level;
  bool connected;
  // Decided apart from the level, so the two can disagree. "Options error: ..." has the level
  // ERROR but error false, and the failed route command with flags 40 has the level WARN but error
  // true.
  bool error;
  // Needs OpenVPN's prefix: "Opened utun device utun3" gives utun3 behind a timestamp and flags,
  // and nothing as a bare line. A message without a name, "TUN/TAP device opened", gives nothing
  // either.
  std::optional<std::string> device;
  std::optional<std::string> pushed;
  std::optional<std::string> configured;
};

// Values stand in the order of LineCase's fields, and neighbouring string literals join into one
// line, so a long message may be split without adding a line feed. Near misses stand beside the
// lines they resemble; a new rule needs both kinds.
const LineCase kLines[] = {
    // Real lines of a successful client run.
    {"1797394639.324524 1 Note: --cipher is not set. OpenVPN versions before 2.5 defaulted to BF-CBC as fallback",
     "NOTE", false, false, {}, {}, {}},
    {"1797394639.325245 3 Note: Kernel support for ovpn-dco missing, disabling data channel offload.", "NOTE", false,
     false, {}, {}, {}},
    {"1797394639.325676 1 OpenVPN 2.6.14 x86_64-pc-linux-gnu [SSL (OpenSSL)] [LZO] [LZ4] [EPOLL] [PKCS11] [AEAD] [DCO]",
     "INFO", false, false, {}, {}, {}},
    {"1797394639.329877 14000002 VERIFY OK: depth=1, CN=Vantory Lab CA", "INFO", false, false, {}, {}, {}},
    {"1797394639.332524 22000003 PUSH: Received control message: 'PUSH_REPLY,route 10.9.0.0 255.255.255.0,"
     "route-gateway 10.8.0.1,topology subnet,ping 2,ping-restart 10,ifconfig 10.8.0.2 255.255.255.0,peer-id 0,"
     "cipher AES-256-GCM,protocol-flags cc-exit tls-ekm dyn-tls-crypt,tun-mtu 1500'",
     "INFO", false, false, {}, "10.8.0.2", {}},
    {"1797394639.332839 1 TUN/TAP device tun0 opened", "INFO", false, false, "tun0", {}, {}},
    {"1797394639.332904 1 net_addr_v4_add: 10.8.0.2/24 dev tun0", "INFO", false, false, {}, {}, "10.8.0.2"},
    {"1797394639.332861 1 net_iface_up: set tun0 up", "INFO", false, false, {}, {}, {}},
    {"1797394639.333020 1 Initialization Sequence Completed", "SUCCESS", true, false, {}, {}, {}},
    {"1797394647.333764 1 SIGTERM[hard,] received, process exiting", "INFO", false, false, {}, {}, {}},
    // Failures.
    {"1797394700.100000 3000021 TLS Error: TLS key negotiation failed to occur within 3 seconds (check your network "
     "connectivity)",
     "ERROR", false, true, {}, {}, {}},
    {"1797394700.100001 3000021 TLS Error: TLS handshake failed", "ERROR", false, true, {}, {}, {}},
    {"Options error: Unrecognized option or missing or extra parameter(s) in x.ovpn:3: bogus-option (2.6.14)", "ERROR",
     false, false, {}, {}, {}},
    {"1797394700.2 10 Exiting due to fatal error", "ERROR", false, true, {}, {}, {}},
    {"1797394700.3 40 WARNING: file 'x' is group or others accessible", "WARN", false, false, {}, {}, {}},
    {"1797394700.4 3000021 Fatal TLS error (check_tls_errors_co), restarting", "ERROR", false, true, {}, {}, {}},
    {"1797394700.5 2000021 Authenticate/Decrypt packet error", "ERROR", false, false, {}, {}, {}},
    // Rules of the older text forms.
    {"1797394700.51 1 Opened utun device utun3", "INFO", false, false, "utun3", {}, {}},
    {"Opened utun device utun3", "INFO", false, false, {}, {}, {}},
    {"Opened tun device /dev/net/tun", "INFO", false, false, {}, {}, {}},
    {"1797394700.6 1 TUN/TAP device opened", "INFO", false, false, {}, {}, {}},
    {"1797394700.7 1 TUN/TAP device tap1 opened", "INFO", false, false, "tap1", {}, {}},
    {"1797394700.71 40 ERROR: Linux route add command failed", "WARN", false, true, {}, {}, {}},
    {"1797394700.72 3 NOTE: Linux route add command failed because route exists", "NOTE", false, false, {}, {}, {}},
    {"1797394700.8 1 /sbin/ifconfig tun0 10.8.0.6 pointopoint 10.8.0.5 mtu 1500", "INFO", false, false, {}, {},
     "10.8.0.6"},
    {"10.1.1.1 0 /usr/sbin/ifconfig tun0 10.8.0.6 netmask 255.255.255.0", "INFO", false, false, {}, {}, "10.8.0.6"},
    {"1797394700.9 1 PUSH: Received control message: 'PUSH_REPLY,ifconfig 10.8.0.2, peer-id 0'", "INFO", false, false,
     {}, {}, {}},
    {"1797394701.0 1 PUSH: Received control message: 'PUSH_REPLY,route 10.9.0.0'", "INFO", false, false, {}, {}, {}},
    {"1797394701.1 1 PUSH_REPLY ifconfig-ipv6 fd00::2/64 fd00::1", "INFO", false, false, {}, {}, {}},
    {">STATE:1608199,CONNECTED,SUCCESS,10.8.0.2,192.0.2.1", "INFO", false, false, {}, {}, {}},
    {"Transmission completed", "INFO", false, false, {}, {}, {}},
    {"", "INFO", false, false, {}, {}, {}},
};

TEST(OpenVpnOutput, ClassifiesCapturedLines) {
  for (const auto& c : kLines) {
    // The rows share the checks below, so without the trace a failure would not say which line
    // caused it.
    SCOPED_TRACE(c.line);
    auto facts = examine_line(c.line);
    EXPECT_EQ(facts.level, c.level);
    EXPECT_EQ(facts.connected, c.connected);
    EXPECT_EQ(facts.error, c.error);
    // An empty optional equals only another empty one, so a name reported where {} is expected
    // fails just as a wrong name does.
    EXPECT_EQ(facts.device, c.device);
    EXPECT_EQ(facts.pushed_address, c.pushed);
    EXPECT_EQ(facts.configured_address, c.configured);
  }
}

// The tunnel is up only on OpenVPN's own line. The other lines hold the same words as a profile
// or a server can make OpenVPN print them (captured from OpenVPN 2.6.14 with a profile's
// "echo msg ..." and a server's pushed "echo msg ..."), or as forged output would.
TEST(OpenVpnOutput, ConnectedOnlyOnOpenVpnsOwnLine) {
  // The true rows show what may vary: the flags, which are hexadecimal as in 3d000004, and the
  // ending "With Errors". The bent rows break one part of the form at a time: a full stop or space
  // at the end, a doubled space, a leading space, a timestamp without a fraction, no flags, and
  // flags that are not hexadecimal.
  struct {
    const char* line;
    bool connected;
  } cases[] = {
      {"1797489651.144133 1 Initialization Sequence Completed", true},
      {"1797489651.144133 1 Initialization Sequence Completed With Errors", true},
      {"1797489651.144133 3d000004 Initialization Sequence Completed", true},
      // A profile's echo, printed before the machine-readable form takes effect.
      {"2026-12-17 06:40:51 ECHO:msg Initialization Sequence Completed", false},
      // A server's pushed echo.
      {"1797489651.143290 1 ECHO-PULL:msg Initialization Sequence Completed", false},
      {"1797489651.143269 22000003 PUSH: Received control message: 'PUSH_REPLY,route 10.9.0.0 255.255.255.0,"
       "echo Initialization Sequence Completed,ifconfig 10.8.0.2 255.255.255.0'",
       false},
      {"1797489651.114681 32000004   echo = 'Initialization Sequence Completed'", false},
      // The bare words, or the line bent out of OpenVPN's form.
      {"Initialization Sequence Completed", false},
      {"ERROR then Initialization Sequence Completed", false},
      {"1797489651.144133 1 Initialization Sequence Completed.", false},
      {"1797489651.144133 1 Initialization Sequence Completed ", false},
      {"1797489651.144133 1  Initialization Sequence Completed", false},
      {" 1797489651.144133 1 Initialization Sequence Completed", false},
      {"1797489651 1 Initialization Sequence Completed", false},
      {"1797489651.144133 Initialization Sequence Completed", false},
      {"1797489651.144133 xyz Initialization Sequence Completed", false},
      // A management state line can only be printed text: management is refused.
      {">STATE:1608199,CONNECTED,SUCCESS,10.8.0.2,192.0.2.1", false},
      {"1797489651.144133 1 >STATE:1608199,CONNECTED,SUCCESS,10.8.0.2,192.0.2.1", false},
  };
  for (const auto& c : cases) EXPECT_EQ(examine_line(c.line).connected, c.connected) << c.line;
}

TEST(OpenVpnOutput, MachineReadableMessage) {
  using vantory::daemon::machine_readable_message;
  // The result is an optional, and an empty one never equals a string, so this checks both that
  // the prefix was recognised and that it was taken off.
  EXPECT_EQ(machine_readable_message("1797489651.101259 1 Note: x"), "Note: x");
  // Just one space after the flags belongs to the prefix. Of the three here two stay in the
  // message, so indented text cannot pass for a message that starts at once.
  EXPECT_EQ(machine_readable_message("1797489651.101259 32000004   config = 'x'"), "  config = 'x'");
  // A prefix with nothing behind it is still valid: the result holds an empty string, which
  // differs from no result. The single letter is accepted as hexadecimal flags.
  EXPECT_EQ(machine_readable_message("1.2 a "), "");
  // The ordinary date and time form has no seconds with a fraction as its first word, so the line
  // has no machine-readable message.
  EXPECT_FALSE(machine_readable_message("2026-12-17 06:40:51 ECHO:msg x"));
  // Without the space after the flags the prefix is incomplete, in contrast to "1.2 a " above.
  EXPECT_FALSE(machine_readable_message("1797489651.101259 1"));
  EXPECT_FALSE(machine_readable_message(""));
}

TEST(OpenVpnOutput, ErrorMarkersAreCaseSensitive) {
  EXPECT_FALSE(examine_line("options error: unrecognized option").error);
  // The lower-case "tls-error" is a marker in its own right, while "options error" above is none.
  // The line has no prefix, so the error fact, unlike connected and device, does not depend on
  // one.
  EXPECT_TRUE(examine_line("tls-error on the link").error);
  // Text that only holds OpenVPN's words is no connected line: its error word counts.
  auto both = examine_line("ERROR then Initialization Sequence Completed");
  EXPECT_FALSE(both.connected);
  // The error fact can be set by a bare line beginning with ERROR, although the level test below
  // expects INFO for "ERROR: printed text".
  EXPECT_TRUE(both.error);
}

// The level comes from OpenVPN's own marks: the flags of its prefix, then its own message
// forms. Words a profile or a server chose (a remote's name inside a resolve error, a pushed
// text, bare text) label nothing.
TEST(OpenVpnOutput, LevelsComeFromOpenVpnsOwnMarks) {
  // Flags 10 give ERROR and 40 gives WARN; 60 carries the bit of 40 together with an error bit,
  // and ERROR wins. With neither, the start of the message decides, as with "NOTE:" and "Note:".
  // Nine digits are too many for flags, so that line has no valid prefix and falls back to INFO.
  struct {
    const char* line;
    const char* level;
  } cases[] = {
      {"1797394700.1 10 Exiting due to fatal error", "ERROR"},
      {"1797394700.1 3000021 TLS Error: TLS handshake failed", "ERROR"},
      {"1797394700.1 40 WARNING: No server certificate verification method has been enabled.", "WARN"},
      {"1797394700.1 60 both bits", "ERROR"},
      {"1797394700.1 3 NOTE: Linux route add command failed because route exists", "NOTE"},
      {"1797394700.1 1 Note: --cipher is not set.", "NOTE"},
      {"1797394700.1 1 Initialization Sequence Completed", "SUCCESS"},
      {"Options error: Unrecognized option or missing or extra parameter(s) in x.ovpn:3: y (2.6.14)", "ERROR"},
      // Somebody else's words.
      {"1797394700.1 1 RESOLVE: Cannot resolve host address: FATAL ERROR WARN NOTE SUCCESS:1194 (Name or service not known)",
       "INFO"},
      {"1797394700.1 1 ECHO-PULL:msg ERROR: all is lost", "INFO"},
      {"1797394700.1 1 Initialization Sequence Completed successfully", "INFO"},
      {"ERROR: printed text", "INFO"},
      {"WARNING: printed text", "INFO"},
      {"options error: lower case", "INFO"},
      {"1797394700.1 123456789 FATAL with flags too long to be OpenVPN's", "INFO"},
      {"nothing", "INFO"},
  };
  for (auto& c : cases) EXPECT_EQ(classify_level(c.line), c.level) << c.line;
}

// The device is named only by OpenVPN's own "TUN/TAP device NAME opened" message.
TEST(OpenVpnOutput, DeviceOnlyFromOpenVpnsOwnMessage) {
  // The message must match as a whole, behind a prefix whose flags mark no warning: the same text
  // with flags 40 names nothing. The name must be a single word of a tunnel kind, so eth0 is
  // refused. So is tun0123456789abc, whose 16 characters exceed the 15 that Linux allows in an
  // interface name.
  struct {
    const char* line;
    std::optional<std::string> device;
  } cases[] = {
      {"1797394639.332839 1 TUN/TAP device tun0 opened", "tun0"},
      {"1797394639.332839 1 TUN/TAP device tap3 opened", "tap3"},
      // A remote named "TUN/TAP device tap-forged opened", in OpenVPN's own messages about it.
      {"1797394639.1 1 RESOLVE: Cannot resolve host address: TUN/TAP device tap-forged opened:1194 (Name or service "
       "not known)",
       {}},
      {"1797394639.1 1 TCP/UDP: Preserving recently used remote address: TUN/TAP device tap-forged opened", {}},
      {"1797394639.1 32000004   remote_list[0] = {'TUN/TAP device tap-forged opened', '1194', 'udp'}", {}},
      {"1797394639.1 1 ECHO-PULL:msg TUN/TAP device tap-forged opened", {}},
      {"TUN/TAP device tap-forged opened", {}},
      {"2026-12-17 06:40:51 TUN/TAP device tap-forged opened", {}},
      {"1797394639.1 40 TUN/TAP device tun0 opened", {}},
      {"1797394639.1 1 TUN/TAP device tun0 tap1 opened", {}},
      {"1797394639.1 1 TUN/TAP device  opened", {}},
      {"1797394639.1 1 TUN/TAP device tun0123456789abc opened", {}},
      {"1797394639.1 1 TUN/TAP device eth0 opened", {}},
  };
  for (auto& c : cases) EXPECT_EQ(examine_line(c.line).device, c.device) << c.line;
}

TEST(OpenVpnOutput, AddressCandidates) {
  EXPECT_TRUE(is_address_candidate("10.8.0.2"));
  // This is a test of shape, not of validity: digits with a dot are enough. A true answer does not
  // prove that the word is a complete address.
  EXPECT_TRUE(is_address_candidate("1."));
  EXPECT_FALSE(is_address_candidate("10.8.0.2,"));
  // Digits alone do not pass; a dot is required.
  EXPECT_FALSE(is_address_candidate("10802"));
  EXPECT_FALSE(is_address_candidate("10.8.0.2/24"));
  EXPECT_FALSE(is_address_candidate(""));
}

TEST(OpenVpnOutput, DecodesInvalidUtf8Lossily) {
  // The bytes EF BF BD are U+FFFD, the replacement character. A sequence cut short, E2 82, becomes
  // one of them. C0 can start no sequence and A0 may not follow ED, so those bytes are replaced
  // one by one: two for C0 AF, three for ED A0 80. In the last row the "(" after a lone E2
  // survives. A hex escape takes in every hex digit that follows, so new rows must not put such a
  // character straight after one.
  struct {
    std::string in;
    std::string out;
  } cases[] = {
      {"plain", "plain"},
      {"caf\xC3\xA9", "caf\xC3\xA9"},
      {"bad \xFF byte", "bad \xEF\xBF\xBD byte"},
      {"cut \xE2\x82", "cut \xEF\xBF\xBD"},
      {"overlong \xC0\xAF", "overlong \xEF\xBF\xBD\xEF\xBF\xBD"},
      {"surrogate \xED\xA0\x80", "surrogate \xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"emoji \xF0\x9F\x98\x80", "emoji \xF0\x9F\x98\x80"},
      {"\xE2\x82\xAC\xE2(", "\xE2\x82\xAC\xEF\xBF\xBD("},
  };
  for (auto& c : cases) EXPECT_EQ(utf8_lossy(c.in), c.out);
}

TEST(OpenVpnOutput, AssemblesLinesAcrossReads) {
  // A small limit of 8 bytes lets short input reach the cut. The steps below share this object,
  // and what one call leaves behind is the start of the next result.
  LineAssembler lines(8);
  EXPECT_TRUE(lines.feed("ab").empty());
  // The kept "ab" is joined with "c", and the carriage return before the line feed is dropped. The
  // "f" has no line feed yet and stays behind.
  auto got = lines.feed("c\r\nde\nf");
  // ASSERT stops the test here, since the lines below index into the result.
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0], "abc");
  EXPECT_EQ(got[1], "de");
  // A line longer than the limit is cut, never buffered without bound.
  got = lines.feed("0123456789abcdef");
  // The waiting "f" and 16 new bytes make 17: two pieces of 8 come out at once, without a line
  // feed, and the last "f" waits.
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0], "f0123456");
  EXPECT_EQ(got[1], "789abcde");
  // Hands out the unfinished rest at the end of the output and empties the buffer, so the second
  // call has nothing to return.
  EXPECT_EQ(lines.finish(), std::optional<std::string>("f"));
  EXPECT_EQ(lines.finish(), std::nullopt);
  got = lines.feed("\n\n");
  // Empty lines are reported as lines, and feeding still works after finish.
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0], "");
  LineAssembler exact(4);
  // The line feed after an exactly full "abcd" must not produce an empty third line. "efgh" comes
  // out as soon as it reaches the limit, which leaves nothing for finish.
  got = exact.feed("abcd\nefgh");
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0], "abcd");
  EXPECT_EQ(got[1], "efgh");
  EXPECT_EQ(exact.finish(), std::nullopt);
}

}  // namespace

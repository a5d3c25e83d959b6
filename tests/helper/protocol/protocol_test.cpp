/*
 * Pins the JSON lines exchanged with the helper, byte for byte, together with the exact error text
 * for input that is refused. The golden tests take a value, write it, compare the line and read it
 * back, so writer and reader are held to the same form. The reading tests go from text to value
 * only, covering forms the reader accepts but the writer does not produce, and then errors with
 * their line and column. Most checks are table rows run through one loop, and the tests share no
 * state, so they can run in any order.
 */
#include "helper/protocol/protocol.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

using namespace vantory::protocol;

namespace {

// One value and its only correct written form. The line has no newline; the loops add one when
// reading back.
struct CommandLine {
  HelperCommand command;
  std::string line;
};

struct ResponseLine {
  HelperResponse response;
  std::string line;
};

// The message mixes characters that need escaping with ones that do not. Quote, backslash, tab,
// newline and the 0x01 byte come out escaped, while the slash and the two-byte é are written as
// they are.
LogEntry sample_entry() { return {7, "2026-01-02 03:04:05", "INFO", "Peer: caf\xc3\xa9 \"q\" \\ / tab\t nl\n \x01"}; }

}  // namespace

TEST(ProtocolGolden, EveryCommandIsWrittenCompactAndReadBack) {
  // Commands without members are bare strings, the others an object with one key. An unset limit
  // is written as null, not left out. The row with 18446744073709551615, the largest 64-bit
  // unsigned value, fails if ids ever pass through a floating-point number or a signed integer.
  const std::vector<CommandLine> table = {
      {cmd::Connect{"/usr/sbin/openvpn", "/tmp/a b.ovpn"},
       R"({"Connect":{"openvpn_path":"/usr/sbin/openvpn","config_path":"/tmp/a b.ovpn"}})"},
      {cmd::ForceReconnect{"/usr/sbin/openvpn", "/tmp/x.ovpn"},
       R"({"ForceReconnect":{"openvpn_path":"/usr/sbin/openvpn","config_path":"/tmp/x.ovpn"}})"},
      {cmd::Disconnect{}, R"("Disconnect")"},
      {cmd::Status{}, R"("Status")"},
      {cmd::GetLogs{200}, R"({"GetLogs":{"limit":200}})"},
      {cmd::GetLogs{}, R"({"GetLogs":{"limit":null}})"},
      {cmd::GetLogsSince{42}, R"({"GetLogsSince":{"since_id":42}})"},
      {cmd::GetLogsSince{18446744073709551615u}, R"({"GetLogsSince":{"since_id":18446744073709551615}})"},
      {cmd::ValidateConnection{}, R"("ValidateConnection")"},
      {cmd::GetVersion{}, R"("GetVersion")"},
      {cmd::Ping{}, R"("Ping")"},
      {cmd::Shutdown{}, R"("Shutdown")"},
      {cmd::EnsureTapAdapter{}, R"("EnsureTapAdapter")"},
      {cmd::ReinstallTapAdapter{}, R"("ReinstallTapAdapter")"},
  };
  // Twelve commands plus a second row each for GetLogs and GetLogsSince. The count catches a row
  // lost in editing, but a newly added command needs its own row here.
  ASSERT_EQ(table.size(), 14u);
  for (const auto& [command, line] : table) {
    EXPECT_EQ(write_command(command), line);
    // The strict writer may differ from the lenient one only for text that is not UTF-8, so here
    // both must give the same bytes.
    auto strict = try_write_command(command);
    ASSERT_TRUE(strict.has_value());
    EXPECT_EQ(*strict, line);
    // The added newline shows that a line can be parsed with its terminator still attached.
    auto back = read_command(line + "\n");
    ASSERT_TRUE(back.has_value()) << line << ": " << back.error();
    EXPECT_EQ(*back, command) << line;
  }
}

TEST(ProtocolGolden, EveryResponseIsWrittenCompactAndReadBack) {
  ValidationResult up{true, true, true, "10.8.0.2", "tun0", {"Found tun0", "Route via tun0"}};
  // Absent optionals must be written as null members, and the empty details as [], so the object
  // has the same six members whatever the state.
  ValidationResult down{false, false, false, std::nullopt, std::nullopt, {}};
  // Error occurs twice with different meanings: as a reply carrying a text, and as a bare
  // connection state inside ConnectionState.
  const std::vector<ResponseLine> table = {
      {resp::Success{}, R"("Success")"},
      {resp::Error{"VPN already connected"}, R"({"Error":"VPN already connected"})"},
      {resp::Status{"fine"}, R"({"Status":"fine"})"},
      {resp::ConnectionState{ConnectionState::Disconnected}, R"({"ConnectionState":"Disconnected"})"},
      {resp::ConnectionState{ConnectionState::Connecting}, R"({"ConnectionState":"Connecting"})"},
      {resp::ConnectionState{ConnectionState::Connected}, R"({"ConnectionState":"Connected"})"},
      {resp::ConnectionState{ConnectionState::Error}, R"({"ConnectionState":"Error"})"},
      {resp::Logs{{}}, R"({"Logs":[]})"},
      {resp::Logs{{sample_entry(), {8, "2026-01-02 03:04:06", "ERROR", ""}}},
       "{\"Logs\":[{\"id\":7,\"timestamp\":\"2026-01-02 03:04:05\",\"level\":\"INFO\",\"message\":\"Peer: caf\xc3\xa9 "
       "\\\"q\\\" \\\\ / tab\\t nl\\n \\u0001\"},{\"id\":8,\"timestamp\":\"2026-01-02 "
       "03:04:06\",\"level\":\"ERROR\",\"message\":\"\"}]}"},
      {resp::ValidationResult{up},
       R"({"ValidationResult":{"is_connected":true,"has_vpn_interface":true,"has_vpn_routes":true,"vpn_ip":"10.8.0.2","default_route_interface":"tun0","details":["Found tun0","Route via tun0"]}})"},
      {resp::ValidationResult{down},
       R"({"ValidationResult":{"is_connected":false,"has_vpn_interface":false,"has_vpn_routes":false,"vpn_ip":null,"default_route_interface":null,"details":[]}})"},
      {resp::Version{{"0.10.0", {"log_capture", "connection_validation", "verbose_logging"}}},
       R"({"Version":{"version":"0.10.0","features":["log_capture","connection_validation","verbose_logging"]}})"},
      {resp::Pong{}, R"("Pong")"},
  };
  for (const auto& [response, line] : table) {
    EXPECT_EQ(write_response(response), line);
    // Comparing the value as well as the line catches a member that is written correctly but
    // dropped or swapped on reading.
    auto back = read_response(line + "\n");
    ASSERT_TRUE(back.has_value()) << line << ": " << back.error();
    EXPECT_EQ(*back, response) << line;
  }
}

TEST(ProtocolGolden, NamesAndConstants) {
  EXPECT_EQ(kHelperSocketPath, "/var/run/vantory-vpn-helper.sock");
  EXPECT_EQ(get_socket_path(), kHelperSocketPath);
  EXPECT_EQ(kHelperVersion, "0.10.0");
  EXPECT_EQ(to_string(ConnectionState::Connected), "Connected");
  // The name depends only on which alternative is held, not on its contents.
  EXPECT_EQ(variant_name(HelperCommand{cmd::GetLogsSince{1}}), "GetLogsSince");
  EXPECT_EQ(variant_name(HelperResponse{resp::Pong{}}), "Pong");
  // Members must keep this order. A JSON object that sorts its keys would put level and message
  // before timestamp and fail here.
  EXPECT_EQ(to_json(LogEntry{3, "t", "NOTE", "m"}).dump(), R"({"id":3,"timestamp":"t","level":"NOTE","message":"m"})");
  auto vi = to_json(VersionInfo{"0.10.0", {"a"}});
  // Sorted keys would put features first, so this also checks the order.
  EXPECT_EQ(vi.dump(), R"({"version":"0.10.0","features":["a"]})");
}

TEST(ProtocolGolden, TextThatIsNotUtf8) {
  // The byte 0xff cannot occur anywhere in UTF-8, so the path has no exact JSON form.
  HelperCommand bad = cmd::Connect{"/usr/sbin/openvpn", "/tmp/\xff.ovpn"};
  // The strict writer reports the bad path instead of sending a changed one, which would name a
  // different file.
  EXPECT_FALSE(try_write_command(bad).has_value());
  // The lenient writer never fails; the bad byte becomes U+FFFD.
  EXPECT_EQ(write_command(bad),
            "{\"Connect\":{\"openvpn_path\":\"/usr/sbin/openvpn\",\"config_path\":\"/tmp/\xef\xbf\xbd.ovpn\"}}");
  // A lead byte cut off by the end of the text is replaced too: "a" followed by 0xc3 becomes "a"
  // followed by the three bytes of U+FFFD.
  EXPECT_EQ(write_response(resp::Error{"a\xc3"}), "{\"Error\":\"a\xef\xbf\xbd\"}");
}

// ---- reading rules ----------------------------------------------------------------------------

struct Accepted {
  std::string text;
  // Compared with the whole command read, so a member put in the wrong place fails the row.
  HelperCommand command;
};

TEST(ProtocolReading, AcceptedForms) {
  const std::vector<Accepted> table = {
      {" \t\r\n\"Ping\" \r\n", cmd::Ping{}},
      {R"({"Ping":null})", cmd::Ping{}},
      {R"( { "Shutdown" : null } )", cmd::Shutdown{}},
      {R"({"GetLogs":{}})", cmd::GetLogs{}},
      {R"({"GetLogs":{"limit":null}})", cmd::GetLogs{}},
      {R"({"GetLogs":[null]})", cmd::GetLogs{}},
      {R"({"GetLogs":[5]})", cmd::GetLogs{5}},
      {R"({"GetLogs":{"other":[1,{"x":[]}],"limit":0}})", cmd::GetLogs{0}},
      {R"({"Connect":{"config_path":"c","extra":true,"openvpn_path":"o"}})", cmd::Connect{"o", "c"}},
      {R"({"Connect":["o","c"]})", cmd::Connect{"o", "c"}},
      {R"({"ForceReconnect":[ "o" , "c" ]})", cmd::ForceReconnect{"o", "c"}},
      {R"({"GetLogsSince":{"since_id":18446744073709551615}})", cmd::GetLogsSince{18446744073709551615u}},
      {R"({"GetLogsSince":[0]})", cmd::GetLogsSince{0}},
      {R"({"Connect":{"openvpn_path":"\u00e9\ud83d\ude00\/\b\f\n\r\t\"\\","config_path":""}})",
       cmd::Connect{"\xc3\xa9\xf0\x9f\x98\x80/\b\f\n\r\t\"\\", ""}},
  };
  for (const auto& [text, command] : table) {
    auto got = read_command(text);
    ASSERT_TRUE(got.has_value()) << text << ": " << got.error();
    EXPECT_EQ(*got, command) << text;
  }
}

TEST(ProtocolReading, AcceptedReplies) {
  // Status carries free text in a reply, whereas the command of the same name carries nothing.
  auto status = read_response(R"({"Status":"anything"})");
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(*status, HelperResponse{resp::Status{"anything"}});
  auto pong = read_response(R"({"Pong":null})");
  ASSERT_TRUE(pong.has_value());
  EXPECT_EQ(*pong, HelperResponse{resp::Pong{}});
  // A state is accepted in the same two forms as a command without members: a bare string or an
  // object holding null.
  auto state = read_response(R"({"ConnectionState":{"Connected":null}})");
  ASSERT_TRUE(state.has_value());
  EXPECT_EQ(*state, HelperResponse{resp::ConnectionState{ConnectionState::Connected}});
  // Missing or null optional members are absent; the array form works for records too.
  auto missing = read_response(
      R"({"ValidationResult":{"details":["d"],"has_vpn_routes":false,"is_connected":true,"has_vpn_interface":true,"vpn_ip":null}})");
  ASSERT_TRUE(missing.has_value()) << missing.error();
  // The members in the text are out of order, so this also checks matching by name: routes is
  // false although it comes before the two true flags.
  EXPECT_EQ(*missing, (HelperResponse{resp::ValidationResult{{true, true, false, std::nullopt, std::nullopt, {"d"}}}}));
  auto arrays = read_response(R"({"Logs":[[1,"t","WARN","m"]]})");
  ASSERT_TRUE(arrays.has_value()) << arrays.error();
  // The inner array is one entry, read by position as id, timestamp, level and message.
  EXPECT_EQ(*arrays, (HelperResponse{resp::Logs{{{1, "t", "WARN", "m"}}}}));
  auto version = read_response(R"({"Version":["1.2.3",[]]})");
  ASSERT_TRUE(version.has_value());
  EXPECT_EQ(*version, (HelperResponse{resp::Version{{"1.2.3", {}}}}));
}

// An input and its complete error text. In the command table an empty error marks input that must
// be accepted, which lets the nesting limit be tested from both sides.
struct Rejected {
  std::string text;
  std::string error;
};

// Puts depth empty arrays inside one another between the two ends: depth 2 gives prefix, [[]],
// suffix. The brackets always balance, so only the depth can be at fault.
std::string nested(std::string_view prefix, int depth, std::string_view suffix) {
  return std::string(prefix) + std::string(depth, '[') + std::string(depth, ']') + std::string(suffix);
}

// The column is the number of bytes consumed on the current line when the error is found. A wrong
// number is reported after its last digit, so 5 alone gives column 1. A wrong array or object is
// reported before its opening bracket is taken, so ["Ping"] gives column 0. A newline starts the
// next line at column 0, which is where a raw newline inside a string is reported.
TEST(ProtocolReading, CommandErrorsAndPositions) {
  // The names must appear in exactly this order in the error, so a new or moved command changes
  // this text as well.
  const std::string all =
      "one of `Connect`, `ForceReconnect`, `Disconnect`, `Status`, `GetLogs`, `GetLogsSince`, "
      "`ValidateConnection`, `GetVersion`, `Ping`, `Shutdown`, `EnsureTapAdapter`, `ReinstallTapAdapter`";
  // Both required members are present and the arrays go into the unknown member x, so skipped
  // values count towards the nesting limit too. The prefix is 53 bytes long, so the 127th bracket,
  // the first one refused, is at column 180. Depth 5000 stops at the same bracket, however much
  // follows.
  const std::string deep_prefix = R"({"Connect":{"openvpn_path":"a","config_path":"b","x":)";
  // A duplicate is reported at the end of the second name, before its value is read. A missing
  // member is reported at the closing brace, and if several are missing the first declared is
  // named. An array that is too short is refused even where the object form would do: GetLogs
  // takes {} but not []. A negative integer is an invalid value, while 1e3, -0 and
  // 18446744073709551616, one past the 64-bit range, are read as floating point and so have the
  // wrong type.
  const std::vector<Rejected> table = {
      // empty input and end of input
      {"", "EOF while parsing a value at line 1 column 0"},
      {"   ", "EOF while parsing a value at line 1 column 3"},
      {R"({"Connect":{"openvpn_path":"a")", "EOF while parsing an object at line 1 column 30"},
      {R"({"Ping":null)", "EOF while parsing an object at line 1 column 12"},
      // variants written as bare strings
      {R"("GetLogs")", "invalid type: unit variant, expected struct variant at line 1 column 9"},
      {R"("Connect")", "invalid type: unit variant, expected struct variant at line 1 column 9"},
      {R"("ForceReconnect")", "invalid type: unit variant, expected struct variant at line 1 column 16"},
      {R"("GetLogsSince")", "invalid type: unit variant, expected struct variant at line 1 column 14"},
      // unknown variants
      {R"("Bogus")", "unknown variant `Bogus`, expected " + all + " at line 1 column 7"},
      {R"({"ping":null})", "unknown variant `ping`, expected " + all + " at line 1 column 7"},
      {"{\n  \"Bogus\": null}", "unknown variant `Bogus`, expected " + all + " at line 2 column 9"},
      {R"({5:null})", "invalid type: integer `5`, expected variant identifier at line 1 column 2"},
      // the carrying object
      {R"({})", "expected value at line 1 column 2"},
      {R"({"Ping":null,"Status":null})", "expected value at line 1 column 12"},
      {R"({"Ping":5})", "invalid type: integer `5`, expected unit at line 1 column 9"},
      {R"({"Ping":"x"})", "invalid type: string \"x\", expected unit at line 1 column 11"},
      {R"({"Ping" null})", "expected `:` at line 1 column 9"},
      // duplicate and missing members
      {R"({"Connect":{"openvpn_path":"a","openvpn_path":"b","config_path":"c"}})",
       "duplicate field `openvpn_path` at line 1 column 45"},
      {R"({"GetLogs":{"limit":1,"limit":2}})", "duplicate field `limit` at line 1 column 29"},
      {R"({"Connect":{"openvpn_path":"a"}})", "missing field `config_path` at line 1 column 31"},
      {R"({"Connect":{"extra":1}})", "missing field `openvpn_path` at line 1 column 22"},
      {R"({"Connect":{}})", "missing field `openvpn_path` at line 1 column 13"},
      {R"({"GetLogsSince":{}})", "missing field `since_id` at line 1 column 18"},
      // array forms
      {R"({"Connect":["a"]})",
       "invalid length 1, expected struct variant HelperCommand::Connect with 2 elements at line 1 column 16"},
      {R"({"ForceReconnect":[]})",
       "invalid length 0, expected struct variant HelperCommand::ForceReconnect with 2 elements at line 1 column 20"},
      {R"({"GetLogs":[]})",
       "invalid length 0, expected struct variant HelperCommand::GetLogs with 1 element at line 1 column 13"},
      {R"({"GetLogsSince":[]})",
       "invalid length 0, expected struct variant HelperCommand::GetLogsSince with 1 element at line 1 column 18"},
      {R"({"Connect":["a","b","c"]})", "trailing characters at line 1 column 21"},
      {R"({"GetLogs":[1,2]})", "trailing characters at line 1 column 15"},
      {R"({"Connect":["a","b",]})", "trailing comma at line 1 column 21"},
      // wrong JSON types, the whole request among them
      {"5", "invalid type: integer `5`, expected enum HelperCommand at line 1 column 1"},
      {"-2", "invalid type: integer `-2`, expected enum HelperCommand at line 1 column 2"},
      {"1.5", "invalid type: floating point `1.5`, expected enum HelperCommand at line 1 column 3"},
      {"true", "invalid type: boolean `true`, expected enum HelperCommand at line 1 column 4"},
      {" null", "invalid type: null, expected enum HelperCommand at line 1 column 5"},
      {"[\"Ping\"]", "invalid type: sequence, expected enum HelperCommand at line 1 column 0"},
      {R"({"Connect":"x"})", "invalid type: string \"x\", expected struct variant HelperCommand::Connect at line 1 column 14"},
      {R"({"GetLogs":7})", "invalid type: integer `7`, expected struct variant HelperCommand::GetLogs at line 1 column 12"},
      {R"({"Connect":{"openvpn_path":5,"config_path":"b"}})",
       "invalid type: integer `5`, expected a string at line 1 column 28"},
      {R"({"Connect":{"openvpn_path":null,"config_path":"b"}})",
       "invalid type: null, expected a string at line 1 column 31"},
      {R"({"GetLogsSince":{"since_id":"x"}})", "invalid type: string \"x\", expected u64 at line 1 column 31"},
      {R"({"GetLogsSince":{"since_id":true}})", "invalid type: boolean `true`, expected u64 at line 1 column 32"},
      {R"({"GetLogs":{"limit":[]}})", "invalid type: sequence, expected u64 at line 1 column 20"},
      {R"({"GetLogs":{"limit":{}}})", "invalid type: map, expected u64 at line 1 column 20"},
      // integers
      {R"({"GetLogsSince":{"since_id":-1}})", "invalid value: integer `-1`, expected u64 at line 1 column 30"},
      {R"({"GetLogsSince":{"since_id":1.5}})", "invalid type: floating point `1.5`, expected u64 at line 1 column 31"},
      {R"({"GetLogsSince":{"since_id":1e3}})",
       "invalid type: floating point `1000.0`, expected u64 at line 1 column 31"},
      {R"({"GetLogsSince":{"since_id":-0}})", "invalid type: floating point `-0.0`, expected u64 at line 1 column 30"},
      {R"({"GetLogsSince":{"since_id":18446744073709551616}})",
       "invalid type: floating point `1.8446744073709552e19`, expected u64 at line 1 column 48"},
      {R"({"GetLogs":{"limit":-5}})", "invalid value: integer `-5`, expected u64 at line 1 column 22"},
      {R"({"GetLogs":{"limit":2.0}})", "invalid type: floating point `2.0`, expected u64 at line 1 column 23"},
      {R"({"GetLogs":{"limit":01}})", "invalid number at line 1 column 22"},
      {R"({"GetLogs":{"limit":1.}})", "invalid number at line 1 column 23"},
      {R"({"GetLogs":{"limit":1e999}})", "number out of range at line 1 column 25"},
      // nesting: 126 arrays inside the two objects make 128 levels, which are allowed; one more
      // is not
      {nested(deep_prefix, 125, "}}"), ""},
      {nested(deep_prefix, 126, "}}"), ""},
      {nested(deep_prefix, 127, "}}"),
       "recursion limit exceeded at line 1 column " + std::to_string(deep_prefix.size() + 127)},
      {nested(deep_prefix, 5000, "}}"),
       "recursion limit exceeded at line 1 column " + std::to_string(deep_prefix.size() + 127)},
      // after the value
      {R"("Ping" "Ping")", "trailing characters at line 1 column 8"},
      {R"({"Ping":null}{})", "trailing characters at line 1 column 14"},
      {"\"Ping\"\nx", "trailing characters at line 2 column 1"},
      // strings
      {R"("Pi)", "EOF while parsing a string at line 1 column 3"},
      {"\"Pi\nng\"", "control character (\\u0000-\\u001F) found while parsing a string at line 2 column 0"},
      {R"("P\x")", "invalid escape at line 1 column 4"},
      {R"({"Connect":["\ud800","b"]})", "unexpected end of hex escape at line 1 column 20"},
      {R"({"Connect":["\udc00","b"]})", "lone leading surrogate in hex escape at line 1 column 19"},
      {"{\"Connect\":[\"\xff\",\"b\"]}", "invalid unicode code point at line 1 column 15"},
      {"tru", "EOF while parsing a value at line 1 column 3"},
      {"x", "expected value at line 1 column 1"},
  };
  for (const auto& [text, expected] : table) {
    auto got = read_command(text);
    // The value itself is not compared for these rows; being accepted is the whole check.
    if (expected.empty()) {
      EXPECT_TRUE(got.has_value()) << text << ": " << (got ? "" : got.error());
      continue;
    }
    // Stops the test here because an accepted result holds no error to compare. Later rows are
    // then not run.
    ASSERT_FALSE(got.has_value()) << text;
    EXPECT_EQ(got.error(), expected) << text;
  }
}

TEST(ProtocolReading, ResponseErrorsAndPositions) {
  // Used for unknown replies only; an unknown connection state lists the four states instead.
  const std::string replies = "one of `Success`, `Error`, `Status`, `ConnectionState`, `Logs`, `ValidationResult`, "
                              "`Version`, `Pong`";
  // Replies that carry content are refused as bare strings. The end-of-input text depends on what
  // was open: after [ it is a list at column 9, after the comma that follows "id":1 a value at
  // column 17. Array forms get no defaults: ValidationResult with five elements is refused at its
  // closing bracket, column 46, although two of its members are optional.
  const std::vector<Rejected> table = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {R"("Error")", "invalid type: unit variant, expected newtype variant at line 1 column 7"},
      {R"("Logs")", "invalid type: unit variant, expected newtype variant at line 1 column 6"},
      {R"("Ping")", "unknown variant `Ping`, expected " + replies + " at line 1 column 6"},
      {R"({"Error":5})", "invalid type: integer `5`, expected a string at line 1 column 10"},
      {R"({"Error":[1]})", "invalid type: sequence, expected a string at line 1 column 9"},
      {R"({"Error":"a","Pong":null})", "expected value at line 1 column 12"},
      {R"({"ConnectionState":"Up"})",
       "unknown variant `Up`, expected one of `Disconnected`, `Connecting`, `Connected`, `Error` at line 1 "
       "column 23"},
      {R"({"ConnectionState":5})", "invalid type: integer `5`, expected enum ConnectionState at line 1 column 20"},
      {"7", "invalid type: integer `7`, expected enum HelperResponse at line 1 column 1"},
      {"[]", "invalid type: sequence, expected enum HelperResponse at line 1 column 0"},
      {"false", "invalid type: boolean `false`, expected enum HelperResponse at line 1 column 5"},
      {R"({"Logs":{}})", "invalid type: map, expected a sequence at line 1 column 8"},
      {R"({"Logs":[{"id":1,"timestamp":"t","level":"INFO"}]})", "missing field `message` at line 1 column 48"},
      {R"({"Logs":[{"id":1,"id":2}]})", "duplicate field `id` at line 1 column 21"},
      {R"({"Logs":[[1,"t","INFO"]]})", "invalid length 3, expected struct LogEntry with 4 elements at line 1 column 23"},
      {R"({"Logs":[{"id":-1,"timestamp":"t","level":"INFO","message":"m"}]})",
       "invalid value: integer `-1`, expected u64 at line 1 column 17"},
      {R"({"Logs":["x"]})", "invalid type: string \"x\", expected struct LogEntry at line 1 column 12"},
      {R"({"Logs":[)", "EOF while parsing a list at line 1 column 9"},
      {R"({"Logs":[{"id":1,)", "EOF while parsing a value at line 1 column 17"},
      {R"({"Version":{"version":"1"}})", "missing field `features` at line 1 column 26"},
      {R"({"Version":["1"]})", "invalid length 1, expected struct VersionInfo with 2 elements at line 1 column 16"},
      {R"({"Version":{"version":"1","features":"f"}})",
       "invalid type: string \"f\", expected a sequence at line 1 column 40"},
      {R"({"ValidationResult":[true,true,true,null,null]})",
       "invalid length 5, expected struct ValidationResult with 6 elements at line 1 column 46"},
      {R"({"ValidationResult":{"is_connected":1}})",
       "invalid type: integer `1`, expected a boolean at line 1 column 37"},
      {R"({"ValidationResult":"x"})", "invalid type: string \"x\", expected struct ValidationResult at line 1 column 23"},
  };
  // There is no accepting row in this table, so every text must fail.
  for (const auto& [text, expected] : table) {
    auto got = read_response(text);
    ASSERT_FALSE(got.has_value()) << text;
    EXPECT_EQ(got.error(), expected) << text;
  }
}

/*
 * Pins the exact texts the VPN value types give out: status and config JSON, error sentences, RFC
 * 3339 local times and the last component of a path. The table tests compare whole strings, so
 * member order and punctuation count as much as values. Config rows pass through two stages, the
 * JSON parser and then the record decoder, and end in either rewritten JSON or an error text. The
 * time test works through the process-wide TZ variable and removes it at the end.
 */
#include "app/vpn/vpn_config.hpp"
#include "app/vpn/vpn_error.hpp"
#include "app/vpn/vpn_status.hpp"
#include "common/json/reader.hpp"

#include <gtest/gtest.h>

using namespace vantory::app::vpn;
using nlohmann::ordered_json;

TEST(VpnStatus, FreshStatusJsonHasEveryMemberInOrderWithNulls) {
  auto json = to_json(VpnStatus{});
  // Comparing the dumped text also fixes the member order, which ordered_json keeps as inserted.
  // Unset texts appear as null here, whereas the config's unset username and password are left
  // out.
  EXPECT_EQ(json.dump(),
            R"({"state":"disconnected","vpn_server_name":null,"config_filename":null,"connected_since":null,)"
            R"("bytes_sent":0,"bytes_received":0,"ip_address":null,"last_error":null})");
}

TEST(VpnStatus, StateTextsAndDisplayNames) {
  struct Row { ConnectionState state; const char* json; const char* display; };
  const Row rows[] = {{ConnectionState::Disconnected, "disconnected", "Disconnected"},
                      {ConnectionState::Connecting, "connecting", "Connecting"},
                      {ConnectionState::Connected, "connected", "Connected"},
                      {ConnectionState::Disconnecting, "disconnecting", "Disconnecting"},
                      {ConnectionState::Error, "error", "Error"}};
  for (const auto& row : rows) {
    EXPECT_EQ(json_text(row.state), row.json);
    EXPECT_EQ(display_name(row.state), row.display);
    VpnStatus status;
    status.state = row.state;
    EXPECT_EQ(to_json(status)["state"], row.json);
  }
}

TEST(VpnConfig, ReadingTable) {
  // A row sets either written or error and leaves the other nullptr; error picks the branch in the
  // loop.
  struct Row { const char* input; const char* written; const char* error; };
  // The array form is positional: name, config_path, username, password. Null is accepted for the
  // last two and then dropped from the output, but the array still needs all four places, so three
  // elements fail as a wrong length.
  const Row rows[] = {
      {R"({"config_path":"/tmp/a.ovpn","name":"eu-1","username":null})", R"({"name":"eu-1","config_path":"/tmp/a.ovpn"})", nullptr},
      {R"({"name":"n","config_path":"/p","extra":[1,2],"password":"pw"})", R"({"name":"n","config_path":"/p","password":"pw"})", nullptr},
      {R"(["n","/p",null,"pw"])", R"({"name":"n","config_path":"/p","password":"pw"})", nullptr},
      {R"(["n","/p","u","pw"])", R"({"name":"n","config_path":"/p","username":"u","password":"pw"})", nullptr},
      {R"({"name":"n"})", nullptr, "missing field `config_path`"},
      {R"({"config_path":"/p"})", nullptr, "missing field `name`"},
      {R"({"name":5,"config_path":"/p"})", nullptr, "invalid type: integer `5`, expected a string"},
      {R"(["n","/p",null])", nullptr, "invalid length 3, expected struct VpnConfig with 4 elements"},
      {R"(["n","/p",null,null,null])", nullptr, "invalid length 5, expected fewer elements in array"},
      {R"("n")", nullptr, "invalid type: string \"n\", expected struct VpnConfig"},
      {R"(null)", nullptr, "invalid type: null, expected struct VpnConfig"},
      {R"(7)", nullptr, "invalid type: integer `7`, expected struct VpnConfig"},
      // A member named twice is refused; unknown ones may repeat.
      {R"({"name":"a","config_path":"/p","name":"b"})", nullptr, "duplicate field `name`"},
      {R"({"config_path":"/p","name":"a","config_path":"/q"})", nullptr, "duplicate field `config_path`"},
      {R"({"name":"a","config_path":"/p","password":null,"password":"pw"})", nullptr, "duplicate field `password`"},
      {R"({"username":"u","name":"a","config_path":"/p","username":"v"})", nullptr, "duplicate field `username`"},
      {R"({"name":"a","config_path":"/p","x":1,"x":2})", R"({"name":"a","config_path":"/p"})", nullptr},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.input);
    // Parsed as the bridge parses the page's message: every member as written.
    auto tree = vantory::json::parse(row.input);
    ASSERT_TRUE(tree.has_value()) << tree.error().text();
    // to_json would keep just the last of two equal members, so the decoder would see a name of
    // "b" and accept it. The as-written form passes both on, which is what lets the "duplicate
    // field" rows fail as expected.
    auto config = vpn_config_from_json(tree->to_json_as_written());
    if (row.error) {
      ASSERT_FALSE(config.has_value());
      EXPECT_EQ(config.error(), row.error);
    } else {
      ASSERT_TRUE(config.has_value()) << config.error();
      EXPECT_EQ(to_json(*config).dump(), row.written);
    }
  }
}

TEST(VpnError, DisplayTexts) {
  EXPECT_EQ(VpnError::openvpn_not_found().display(),
            "OpenVPN not found. Please install OpenVPN:\n\u2022 macOS: brew install openvpn\n"
            "\u2022 Ubuntu/Debian: sudo apt-get install openvpn\n"
            "\u2022 Windows: Download from https://openvpn.net/community-downloads/");
  EXPECT_EQ(VpnError::process("x").display(), "Failed to start VPN process: x");
  EXPECT_EQ(VpnError::config("Config file not found: /p").display(), "Configuration error: Config file not found: /p");
}

TEST(LocalTime, Rfc3339FractionDigitsAndOffset) {
  setenv("TZ", "Asia/Kolkata", 1);
  // Changing TZ alone may not reach a conversion such as localtime_r; tzset makes the C library
  // read it again.
  tzset();
  // 2026-01-02 03:04:05 UTC
  const std::int64_t t = 1767323045;
  EXPECT_EQ(local_time_rfc3339(t, 0), "2026-01-02T08:34:05+05:30");
  // Fractions come in groups of three digits, as few as hold the value: 120000000 ns gives .120,
  // 123456000 gives .123456, and zero gives no fraction at all.
  EXPECT_EQ(local_time_rfc3339(t, 120000000), "2026-01-02T08:34:05.120+05:30");
  EXPECT_EQ(local_time_rfc3339(t, 123456000), "2026-01-02T08:34:05.123456+05:30");
  EXPECT_EQ(local_time_rfc3339(t, 123456789), "2026-01-02T08:34:05.123456789+05:30");
  setenv("TZ", "UTC", 1);
  tzset();
  EXPECT_EQ(local_time_rfc3339(t, 0), "2026-01-02T03:04:05+00:00");
  setenv("TZ", "America/St_Johns", 1);
  tzset();
  // 03:04:05 less 3:30 falls on the day before, at 23:34:05. A negative half-hour zone also shows
  // that the sign is printed once and the minutes stay positive.
  EXPECT_EQ(local_time_rfc3339(t, 0), "2026-01-01T23:34:05-03:30");
  unsetenv("TZ");
  tzset();
}

TEST(FinalComponent, Table) {
  struct Row { const char* path; const char* name; };
  // Trailing slashes and "." parts are passed over before the last name is taken. A path ending in
  // "..", the root and the empty path have no such name and give "". A byte that is not valid
  // UTF-8 becomes U+FFFD.
  const Row rows[] = {{"/tmp/eu-1.ovpn", "eu-1.ovpn"}, {"eu.ovpn", "eu.ovpn"}, {"/tmp/dir/", "dir"},
                      {"/tmp/dir/.", "dir"},          {"/tmp/..", ""},        {"/", ""},
                      {"", ""},                        {".", ""},              {"./", ""},
                      {"a//b", "b"},                   {"bad\xff.ovpn", "bad\xEF\xBF\xBD.ovpn"}};
  for (const auto& row : rows) EXPECT_EQ(final_component(row.path), row.name) << row.path;
}

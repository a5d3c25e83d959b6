// Server lists, configuration download, running machines and feedback against the fake service.
#include <filesystem>
#include <fstream>
#include <functional>

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "app/bkm_client/bkm_client.hpp"
#include "app/commands/feedback.hpp"
#include "app/commands/instance.hpp"
#include "app/commands/server.hpp"
#include "tests/app/bkm_client/service_fixture.hpp"

namespace vantory::test {
namespace {

using bkm::BKMClient;
namespace server = app::commands::server;
namespace instance = app::commands::instance;
namespace feedback = app::commands::feedback;

// Encodes test content for data URLs, three bytes to four characters, with padding for a rest of
// one or two bytes. Empty input gives an empty string. For example, "c" becomes "Yw==".
std::string base64(const std::string& in) {
  static const char* k = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  // Written as i + 2 < size rather than size - 2, which would wrap around for inputs shorter than
  // two bytes.
  for (; i + 2 < in.size(); i += 3) {
    // The casts matter for bytes from 0x80 up: a negative char would be sign-extended and spill
    // ones into its neighbours' bits.
    unsigned v = (unsigned char)in[i] << 16 | (unsigned char)in[i + 1] << 8 | (unsigned char)in[i + 2];
    for (int s = 18; s >= 0; s -= 6) out += k[(v >> s) & 63];
  }
  // One byte left: its 8 bits fill one character and 2 bits of a second, and two padding signs
  // complete the group.
  if (i + 1 == in.size()) {
    unsigned v = (unsigned char)in[i] << 16;
    out += k[(v >> 18) & 63];
    out += k[(v >> 12) & 63];
    out += "==";
  } else if (i + 2 == in.size()) {
    // Two bytes left: 16 bits need three characters and one padding sign, so "\xff\xfe" becomes
    // "//4=".
    unsigned v = (unsigned char)in[i] << 16 | (unsigned char)in[i + 1] << 8;
    out += k[(v >> 18) & 63];
    out += k[(v >> 12) & 63];
    out += k[(v >> 6) & 63];
    out += '=';
  }
  return out;
}

// Gives each test a client that is already signed in, a private runtime directory of its own and
// an empty request log, so tests can count requests from zero.
class CatalogTest : public ServiceTest {
 protected:
  void SetUp() override {
    // The base comes first because the lines below use its temporary directory and its fake
    // service.
    ServiceTest::SetUp();
    ::setenv("XDG_RUNTIME_DIR", (temp->path() / "run").c_str(), 1);
    std::filesystem::create_directory(temp->path() / "run");
    ::chmod((temp->path() / "run").c_str(), 0700);  // as the session sets it up
    auto made = BKMClient::create();
    ASSERT_TRUE(made.has_value());
    client = std::make_unique<BKMClient>(*made);
    sign_in();
    // Whatever setting up asked of the service is dropped from the log, so that a test sees only
    // its own requests.
    fake->clear_requests();
  }
  // Puts a session cookie straight into the jar instead of going through a login. Tests call it
  // again after a 401, because that answer makes the client forget its session.
  void sign_in() {
    client->cookie_jar()->set_cookies({"connect.sid=" + fake->new_session() + "; Path=/; Max-Age=3600"},
                                      *bkm::parse_url(fake->base_url() + "/"));
  }
  std::unique_ptr<BKMClient> client;

  // Makes the fake service answer a configuration request for this name with the content embedded
  // in a data URL.
  void inline_config(const std::string& name, const json& filename, const std::string& content) {
    fake->set_state({{"configs", {{name, {{"status", "success"},
                                         {"data", {{"filename", filename},
                                                   {"url", "data:application/x-openvpn-profile;base64," + base64(content)}}}}}}}});
  }
  // Answers with a download address and no filename, so the client has to derive the name from the
  // address. The tests write {base} where the fake service's own address belongs.
  void storage_config(const std::string& name, const std::string& url) {
    fake->set_state({{"configs", {{name, {{"status", "success"}, {"data", {{"url", url}}}}}}}});
  }
};

// Wrongly typed fields count as missing, and even an entry that is no object yields a row.
// Machines without a region, or with an empty one, take their key: "k2" has "" and gets "k2".
// Networks keep an empty region and get "eu-west-1" only when the field is absent.
TEST_F(CatalogTest, ServerListsMapMistypedAndMissingFields) {
  fake->set_state({{"machines", json::array({
                        {{"vpnKey", "eu-west-1"}, {"hasTCP", true}},
                        {{"vpnKey", "k2"}, {"label", "L"}, {"region", ""}, {"hasTCP", "yes"}, {"status", "x"}},
                        {{"vpnKey", 5}, {"label", nullptr}, {"region", "us-1"}},
                        "not an object",
                    })},
                   {"networks", json::array({
                        {{"vpnKey", "n1"}, {"label", "N"}, {"region", ""}, {"status", "paused"}, {"roomCode", "rc"}, {"roomTitle", "RT"}, {"hasTCP", true}},
                        {{"vpnKey", "n2"}, {"status", 3}},
                    })}});
  auto result = server::get_vpn_servers(*client);
  ASSERT_TRUE(result.has_value()) << result.error();
  // has_tcp appears only for the machine whose hasTCP is a real boolean; "yes" leaves it out, and
  // so does a network that sends true. A machine's status "x" is not passed on, while a network's
  // "paused" is.
  json expected = json::parse(R"({
    "machines": [
      {"vpn_key":"eu-west-1","label":"","region":"eu-west-1","status":null,"room_code":null,"room_title":null,"has_tcp":true},
      {"vpn_key":"k2","label":"L","region":"k2","status":null,"room_code":null,"room_title":null},
      {"vpn_key":"","label":"","region":"us-1","status":null,"room_code":null,"room_title":null},
      {"vpn_key":"","label":"","region":"","status":null,"room_code":null,"room_title":null}],
    "networks": [
      {"vpn_key":"n1","label":"N","region":"","status":"paused","room_code":"rc","room_title":"RT"},
      {"vpn_key":"n2","label":"","region":"eu-west-1","status":null,"room_code":null,"room_title":null}]})",
                                     nullptr, true, false);
  // Compared as text, so the order of keys counts as well as the values.
  EXPECT_EQ(result->dump(), json::parse(expected.dump()).dump());
  // Key order is the page's contract.
  EXPECT_TRUE(result->dump().starts_with(R"({"machines":[{"vpn_key":"eu-west-1","label":"","region":"eu-west-1","status":null)"));
}

// Tells three kinds of failure apart: a refused list such as 500 or 404 is shown empty, while a
// 401 or 410 fails the whole call, and so does a 200 whose body cannot be parsed.
TEST_F(CatalogTest, OneListFailingLeavesTheOther) {
  // With times set to 1 the override serves a single request; later calls get the normal answer
  // again, so the steps below do not disturb each other.
  fake->route({{"path", "/api/v2/vantory-vpn/servers/machines"}, {"status", 500}, {"body", "down"}, {"times", 1}});
  auto result = server::get_vpn_servers(*client);
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_TRUE((*result)["machines"].empty());
  EXPECT_EQ((*result)["networks"].size(), 1u);
  // A refused list is shown empty without a word, in the log too.
  for (const auto& line : logs->lines()) EXPECT_EQ(line.find("500"), std::string::npos) << line;
  fake->route({{"path", "/api/v2/vantory-vpn/servers/networks"}, {"status", 404}, {"times", 1}});
  // Remembers where the log stands, so that the loop below judges only the lines written by the
  // next call.
  const auto before = logs->lines().size();
  auto refused_networks = server::get_vpn_servers(*client);
  ASSERT_TRUE(refused_networks.has_value()) << refused_networks.error();
  EXPECT_TRUE((*refused_networks)["networks"].empty());
  const auto after = logs->lines();
  for (auto i = before; i < after.size(); ++i)
    EXPECT_FALSE(after[i].starts_with("warning") || after[i].starts_with("error") || after[i].find("404") != std::string::npos)
        << after[i];

  // A 401 is not treated as an empty list, although the machines list could still be fetched.
  fake->route({{"path", "/api/v2/vantory-vpn/servers/networks"}, {"status", 401}, {"times", 1}});
  EXPECT_EQ(server::get_vpn_servers(*client).error(), "You are not authenticated. Please login to continue.");
  sign_in();  // the refusal ended the session
  // The status is fine and the body is not JSON, which is reported instead of being shown as an
  // empty list.
  fake->route({{"path", "/api/v2/vantory-vpn/servers/networks"}, {"status", 200}, {"body", "nope"}, {"times", 1}});
  EXPECT_TRUE(server::get_vpn_servers(*client).error().starts_with("Failed to parse user data: "));
  // Both failing: the machines error is the one reported.
  fake->route({{"path", "/api/v2/vantory-vpn/servers/machines"}, {"status", 410}, {"times", 1}});
  // The networks list answers 401 at the same time, so the message expected below shows which of
  // the two errors wins.
  fake->route({{"path", "/api/v2/vantory-vpn/servers/networks"}, {"status", 401}, {"times", 1}});
  EXPECT_EQ(server::get_vpn_servers(*client).error(),
            "This version of Vantory VPN is no longer supported. Please upgrade to the latest version.");
}

TEST_F(CatalogTest, BothListsAreFetchedAtOnce) {
  // Each list answers only once the other has been asked for: fetched one after the other, the
  // first would wait in vain and fail.
  fake->route({{"path", "/api/v2/vantory-vpn/servers/machines"}, {"await_path", "/api/v2/vantory-vpn/servers/networks"}});
  // Neither route has a times limit, so both lists stay bound to each other for the whole test.
  fake->route({{"path", "/api/v2/vantory-vpn/servers/networks"}, {"await_path", "/api/v2/vantory-vpn/servers/machines"}});
  auto lists = server::get_vpn_servers(*client);
  ASSERT_TRUE(lists.has_value()) << lists.error();
}

// Follows one inline configuration from the answer to the disk: the returned fields and their
// order, the bytes in the file, the modes and owner of file and directory, and the request that
// was sent.
TEST_F(CatalogTest, InlineConfigurationIsWrittenPrivatelyAndReturned) {
  const std::string content = "client\nremote 10.0.0.1 1194\n<ca>\n-----BEGIN-----\n</ca>\n";
  inline_config("eu-west-1", "eu-west-1 lab.ovpn", content);
  auto result = server::get_vpn_config(*client, "eu-west-1", "machines", std::nullopt);
  ASSERT_TRUE(result.has_value()) << result.error();
  const std::filesystem::path dir = temp->path() / "run" / "vantory-vpn";
  // The space is removed from the name: "eu-west-1 lab.ovpn" is stored as "eu-west-1lab.ovpn".
  EXPECT_EQ((*result)["filename"], "eu-west-1lab.ovpn");
  // The returned path is canonical, so the expected one is resolved too; a temporary directory
  // reached through a link would otherwise not compare equal.
  EXPECT_EQ((*result)["config_path"], std::filesystem::canonical(dir / "eu-west-1lab.ovpn").string());
  EXPECT_EQ((*result)["config_content"], content);
  std::vector<std::string> keys;
  for (auto& [key, value] : result->items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"config_path", "config_content", "filename"}));
  std::ifstream in(dir / "eu-west-1lab.ovpn");
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()), content);
  struct stat info {};
  ASSERT_EQ(::stat((dir / "eu-west-1lab.ovpn").c_str(), &info), 0);
  // The mask 07777 takes in the setuid, setgid and sticky bits, so the mode has to be exactly 0600
  // with nothing extra set.
  EXPECT_EQ(info.st_mode & 07777, 0600u);
  EXPECT_EQ(info.st_uid, ::geteuid());
  ASSERT_EQ(::stat(dir.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0700u);
  auto requests = fake->requests_to("GET", "/api/v2/vantory-vpn/servers/machines/eu-west-1/config");
  ASSERT_EQ(requests.size(), 1u);
  // No protocol was passed, and the request still names one: udp is the default.
  EXPECT_EQ(requests[0]["query"], "protocol=udp");
}

// With no XDG_RUNTIME_DIR the files go to a folder under TMPDIR whose name ends in the effective
// uid, so users who share a temporary directory get different folders.
TEST_F(CatalogTest, WithoutRuntimeDirectoryAPrivateDirectoryInTmpIsUsed) {
  ::unsetenv("XDG_RUNTIME_DIR");
  ::setenv("TMPDIR", temp->path().c_str(), 1);
  auto result = server::get_vpn_config(*client, "eu-west-1", "machines", std::string("tcp"));
  ASSERT_TRUE(result.has_value()) << result.error();
  const auto dir = temp->path() / ("vantory-vpn-" + std::to_string(::geteuid()));
  EXPECT_EQ((*result)["config_path"], std::filesystem::canonical(dir / "eu-west-1-tcp.ovpn").string());
  // A directory of that name that is not private is refused, never written into.
  auto result2 = [&] {
    // Replaces the folder left by the first call with one that belongs to uid 65534. Giving a
    // directory away takes root's privileges, so this step relies on the test running with them.
    std::filesystem::remove_all(dir);
    std::filesystem::create_directory(dir);
    ::chown(dir.c_str(), 65534, 65534);
    return server::get_vpn_config(*client, "eu-west-1", "machines", std::string("tcp"));
  }();
  ASSERT_FALSE(result2.has_value());
  // The error names the directory and not the file, so the refusal came before any write was
  // tried.
  EXPECT_TRUE(result2.error().starts_with("Failed to prepare the configuration directory: ")) << result2.error();
}

// XDG_RUNTIME_DIR is set but cannot hold our private files (after su, or left over from another
// session): the private folder in the temporary directory is used instead.
TEST_F(CatalogTest, UnusableRuntimeDirectoryFallsBackToTmp) {
  ::setenv("TMPDIR", temp->path().c_str(), 1);
  // The same fallback folder serves all the cases; what changes is the runtime directory that gets
  // rejected.
  const auto fallback = temp->path() / ("vantory-vpn-" + std::to_string(::geteuid()));
  const auto other = temp->path() / "other-run";
  // make is a function so that each directory is created only when its case runs.
  struct Case {
    const char* name;
    std::function<std::filesystem::path()> make;
  } cases[] = {
      {"missing", [&] { return temp->path() / "gone" / "run"; }},
      {"another user's", [&] {
         // The mode is 0700 as required, so the foreign owner is the only thing wrong here.
         std::filesystem::create_directory(other);
         ::chmod(other.c_str(), 0700);
         ::chown(other.c_str(), 65534, 65534);
         return other;
       }},
      {"open to others", [&] {
         auto dir = temp->path() / "open-run";
         // Owned by the right user, but 0755 lets others list and enter it.
         std::filesystem::create_directory(dir);
         ::chmod(dir.c_str(), 0755);
         return dir;
       }},
      {"a link to a private folder", [&] {
         auto dir = temp->path() / "linked-run";
         std::filesystem::create_directory(dir);
         ::chmod(dir.c_str(), 0700);
         // The target would be accepted by itself; it is the link that must be rejected, since
         // whoever controls a link can point it elsewhere.
         std::filesystem::create_directory_symlink(dir, temp->path() / "link-run");
         return temp->path() / "link-run";
       }},
      {"a file", [&] {
         // The path exists but is no directory, so nothing can be created below it.
         std::ofstream(temp->path() / "file-run") << "x";
         return temp->path() / "file-run";
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto runtime = c.make();
    ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    auto result = server::get_vpn_config(*client, "eu-west-1", "machines", std::string("udp"));
    ASSERT_TRUE(result.has_value()) << result.error();
    EXPECT_EQ((*result)["config_path"], std::filesystem::canonical(fallback / "eu-west-1-udp.ovpn").string());
    std::error_code ec;
    // Falling back must leave nothing behind in the rejected place. The error_code overload keeps
    // exists from throwing on a path that cannot be examined.
    EXPECT_FALSE(std::filesystem::exists(runtime / "vantory-vpn", ec));
  }
  ::unsetenv("TMPDIR");
}

// Runs a table of names and URLs through the inline path, then three answers that fail earlier: a
// status other than success, a missing data object and an HTTP error.
TEST_F(CatalogTest, InlineFailures) {
  struct Case {
    json filename;
    std::string url;
    // An empty text marks a case that has to succeed. "YQ=" fails because one padding sign is
    // missing, and "\xff\xfe" decodes but is not UTF-8. The long data: URL shows that the message
    // quotes only 50 characters: the 5 of "data:" and 45 of the 100 x.
    std::string error;  // prefix
  } cases[] = {
      {nullptr, "data:application/x-openvpn-profile;base64," + base64("client\n"), "Missing filename in API response"},
      {"a.ovpn", "data:application/x-openvpn-profile;base64,abc$", "Failed to decode base64: "},
      {"a.ovpn", "data:application/x-openvpn-profile;base64,YQ=", "Failed to decode base64: "},
      {"a.ovpn", "data:application/x-openvpn-profile;base64," + base64("\xff\xfe"), "Failed to convert to UTF-8: "},
      {"a.ovpn", "http://storage.example/a.ovpn", "Unknown URL format: expected data URL or HTTPS URL, got: http://storage.example/a.ovpn"},
      {"a.ovpn", "ftp://x", "Unknown URL format: expected data URL or HTTPS URL, got: ftp://x"},
      {"a.ovpn", "data:" + std::string(100, 'x'), "Unknown URL format: expected data URL or HTTPS URL, got: data:" + std::string(45, 'x')},
      {"../x", "data:application/x-openvpn-profile;base64," + base64("c"), ""},
      {"%2F", "data:application/x-openvpn-profile;base64," + base64("c"), ""},
      {"..", "data:application/x-openvpn-profile;base64," + base64("c"), "Invalid filename: sanitized filename is empty"},
      {"/%/ :", "data:application/x-openvpn-profile;base64," + base64("c"), "Invalid filename: sanitized filename is empty"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url + " " + c.filename.dump());
    fake->set_state({{"configs", {{"s1", {{"status", "success"}, {"data", {{"filename", c.filename}, {"url", c.url}}}}}}}});
    auto result = server::get_vpn_config(*client, "s1", "machines", std::nullopt);
    if (c.error.empty()) {
      // Names with separators are cleaned, and the file stays in the directory.
      ASSERT_TRUE(result.has_value()) << result.error();
      EXPECT_EQ(std::filesystem::path((*result)["config_path"].get<std::string>()).parent_path(),
                std::filesystem::canonical(temp->path() / "run" / "vantory-vpn"));
      // Cleaning drops the slash and the percent sign without decoding: "../x" becomes "..x" and
      // "%2F" becomes "2F". The cases ".." and "/%/ :" leave no usable name and are errors.
      EXPECT_TRUE((*result)["filename"] == "..x" || (*result)["filename"] == "2F");
    } else {
      ASSERT_FALSE(result.has_value());
      EXPECT_TRUE(result.error().starts_with(c.error)) << result.error();
    }
  }
  // The data is complete and well formed, so only the status can be the reason for the refusal.
  fake->set_state({{"configs", {{"s1", {{"status", "pending"}, {"data", {{"filename", "a"}, {"url", "data:application/x-openvpn-profile;base64,"}}}}}}}});
  EXPECT_EQ(server::get_vpn_config(*client, "s1", "machines", std::nullopt).error(), "API returned non-success status: pending");
  fake->set_state({{"configs", {{"s1", {{"status", "success"}}}}}});
  EXPECT_TRUE(server::get_vpn_config(*client, "s1", "machines", std::nullopt).error().starts_with("Failed to parse response: "));
  fake->route({{"path", "/api/v2/vantory-vpn/servers/machines/s1/config"}, {"status", 404}, {"times", 1}});
  EXPECT_EQ(server::get_vpn_config(*client, "s1", "machines", std::nullopt).error(), "Failed to get VPN config: 404 Not Found");
}

// The cleaning that removes spaces, slashes and percent signs must leave Greek, Cyrillic and
// accented letters alone, so the name comes back unchanged.
TEST_F(CatalogTest, NamesOutsideAsciiKeepTheirLetters) {
  inline_config("s1", "Ελλάδα-Россия-café.ovpn", "client\n");
  auto result = server::get_vpn_config(*client, "s1", "networks", std::string("udp"));
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ((*result)["filename"], "Ελλάδα-Россия-café.ovpn");
}

// A link already sits where the configuration would be written. The write has to fail instead of
// following it and overwriting the file behind it.
TEST_F(CatalogTest, LinkPlantedAtTheNameIsRefused) {
  const auto dir = temp->path() / "run" / "vantory-vpn";
  std::filesystem::create_directories(dir);
  // The folder gets the private mode the client insists on; otherwise it would be refused as a
  // directory and the link never tried.
  std::filesystem::permissions(dir, std::filesystem::perms::owner_all, std::filesystem::perm_options::replace);
  const auto target = temp->path() / "victim";
  { std::ofstream(target) << "untouched"; }
  std::filesystem::create_symlink(target, dir / "a.ovpn");
  inline_config("s1", "a.ovpn", "client\n");
  auto result = server::get_vpn_config(*client, "s1", "machines", std::nullopt);
  ASSERT_FALSE(result.has_value());
  EXPECT_TRUE(result.error().starts_with("Failed to write config file: ")) << result.error();
  // The error alone would not show that nothing was written through the link, so the target is
  // read back.
  std::ifstream in(target);
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()), "untouched");
}

// Arguments are checked before anything is sent. With both "..", and "../x" wrong, the name is
// reported first; "ma/chines" fails for its slash before it is compared with the known types;
// "TCP" fails because the protocol is case-sensitive.
TEST_F(CatalogTest, BadArgumentsNeverReachTheService) {
  struct Case {
    std::string name, type;
    std::optional<std::string> protocol;
    std::string error;
  } cases[] = {
      {"a/b", "machines", std::nullopt, "Invalid name: contains path traversal characters"},
      {"a\\b", "machines", std::nullopt, "Invalid name: contains path traversal characters"},
      {"..", "../x", std::nullopt, "Invalid name: contains path traversal characters"},
      {"a", "ma/chines", std::nullopt, "Invalid server_type: contains path traversal characters"},
      {"a", "machines", std::string("TCP"), "Invalid protocol: expected 'udp' or 'tcp', got 'TCP'"},
      {"a", "users", std::nullopt, "Invalid server_type: expected 'machines' or 'networks', got 'users'"},
  };
  for (const auto& c : cases) EXPECT_EQ(server::get_vpn_config(*client, c.name, c.type, c.protocol).error(), c.error);
  // SetUp emptied the log, so a single request from any case would show up here.
  EXPECT_TRUE(fake->requests().empty());
}

// Characters with a meaning in a URL must stay inside the name's segment: the space becomes %20, ?
// becomes %3F, = becomes %3D, # becomes %23 and % becomes %25. Unescaped, the ? would start the
// query and the # would cut the address off.
TEST_F(CatalogTest, ServerNameIsOneEscapedPathSegment) {
  auto result = server::get_vpn_config(*client, "a b?x=1#y%", "machines", std::nullopt);
  ASSERT_TRUE(result.has_value()) << result.error();
  auto log = fake->requests();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0]["target"], "/api/v2/vantory-vpn/servers/machines/a%20b%3Fx%3D1%23y%25/config?protocol=udp");
}

// Covers configurations that are downloaded from an address instead of being embedded: how the
// name is derived, what the request may carry, what is logged, and how each failure is reported.
TEST_F(CatalogTest, StorageDownload) {
  fake->set_state({{"storage", {{"/storage/eu west.ovpn", "client\nfrom storage\n"}, {"/storage/plain.ovpn", "client\n"}}}});
  storage_config("s1", "{base}/storage/eu%20west.ovpn?X-Signature=secret123");
  auto result = server::get_vpn_config(*client, "s1", "machines", std::nullopt);
  ASSERT_TRUE(result.has_value()) << result.error();
  // The name is the last path segment without the query, cleaned but not decoded: "eu%20west.ovpn"
  // loses only its percent sign.
  EXPECT_EQ((*result)["filename"], "eu20west.ovpn");
  EXPECT_EQ((*result)["config_content"], "client\nfrom storage\n");
  auto download = fake->requests_to("GET", "/storage/eu west.ovpn");
  ASSERT_EQ(download.size(), 1u);
  // The download goes to a storage address and not to the service's API, so neither the session
  // cookie nor the API version header may travel with it.
  EXPECT_FALSE(download[0]["headers"].contains("cookie"));
  EXPECT_FALSE(download[0]["headers"].contains("x-vantory-vpn-api-version"));
  EXPECT_FALSE(download[0]["headers"].contains("user-agent"));
  // The query holds the signature that grants access to the file, so no log line may contain it.
  for (const auto& line : logs->lines()) EXPECT_EQ(line.find("secret123"), std::string::npos) << line;
  EXPECT_TRUE(logs->contains("Fetching VPN config from S3 URL"));

  // An address ending in a slash has an empty last segment, which leaves no name to store the file
  // under.
  storage_config("s1", "{base}/storage/");
  EXPECT_EQ(server::get_vpn_config(*client, "s1", "machines", std::nullopt).error(), "Empty filename extracted from S3 URL");
  storage_config("s1", "{base}/storage/missing.ovpn");
  EXPECT_EQ(server::get_vpn_config(*client, "s1", "machines", std::nullopt).error(),
            "Failed to download config from S3: HTTP 404 Not Found");
  fake->route({{"path", "/storage/plain.ovpn"}, {"status", 403}, {"times", 1}});
  storage_config("s1", "{base}/storage/plain.ovpn");
  EXPECT_EQ(server::get_vpn_config(*client, "s1", "machines", std::nullopt).error(),
            "Failed to download config from S3: HTTP 403 Forbidden");
  // The redirect points to a plain http address. The outcome is a fetch error, not "HTTP 302" and
  // not a configuration.
  fake->route({{"path", "/storage/plain.ovpn"}, {"status", 302}, {"headers", {{"Location", "http://127.0.0.1:9/plain.ovpn"}}}, {"times", 1}});
  auto plain = server::get_vpn_config(*client, "s1", "machines", std::nullopt);
  ASSERT_FALSE(plain.has_value());
  EXPECT_TRUE(plain.error().starts_with("Failed to fetch config from S3: ")) << plain.error();
  // The body is one letter repeated 5 << 20 times, 5,242,880 bytes, which is over the size the
  // download accepts.
  fake->route({{"path", "/storage/plain.ovpn"}, {"status", 200}, {"body", "a"}, {"body_repeat", 5u << 20}, {"times", 1}});
  auto huge = server::get_vpn_config(*client, "s1", "machines", std::nullopt);
  ASSERT_FALSE(huge.has_value());
  EXPECT_NE(huge.error().find("larger than"), std::string::npos) << huge.error();
}

TEST_F(CatalogTest, RunningMachines) {
  fake->set_state({{"running", json::array({
                        {{"id", "m1"}, {"title", "Box"}, {"region", "eu-west-1"}, {"remote", {{"privateIP", "10.1.0.5"}}}, {"internalIP", "10.9.9.9"}},
                        {{"id", 42}, {"title", "T"}, {"internalIP", "10.2.0.6"}},
                        {{"id", "m3"}, {"remote", "text"}, {"internalIP", "10.3.0.7"}},
                        {{"id", "m4"}, {"remote", {{"privateIP", 7}}}, {"internalIP", "10.4.0.8"}},
                        {{"id", "m5"}},
                    })}});
  auto result = instance::get_running_instances(*client);
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ(result->dump(), json::parse(R"([
    {"id":"m1","title":"Box","region":"eu-west-1","ip":"10.1.0.5"},
    {"id":"","title":"T","region":"","ip":"10.2.0.6"},
    {"id":"m3","title":"","region":"","ip":"10.3.0.7"},
    {"id":"m4","title":"","region":"","ip":"10.4.0.8"},
    {"id":"m5","title":"","region":"","ip":""}])").dump());
  fake->route({{"path", "/api/v2/vms/running"}, {"status", 404}, {"times", 1}});
  const auto before = logs->lines().size();
  EXPECT_EQ(instance::get_running_instances(*client), json::array());
  // Refused: an empty list, and nothing is reported.
  const auto after = logs->lines();
  for (auto i = before; i < after.size(); ++i)
    EXPECT_FALSE(after[i].starts_with("warning") || after[i].starts_with("error") || after[i].find("404") != std::string::npos)
        << after[i];
  // A body that is not JSON is an error, unlike the 404 above, which gives an empty list.
  fake->route({{"path", "/api/v2/vms/running"}, {"status", 200}, {"body", "<html>"}, {"times", 1}});
  EXPECT_TRUE(instance::get_running_instances(*client).error().starts_with("Failed to parse user data: "));
  // Valid JSON whose data is an object instead of an array counts as no machines, not as a parse
  // failure.
  fake->route({{"path", "/api/v2/vms/running"}, {"status", 200}, {"body", R"({"data":{}})"}, {"times", 1}});
  EXPECT_EQ(instance::get_running_instances(*client), json::array());
}

// The sentiment becomes the key that holds the message, so "dislike" with "too slow" is sent as
// "dislike":"too slow". The body is compared as text, which fixes the order of its keys too.
TEST_F(CatalogTest, Feedback) {
  ASSERT_TRUE(feedback::submit_feedback(*client, "dislike", "too slow", "connection").has_value());
  auto posts = fake->requests_to("POST", "/api/v2/feedback");
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_EQ(posts[0]["body"], R"({"dislike":"too slow","type":"vantory","feature":"connection"})");
  EXPECT_FALSE(posts[0]["headers"]["csrf-token"].get<std::string>().empty());
  EXPECT_TRUE(logs->contains("Feedback submitted successfully"));
  ASSERT_TRUE(feedback::submit_feedback(*client, "like", "", "").has_value());
  // Index 1 is the second post, as the log was not cleared in between. An empty message and an
  // empty feature are sent as empty strings, not left out.
  EXPECT_EQ(fake->requests_to("POST", "/api/v2/feedback")[1]["body"], R"({"like":"","type":"vantory","feature":""})");

  fake->clear_requests();
  // The sentiment is matched by exact case, and the cleared log shows below that "Like" was turned
  // down without a request.
  EXPECT_EQ(feedback::submit_feedback(*client, "Like", "m", "f").error(),
            "Invalid sentiment: expected 'like' or 'dislike', got 'Like'");
  EXPECT_TRUE(fake->requests().empty());
  fake->route({{"method", "POST"}, {"path", "/api/v2/feedback"}, {"status", 500}, {"body", ""}, {"times", 1}});
  // The body of the answer is appended after the dash; here it is empty, so the message ends in a
  // dash and a space.
  EXPECT_EQ(feedback::submit_feedback(*client, "like", "m", "f").error(), "Failed to submit feedback: 500 Internal Server Error - ");
}

}  // namespace
}  // namespace vantory::test

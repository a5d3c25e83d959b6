// The connection commands that need no running tunnel: saved configurations, the OpenVPN path
// override and its "config.json", path validation, and the helper's tunnel check and log.
#include "app/commands/vpn.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <sys/stat.h>

#include "app/commands/helper_tunnel.hpp"
#include "app/paths/openvpn_setting.hpp"
#include "app/validation/path_validation.hpp"
#include "tests/support/helper/fake_helper.hpp"

using namespace vantory;
using namespace vantory::app;
namespace cv = vantory::app::commands::vpn;
namespace resp = vantory::protocol::resp;
namespace cmd = vantory::protocol::cmd;
using vantory::testing::FakeHelper;

namespace {

// Binary mode keeps the bytes exact for comparisons with expected JSON text. A file that cannot be
// opened gives an empty string, because the iterator on a failed stream already equals the end
// iterator.
std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Owns one fresh directory for its lifetime: the constructor creates it and the destructor deletes
// it with everything a test put inside. A symlink in it is removed as a link, so its target is not
// touched.
class TempDir {
 public:
  TempDir() {
    // mkdtemp overwrites the trailing X's in place, so this has to be a writable array and not a
    // pointer to a literal.
    char dir_template[] = "/tmp/vantory-vpn-cmd-XXXXXX";
    path_ = ::mkdtemp(dir_template);
  }
  ~TempDir() { std::filesystem::remove_all(path_); }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Leaves the last two fields, the credentials, unset. Tests that need them build the struct
// directly.
vpn::VpnConfig config(std::string name, std::string path) { return {std::move(name), std::move(path), {}, {}}; }

// The path is the key and is compared as plain text. Six saves succeed, the second "A" adds
// nothing and one removal follows, which leaves four entries: A, B slash, B case and C, in the
// order they were first saved.
TEST(SavedConfigsCommands, KeepFirstPerPathAndInsertionOrder) {
  vpn::SavedConfigs saved;
  // Removing a path that was never saved still counts as success and yields JSON null.
  EXPECT_EQ(*cv::remove_config(saved, "/none"), nullptr);
  EXPECT_EQ(cv::list_configs(saved)->dump(), "[]");
  ASSERT_TRUE(cv::save_config(saved, config("A", "/tmp/a.ovpn")));
  // A repeated path reports success, yet the entry keeps its first name: the list below shows "A",
  // not "A again".
  ASSERT_TRUE(cv::save_config(saved, config("A again", "/tmp/a.ovpn")));
  ASSERT_TRUE(cv::save_config(saved, config("B", "/tmp/b.ovpn")));
  ASSERT_TRUE(cv::save_config(saved, config("B slash", "/tmp/b.ovpn/")));
  ASSERT_TRUE(cv::save_config(saved, config("B case", "/tmp/B.ovpn")));
  ASSERT_TRUE(cv::save_config(saved, {"C", "/tmp/c.ovpn", "user", "secret"}));
  // Takes out only the exact text: the variants with a trailing slash and with a capital B
  // survive.
  ASSERT_TRUE(cv::remove_config(saved, "/tmp/b.ovpn"));
  // Comparing dumped text also pins the key order, and shows that unset credentials are left out
  // instead of being written as null.
  EXPECT_EQ(cv::list_configs(saved)->dump(),
            R"([{"name":"A","config_path":"/tmp/a.ovpn"},{"name":"B slash","config_path":"/tmp/b.ovpn/"},)"
            R"({"name":"B case","config_path":"/tmp/B.ovpn"},)"
            R"({"name":"C","config_path":"/tmp/c.ovpn","username":"user","password":"secret"}])");
}

// Points the data directory at a private temporary home for each test. The application's own
// subdirectory is not created here, so a test either makes it or relies on persisting to do so.
class ConfigFileTest : public ::testing::Test {
 protected:
  // The final 1 replaces a value already set by the session or by an earlier test, whose home has
  // been deleted by now.
  void SetUp() override { ::setenv("XDG_DATA_HOME", home_.path().c_str(), 1); }
  std::filesystem::path dir() const { return home_.path() / "com.vantory.vpn"; }
  std::filesystem::path file() const { return dir() / "config.json"; }
  TempDir home_;
};

// Separates "no override" from "an override that is empty". Missing, blank, truncated or wrongly
// typed content restores nothing, while a string value of "" comes back as a present but empty
// string. Extra keys are tolerated, but text after the closing brace voids an otherwise good
// object.
TEST_F(ConfigFileTest, ReadingTable) {
  struct Row {
    const char* content;  // nullptr: no file
    std::optional<std::string> restored;
  };
  const Row rows[] = {
      {nullptr, std::nullopt},
      {"", std::nullopt},
      {"{\"openvpn_path\":\"/opt/ovpn/openvpn\"}", "/opt/ovpn/openvpn"},
      {"{\"openvpn_path\": \"\", \"other\": 1}", ""},
      {"{\"openvpn_path\":5}", std::nullopt},
      {"{\"openvpn_path\":null}", std::nullopt},
      {"[1]", std::nullopt},
      {"{\"openvpn_path\":\"/x\"} trailing", std::nullopt},
      {"{\"openvpn_path\":", std::nullopt},
      {"{}", std::nullopt},
  };
  std::filesystem::create_directories(dir());
  for (const auto& row : rows) {
    SCOPED_TRACE(row.content ? row.content : "(no file)");
    // Keeps a row from seeing its predecessor's file. Removing a name that does not exist is no
    // error, so the first row passes here too.
    std::filesystem::remove(file());
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before it is loaded.
    if (row.content) std::ofstream(file(), std::ios::binary) << row.content;
    EXPECT_EQ(app::load_openvpn_path(), row.restored);
  }
}

TEST_F(ConfigFileTest, UnreadableFileAndLinkMeanNoOverride) {
  std::filesystem::create_directories(file());  // a directory where the file should be
  EXPECT_EQ(app::load_openvpn_path(), std::nullopt);
  std::filesystem::remove(file());
  auto elsewhere = home_.path() / "elsewhere.json";
  // The link's target holds a well-formed override, so an empty result can only come from the link
  // itself, not from bad content.
  std::ofstream(elsewhere) << R"({"openvpn_path":"/evil"})";
  std::filesystem::create_symlink(elsewhere, file());
  EXPECT_EQ(app::load_openvpn_path(), std::nullopt);
}

// Starts without a data directory, so persisting has to create it. The quotes in the path check
// that escaping on write and unescaping on read match.
TEST_F(ConfigFileTest, RoundTripCompactAndPrivate) {
  ASSERT_FALSE(std::filesystem::exists(dir()));
  ASSERT_TRUE(app::persist_openvpn_path("/opt/my \"open\"vpn"));
  EXPECT_EQ(read_file(file()), R"({"openvpn_path":"/opt/my \"open\"vpn"})");
  EXPECT_EQ(app::load_openvpn_path(), "/opt/my \"open\"vpn");
  struct stat info {};
  ASSERT_EQ(::stat(dir().c_str(), &info), 0);
  // The directory's mode must be exactly 0700, whereas the file check below masks with 077 and so
  // only demands that group and others get nothing.
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat(file().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 077, 0u);
  // Clearing the override rewrites the file as an empty object instead of deleting it, and that
  // object reads back as no override.
  ASSERT_TRUE(app::persist_openvpn_path(std::nullopt));
  EXPECT_EQ(read_file(file()), "{}");
  EXPECT_EQ(app::load_openvpn_path(), std::nullopt);
  // Nothing but the file itself is left behind.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir()), {}), 1);
}

TEST_F(ConfigFileTest, WriteFailuresAreSentences) {
  // The data directory's place is taken by a file.
  std::ofstream(dir()) << "x";
  auto result = app::persist_openvpn_path("/x");
  ASSERT_FALSE(result);
  // rfind with position 0 can match only at the start, so a result of 0 means "begins with". The
  // rest of the message is left open and printed on failure.
  EXPECT_EQ(result.error().rfind("Failed to create app data dir: ", 0), 0u) << result.error();
  std::filesystem::remove(dir());
  // The file's place is taken by a directory: the rename over it fails, nothing is left behind.
  std::filesystem::create_directories(file() / "inside");
  auto blocked = app::persist_openvpn_path("/x");
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error().rfind("Failed to save config: ", 0), 0u) << blocked.error();
  // The single entry counted is the blocking directory itself, so a temporary file left by the
  // failed save would raise the count to 2.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir()), {}), 1);
}

// Adds a manager whose helper client points at a socket path in the temporary home that the tests
// never create, so the override logic runs without a helper.
class OpenVpnPathTest : public ConfigFileTest {
 protected:
  // Declared before the manager, which is constructed from it: members are destroyed in reverse
  // order, so the manager goes first.
  app::Runtime runtime_{1, 2};
  vpn::VpnManager manager_{runtime_, protocol::HelperClient((home_.path() / "no.sock").string())};
};

TEST_F(OpenVpnPathTest, SetAndGet) {
  auto program = home_.path() / "openvpn-custom";
  std::ofstream(program) << "#!/bin/sh\n";

  // A nonexistent path changes nothing.
  auto missing = cv::set_openvpn_path(manager_, (home_.path() / "nope").string());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "OpenVPN binary not found at: " + (home_.path() / "nope").string());
  // A refused path must leave both places untouched, the manager's value in memory and the file on
  // disk.
  EXPECT_EQ(manager_.get_openvpn_override(), std::nullopt);
  EXPECT_FALSE(std::filesystem::exists(file()));

  // A NUL byte is refused whole, not cut short at it.
  std::string with_nul = program.string() + std::string("\0tail", 5);
  auto nul = cv::set_openvpn_path(manager_, with_nul);
  ASSERT_FALSE(nul);
  EXPECT_EQ(nul.error(), "OpenVPN binary not found at: " + with_nul);

  // Saving checks only that something is there; the path shown is the program a connect
  // names, which a script the helper refuses never is: the automatically found one instead.
  const auto automatic = cv::get_openvpn_path(manager_);
  ASSERT_TRUE(automatic);
  ASSERT_TRUE(cv::set_openvpn_path(manager_, program.string()));
  EXPECT_EQ(manager_.get_openvpn_override(), program.string());
  EXPECT_EQ(read_file(file()), "{\"openvpn_path\":\"" + program.string() + "\"}");
  EXPECT_EQ(*cv::get_openvpn_path(manager_), *automatic);

  // A directory passes: only existence is checked.
  ASSERT_TRUE(cv::set_openvpn_path(manager_, home_.path().string()));
  EXPECT_EQ(*cv::get_openvpn_path(manager_), *automatic);

  // Deleted since: the automatically found program is shown instead.
  ASSERT_TRUE(cv::set_openvpn_path(manager_, program.string()));
  std::filesystem::remove(program);
  auto shown = cv::get_openvpn_path(manager_);
  ASSERT_TRUE(shown);
  EXPECT_EQ(*shown, *automatic);

  ASSERT_TRUE(cv::set_openvpn_path(manager_, std::nullopt));
  EXPECT_EQ(manager_.get_openvpn_override(), std::nullopt);
  EXPECT_EQ(read_file(file()), "{}");
}

// Validation returns the canonical path, with links resolved, or an error whose wording depends on
// whether the path had to exist.
TEST(PathValidation, Table) {
  TempDir temp;
  auto target = temp.path() / "target";
  std::ofstream(target) << "x";
  auto link = temp.path() / "link";
  std::filesystem::create_symlink(target, link);
  auto missing = (temp.path() / "missing").string();
  // The expected value is canonicalized too, because the temporary directory may itself be reached
  // through a link.
  const std::string canonical_target = std::filesystem::canonical(target).string();
  const std::string nul = target.string() + std::string("\0x", 2);

  struct Row {
    std::string path;
    bool must_exist;
    std::optional<std::string> ok;
    std::string error_prefix;
  };
  // "sub/../target" fails although "target" exists: "sub" does not, and the path is resolved on
  // disk instead of being shortened as text. The same missing path gives two different errors,
  // depending on the flag.
  const Row rows[] = {
      {link.string(), true, canonical_target, ""},
      {(temp.path() / "." / "link").string(), false, canonical_target, ""},
      {(temp.path() / "sub" / ".." / "target").string(), true, std::nullopt, "Path does not exist: "},
      {missing, true, std::nullopt, "Path does not exist: " + missing},
      {missing, false, std::nullopt, "Failed to canonicalize path: "},
      {nul, true, std::nullopt, "Path does not exist: " + nul},
      {nul, false, std::nullopt, "Failed to canonicalize path: "},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.path);
    auto result = validation::validate_path(row.path, row.must_exist);
    if (row.ok) {
      ASSERT_TRUE(result) << result.error();
      EXPECT_EQ(*result, *row.ok);
    } else {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error().rfind(row.error_prefix, 0), 0u) << result.error();
    }
  }
}

// One fake helper serves the whole table, and each step swaps its canned reply before calling the
// commands. The reply and its mutex are declared before the helper, so they outlive the handler
// that refers to them.
TEST(HelperTunnelCommands, AnswersTable) {
  std::optional<protocol::HelperResponse> reply;
  std::mutex mutex;
  FakeHelper helper([&](const protocol::HelperCommand& c) -> std::optional<protocol::HelperResponse> {
    // Pings are answered apart from the canned reply, so a step that sets an error or no reply
    // affects only the other commands.
    if (std::holds_alternative<cmd::Ping>(c)) return resp::Pong{};
    std::lock_guard lock(mutex);
    return reply;
  });
  protocol::HelperClient client(helper.socket_path());
  // Takes the same lock as the handler, so a reply is never replaced while it is being copied.
  auto set = [&](std::optional<protocol::HelperResponse> r) {
    std::lock_guard lock(mutex);
    reply = std::move(r);
  };

  protocol::ValidationResult none;
  none.details = {"a", "b"};
  set(resp::ValidationResult{none});
  EXPECT_EQ(commands::validate_vpn_connection(client)->dump(),
            R"({"default_route_interface":null,"details":["a","b"],"has_vpn_interface":false,)"
            R"("has_vpn_routes":false,"is_connected":false,"vpn_ip":null})");

  set(resp::Logs{{{5, "2026-01-01 10:00:05", "ERROR", "newest"}, {4, "2026-01-01 10:00:04", "INFO", "older"}}});
  // The entries keep the helper's order, newest first, but their ids 5 and 4 do not appear in the
  // result.
  EXPECT_EQ(commands::get_vpn_logs(std::nullopt, client)->dump(),
            R"([{"level":"ERROR","message":"newest","timestamp":"2026-01-01 10:00:05"},)"
            R"({"level":"INFO","message":"older","timestamp":"2026-01-01 10:00:04"}])");
  auto sent = helper.commands();
  ASSERT_TRUE(std::holds_alternative<cmd::GetLogs>(sent.back()));
  EXPECT_EQ(std::get<cmd::GetLogs>(sent.back()).limit, std::nullopt);
  (void)commands::get_vpn_logs(0, client);
  // A limit of 0 reaches the helper as 0 and is not turned into "no limit", which is what nullopt
  // stands for above.
  EXPECT_EQ(std::get<cmd::GetLogs>(helper.commands().back()).limit, 0u);

  set(resp::Error{"Internal error: mutex poisoned (this should never happen)"});
  // The helper's own error text passes through unchanged, with no prefix from either command.
  EXPECT_EQ(commands::validate_vpn_connection(client).error(), "Internal error: mutex poisoned (this should never happen)");
  EXPECT_EQ(commands::get_vpn_logs(1, client).error(), "Internal error: mutex poisoned (this should never happen)");
  set(resp::Success{});
  // Success is a valid reply but of the wrong kind for both commands, so it is reported separately
  // from one that cannot be parsed.
  EXPECT_EQ(commands::validate_vpn_connection(client).error(), "Unexpected response from helper");
  EXPECT_EQ(commands::get_vpn_logs(1, client).error(), "Unexpected response from helper");
  set(std::nullopt);
  // With no reply to give, the client reports a parse failure and each command puts its own
  // sentence in front.
  EXPECT_EQ(commands::validate_vpn_connection(client).error().rfind("Failed to validate connection: Failed to parse response: ", 0), 0u);
  EXPECT_EQ(commands::get_vpn_logs(1, client).error().rfind("Failed to get logs: Failed to parse response: ", 0), 0u);

  helper.stop();
  // A stopped helper gets one plain sentence from both commands, without the prefixes seen just
  // above.
  EXPECT_EQ(commands::validate_vpn_connection(client).error(), "Helper is not running");
  EXPECT_EQ(commands::get_vpn_logs(std::nullopt, client).error(), "Helper is not running");
}

}  // namespace

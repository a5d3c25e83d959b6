// The fixes that need no root: the id table, the two that only advise, the adapter request
// against a scripted helper, the resolver flush with stand-in programs, and the log escape.
#include <fstream>

#include <gtest/gtest.h>

#include "app/diagnostics/remediation/remediation.hpp"

#include "tests/app/diagnostics/stub_programs.hpp"
#include "tests/support/helper/fake_helper.hpp"

namespace {

namespace diag = vantory::app::diagnostics;
namespace rem = vantory::app::diagnostics::remediation;
namespace protocol = vantory::protocol;
using vantory::testing::FakeHelper;

rem::RemediationServices services_for(const std::string& socket) { return {protocol::HelperClient(socket), {}}; }

TEST(Remediation, AdvisoryFixesAndUnknownIds) {
  auto services = services_for("/nonexistent/helper.sock");
  EXPECT_EQ(*rem::execute("fix-retry-connection", services),
            (diag::RemediationOutcome{true, "Ready to retry. Click Connect to try again."}));
  EXPECT_EQ(*rem::execute("fix-redownload-config", services),
            (diag::RemediationOutcome{true, "Please select a server and connect again to download a fresh config."}));
  for (const char* id : {"fix-retry-connection ", "FIX-FLUSH-DNS", "", "fix-restart-helper\n"}) {
    auto outcome = rem::execute(id, services);
    ASSERT_FALSE(outcome) << id;
    EXPECT_EQ(outcome.error(), std::string("Unknown remediation command: ") + id);
  }
}

TEST(Remediation, AdapterRequestOutcomes) {
  EXPECT_EQ(rem::ensure_tap(protocol::HelperClient("/nonexistent/helper.sock")),
            (diag::RemediationOutcome{false, "Helper is not running. Start the helper first."}));
  struct Case {
    std::optional<protocol::HelperResponse> reply;
    bool success;
    std::string message;
  };
  const Case cases[] = {
      {protocol::resp::Success{}, true,
       "The helper answered: on Linux the tunnel device is created for each connection, so there was no TAP "
       "adapter to reinstall."},
      {protocol::resp::Error{"no adapter"}, false, "TAP adapter reinstall failed: no adapter"},
      {protocol::resp::Pong{}, false, "Unexpected response from helper."},
  };
  for (const auto& c : cases) {
    FakeHelper helper([&c](const protocol::HelperCommand& command) -> std::optional<protocol::HelperResponse> {
      if (std::holds_alternative<protocol::cmd::Ping>(command)) return protocol::resp::Pong{};
      if (std::holds_alternative<protocol::cmd::ReinstallTapAdapter>(command)) return c.reply;
      return protocol::resp::Error{"wrong request"};
    });
    auto outcome = rem::execute("fix-ensure-tap", services_for(helper.socket_path()));
    ASSERT_TRUE(outcome);
    EXPECT_EQ(*outcome, (diag::RemediationOutcome{c.success, c.message}));
  }
  // The helper answers Ping, then drops the connection of the request itself.
  FakeHelper dropping([](const protocol::HelperCommand& command) -> std::optional<protocol::HelperResponse> {
    if (std::holds_alternative<protocol::cmd::Ping>(command)) return protocol::resp::Pong{};
    return std::nullopt;
  });
  auto outcome = rem::ensure_tap(protocol::HelperClient(dropping.socket_path()));
  EXPECT_FALSE(outcome.success);
  EXPECT_TRUE(outcome.message.starts_with("Could not communicate with helper: ")) << outcome.message;
}

// Each stand-in records its arguments, then does what its row says; the flush tries resolvectl,
// then nscd, and never reports failure.
TEST(Remediation, FlushDnsTriesResolvectlThenNscdAndNeverFails) {
  const std::string flushed = "DNS cache flushed successfully.";
  const std::string attempted = "DNS cache flush attempted. Linux may not cache DNS by default.";
  struct Case {
    const char* name;
    const char* resolvectl;  // the stand-in's status, or nullptr: not installed
    const char* nscd;
    std::string message;
    std::string calls;
  };
  const Case cases[] = {
      {"neither installed (stock Debian 12)", nullptr, nullptr, attempted, ""},
      {"both fail", "1", "1", attempted, "resolvectl flush-caches\nnscd -i hosts\n"},
      {"resolvectl flushes", "0", "0", flushed, "resolvectl flush-caches\n"},
      {"only nscd flushes", "1", "0", flushed, "resolvectl flush-caches\nnscd -i hosts\n"},
      {"only nscd installed", nullptr, "0", flushed, "nscd -i hosts\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    vantory::testing::StubPrograms stubs;
    const std::string record = stubs.dir() + "/calls";
    std::ofstream(record).close();
    auto add = [&](const char* name, const char* status) {
      if (status != nullptr) stubs.add(name, "echo \"${0##*/} $*\" >>'" + record + "'\nexit " + status);
    };
    add("resolvectl", c.resolvectl);
    add("nscd", c.nscd);
    EXPECT_EQ(*rem::execute("fix-flush-dns", services_for("/nonexistent/helper.sock")),
              (diag::RemediationOutcome{true, c.message}));
    std::ifstream in(record);
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()), c.calls);
  }
}

TEST(Remediation, LoggedIdsHaveTheirControlCharactersEscaped) {
  EXPECT_EQ(rem::escape_controls("fix-flush-dns"), "fix-flush-dns");
  EXPECT_EQ(rem::escape_controls("a\nINFO forged\r\t\x1b[31m\\\x7f\u0085é"),
            "a\\nINFO forged\\r\\t\\x1b[31m\\\\\\x7f\\u0085é");
}

}  // namespace

// The fixes that need no root: the id table, the two that only advise, the adapter request
// against a scripted helper, the resolver flush with stand-in programs, and the log escape.
#include <gtest/gtest.h>

#include "app/diagnostics/remediation/remediation.hpp"
#include "tests/diagnostics/stub_programs.hpp"
#include "tests/vpn/fake_helper.hpp"

namespace {

namespace diag = vantory::app::diagnostics;
namespace rem = vantory::app::diagnostics::remediation;
namespace protocol = vantory::protocol;
using vantory::testing::FakeHelper;

// Sets only the helper client and leaves the rest of the services empty. A path with nothing
// behind it is fine here: a helper that can't be reached shows up in the outcome of a fix that
// needs it, not while the services are built.
rem::RemediationServices services_for(const std::string& socket) { return {protocol::HelperClient(socket), {}}; }

TEST(Remediation, AdvisoryFixesAndUnknownIds) {
  auto services = services_for("/nonexistent/helper.sock");
  EXPECT_EQ(*rem::execute("fix-retry-connection", services),
            (diag::RemediationOutcome{true, "Ready to retry. Click Connect to try again."}));
  EXPECT_EQ(*rem::execute("fix-redownload-config", services),
            (diag::RemediationOutcome{true, "Please select a server and connect again to download a fresh config."}));
  // The lookup has to be exact: a trailing space or newline, other case or an empty id is refused
  // rather than trimmed or folded. An unknown id is the error side of the result, while a known
  // fix that fails is a normal outcome with success false.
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
    // Ping gets its Pong in each case, so the scripted reply reaches only the reinstall request.
    // That is what makes the third case meaningful: a Pong is a valid response, but the wrong kind
    // for this request.
    FakeHelper helper([&c](const protocol::HelperCommand& command) -> std::optional<protocol::HelperResponse> {
      if (std::holds_alternative<protocol::cmd::Ping>(command)) return protocol::resp::Pong{};
      if (std::holds_alternative<protocol::cmd::ReinstallTapAdapter>(command)) return c.reply;
      // A different command would put this text in the outcome's message, which matches none of
      // the cases.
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
  // Only the prefix is fixed; what follows is the reason the exchange failed.
  EXPECT_TRUE(outcome.message.starts_with("Could not communicate with helper: ")) << outcome.message;
}

TEST(Remediation, FlushDnsSaysWhetherAnythingWasFlushed) {
  {
    vantory::testing::StubPrograms stubs;  // neither program exists
    EXPECT_EQ(rem::flush_dns(), (diag::RemediationOutcome{false,
                                                          "No DNS cache was flushed: neither resolvectl nor nscd "
                                                          "could do it. Linux may not cache DNS by default."}));
    // Programs that exist but fail must count the same as missing ones.
    stubs.add("resolvectl", "exit 1");
    stubs.add("nscd", "exit 1");
    EXPECT_FALSE(rem::flush_dns().success);
  }
  for (const char* working : {"resolvectl", "nscd"}) {
    vantory::testing::StubPrograms stubs;
    stubs.add("resolvectl", std::string(working) == "resolvectl" ? "[ \"$1\" = flush-caches ] || exit 2" : "exit 1");
    // In the nscd pass resolvectl exits 1, so success depends on going on to nscd with exactly
    // these two arguments; others make the stub exit 2.
    stubs.add("nscd", "[ \"$1 $2\" = '-i hosts' ] || exit 2");
    EXPECT_EQ(*rem::execute("fix-flush-dns", services_for("/nonexistent/helper.sock")),
              (diag::RemediationOutcome{true, "DNS cache flushed successfully."}))
        << working;
  }
}

TEST(Remediation, LoggedIdsHaveTheirControlCharactersEscaped) {
  EXPECT_EQ(rem::escape_controls("fix-flush-dns"), "fix-flush-dns");
  // A newline turns into a backslash and an n, so an id cannot start a log line of its own.
  // Backslashes are doubled to keep the result unambiguous. U+0085 is a control character and is
  // escaped, while é, also two bytes in UTF-8, stays: the choice is made per character, not per
  // byte.
  EXPECT_EQ(rem::escape_controls("a\nINFO forged\r\t\x1b[31m\\\x7f\u0085é"),
            "a\\nINFO forged\\r\\t\\x1b[31m\\\\\\x7f\\u0085é");
}

}  // namespace

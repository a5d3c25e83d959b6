// The context: its helper fields from a scripted helper (one stopped, one that never answers),
// the configuration fields from files of every kind, and the process list (the real ps and stubs).
#include <chrono>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "app/diagnostics/probes/outside_program.hpp"
#include "app/diagnostics/context.hpp"
#include "tests/app/diagnostics/stub_programs.hpp"
#include "tests/support/helper/fake_helper.hpp"
#include "tests/support/log/log_capture.hpp"

namespace {

using namespace vantory::app::diagnostics;
using namespace std::chrono_literals;
namespace protocol = vantory::protocol;
namespace stdfs = std::filesystem;
using vantory::testing::FakeHelper;
using vantory::testing::StubPrograms;

class TempDir {
 public:
  TempDir() {
    char name[] = "/tmp/vantory-diag-test-XXXXXX";
    path_ = ::mkdtemp(name);
  }
  ~TempDir() { stdfs::remove_all(path_); }
  std::string file(const std::string& name, const std::string& content) const {
    auto p = path_ / name;
    std::ofstream(p, std::ios::binary) << content;
    return p.string();
  }
  stdfs::path path() const { return path_; }

 private:
  stdfs::path path_;
};

// A socket that takes connections into its queue and never answers them: a helper that is stuck.
class SilentHelper {
 public:
  SilentHelper() {
    path_ = dir_.path() / "silent.sock";
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path_.c_str());
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd_, 16) != 0)
      throw std::runtime_error("cannot listen");
  }
  ~SilentHelper() { ::close(fd_); }
  std::string path() const { return path_.string(); }

 private:
  TempDir dir_;
  stdfs::path path_;
  int fd_ = -1;
};

protocol::ValidationResult tunnel() {
  protocol::ValidationResult v;
  v.is_connected = true;
  v.has_vpn_interface = true;
  v.vpn_ip = "10.8.0.2";
  v.details = {"tun0 up"};
  return v;
}

TEST(DiagnosticsContext, HelperFieldsFromARunningHelper) {
  std::vector<protocol::LogEntry> logs = {{9, "t9", "ERROR", "newest"}, {8, "t8", "INFO", "older"}};
  FakeHelper helper([&](const protocol::HelperCommand& c) -> std::optional<protocol::HelperResponse> {
    if (std::holds_alternative<protocol::cmd::Ping>(c)) return protocol::resp::Pong{};
    if (auto* get = std::get_if<protocol::cmd::GetLogs>(&c)) {
      EXPECT_EQ(get->limit, std::optional<std::uint64_t>(200));
      return protocol::resp::Logs{logs};
    }
    if (std::holds_alternative<protocol::cmd::Status>(c))
      return protocol::resp::ConnectionState{protocol::ConnectionState::Connected};
    if (std::holds_alternative<protocol::cmd::ValidateConnection>(c)) return protocol::resp::ValidationResult{tunnel()};
    return protocol::resp::Error{"unexpected"};
  });
  auto context =
      build_context(DiagnosticMode::Full, std::string(" raw error "), std::string("/opt/openvpn"),
                    protocol::HelperClient(helper.socket_path()));
  EXPECT_EQ(helper.names(), (std::vector<std::string>{"Ping", "GetLogs", "Status", "ValidateConnection"}));
  EXPECT_EQ(context.helper_logs, logs);  // kept in the order received
  EXPECT_EQ(context.helper_state, protocol::ConnectionState::Connected);
  EXPECT_EQ(context.validation, tunnel());
  EXPECT_EQ(context.last_error, " raw error ");  // untrimmed
  EXPECT_EQ(context.openvpn_override, "/opt/openvpn");
  EXPECT_EQ(context.mode, DiagnosticMode::Full);
  EXPECT_EQ(context.platform.os, "linux");
  EXPECT_FALSE(context.config_path);
}

TEST(DiagnosticsContext, ErrorRepliesLeaveDefaultsAndTheNextRequestIsStillSent) {
  FakeHelper helper([](const protocol::HelperCommand& c) -> std::optional<protocol::HelperResponse> {
    if (std::holds_alternative<protocol::cmd::Ping>(c)) return protocol::resp::Pong{};
    if (std::holds_alternative<protocol::cmd::GetLogs>(c)) return std::nullopt;  // connection closed, no reply
    if (std::holds_alternative<protocol::cmd::Status>(c)) return protocol::resp::Error{"busy"};
    return protocol::resp::Success{};  // not a validation
  });
  vantory::test::LogCapture logs;
  auto context = build_context(DiagnosticMode::Quick, std::nullopt, std::nullopt,
                               protocol::HelperClient(helper.socket_path()));
  EXPECT_EQ(helper.names(), (std::vector<std::string>{"Ping", "GetLogs", "Status", "ValidateConnection"}));
  EXPECT_TRUE(context.helper_logs.empty());
  EXPECT_EQ(context.helper_state, protocol::ConnectionState::Disconnected);
  EXPECT_FALSE(context.validation);
  // The failed and unexpected replies are left out without a word.
  EXPECT_FALSE(logs.contains("Context request")) << logs.text();
  EXPECT_FALSE(logs.contains("GetLogs")) << logs.text();
}

TEST(DiagnosticsContext, AHelperThatDoesNotAnswerPongGetsOnlyThePing) {
  FakeHelper helper([](const protocol::HelperCommand&) -> std::optional<protocol::HelperResponse> {
    return protocol::resp::Success{};
  });
  auto context = build_context(DiagnosticMode::Quick, std::nullopt, std::nullopt,
                               protocol::HelperClient(helper.socket_path()));
  EXPECT_EQ(helper.names(), (std::vector<std::string>{"Ping"}));
  EXPECT_TRUE(context.helper_logs.empty());
  EXPECT_EQ(context.helper_state, protocol::ConnectionState::Disconnected);

  helper.stop();  // no socket at all
  auto absent = build_context(DiagnosticMode::Quick, std::nullopt, std::nullopt,
                              protocol::HelperClient(helper.socket_path()));
  EXPECT_TRUE(absent.helper_logs.empty());
  EXPECT_FALSE(absent.validation);
  EXPECT_EQ(absent.helper_state, protocol::ConnectionState::Disconnected);
}

TEST(DiagnosticsContext, AStuckHelperStillGivesAContext) {
  SilentHelper silent;
  // The test build bounds one exchange at 250 ms; the ping times out and the context is done.
  auto context = build_context(DiagnosticMode::Quick, std::string("boom"), std::nullopt,
                               protocol::HelperClient(silent.path()));
  EXPECT_TRUE(context.helper_logs.empty());
  EXPECT_EQ(context.helper_state, protocol::ConnectionState::Disconnected);
  EXPECT_EQ(context.last_error, "boom");
}

// The diagnostics ask through the shorter of the client's bound (600 ms in this suite) and their
// own (250 ms here): the exchanges' failures name the bound that ended them.
TEST(DiagnosticsContext, HelperExchangesUseTheDiagnosticsBound) {
  EXPECT_EQ(diagnostics_client(protocol::HelperClient("/x")).exchange_limit(), 250ms);
  EXPECT_EQ(diagnostics_client(protocol::HelperClient("/x").with_exchange_limit(100ms)).exchange_limit(), 100ms);
  EXPECT_EQ(diagnostics_client(protocol::HelperClient("/x")).socket_path(), "/x");

  const std::string unanswered = "Failed to read response: the helper did not answer within 250 milliseconds";
  {
    SilentHelper silent;
    vantory::test::LogCapture logs;
    build_context(DiagnosticMode::Quick, std::nullopt, std::nullopt, protocol::HelperClient(silent.path()));
    EXPECT_TRUE(logs.contains("Helper ping failed: " + unanswered)) << logs.text();
  }
  // Ping answered, then nothing: each of the three requests ends on the short bound.
  vantory::testing::Gate stall;
  FakeHelper helper(
      [&stall](const protocol::HelperCommand& c) -> std::optional<protocol::HelperResponse> {
        if (std::holds_alternative<protocol::cmd::Ping>(c)) return protocol::resp::Pong{};
        stall.pass();
        return std::nullopt;
      },
      FakeHelper::Serving::Concurrent);
  struct Release {
    vantory::testing::Gate& gate;
    ~Release() { gate.open(); }
  } release{stall};
  vantory::test::LogCapture logs;
  auto context = build_context(DiagnosticMode::Quick, std::nullopt, std::nullopt,
                               protocol::HelperClient(helper.socket_path()));
  EXPECT_TRUE(context.helper_logs.empty());
  // All three were asked, each ended on the bound, and none of their failures was logged.
  EXPECT_EQ(helper.names(), (std::vector<std::string>{"Ping", "GetLogs", "Status", "ValidateConnection"}));
  EXPECT_FALSE(logs.contains("Context request")) << logs.text();
}

TEST(DiagnosticsContext, ConfigurationFields) {
  struct Case {
    std::string text;
    std::optional<std::string> host;
    std::optional<std::uint16_t> port;
    std::optional<std::string> proto;
  };
  const Case cases[] = {
      {"remote a.example 1194\nremote b.example\n", "b.example", std::nullopt, std::nullopt},
      {"remote a.example 70000\n", "a.example", std::nullopt, std::nullopt},
      {"remote a.example +443\n", "a.example", 443, std::nullopt},
      {"remote a.example 65535 udp\n", "a.example", 65535, std::nullopt},
      {"remote a.example 12x\n", "a.example", std::nullopt, std::nullopt},
      {"remote a.example +\n", "a.example", std::nullopt, std::nullopt},
      {"remote a.example -1\n", "a.example", std::nullopt, std::nullopt},
      {"   remote  spaced.example   1195   \r\n", "spaced.example", 1195, std::nullopt},
      {"remote\ttab.example 1194\n", std::nullopt, std::nullopt, std::nullopt},
      {"Remote caps.example 1194\n", std::nullopt, std::nullopt, std::nullopt},
      {"remote\n", std::nullopt, std::nullopt, std::nullopt},
      {"proto TCP\n", std::nullopt, std::nullopt, "TCP"},
      {"proto udp\nproto tcp-client\n", std::nullopt, std::nullopt, "tcp-client"},
      {"# remote hidden.example 1\nclient\n", std::nullopt, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    DiagnosticContext context;
    parse_config_fields(context, c.text);
    EXPECT_EQ(context.vpn_server_host, c.host) << c.text;
    EXPECT_EQ(context.vpn_server_port, c.port) << c.text;
    EXPECT_EQ(context.vpn_protocol, c.proto) << c.text;
  }
}

TEST(DiagnosticsContext, ConfigurationFileOfEveryKind) {
  TempDir dir;
  const std::string text = "client\nremote vpn.example 1194\nproto udp\n";
  auto good = dir.file("good.ovpn", text);
  DiagnosticContext context;
  populate_config_context(context, good);
  EXPECT_EQ(context.config_path, good);
  EXPECT_EQ(context.config_content, text);
  EXPECT_EQ(context.vpn_server_host, "vpn.example");
  EXPECT_EQ(context.vpn_server_port, 1194);
  EXPECT_EQ(context.vpn_protocol, "udp");

  DiagnosticContext none;
  populate_config_context(none, std::nullopt);
  EXPECT_FALSE(none.config_path);

  // Files that give a path but no content: missing, not UTF-8, a FIFO nobody writes to, a
  // device without end, a directory, a file over the cap.
  auto fifo = (dir.path() / "pipe.ovpn").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  auto huge = (dir.path() / "huge.ovpn").string();
  {
    std::ofstream(huge) << "remote huge.example 1194\n";
    stdfs::resize_file(huge, kConfigReadCap + 1);
  }
  auto cap = dir.file("cap.ovpn", "remote cap.example 1\n" + std::string(kConfigReadCap - 21, '#'));
  const std::vector<std::string> empty_ones = {
      (dir.path() / "missing.ovpn").string(), dir.file("latin1.ovpn", "remote caf\xe9.example 1194\n"), fifo,
      "/dev/zero", dir.path().string(), huge};
  for (const auto& path : empty_ones) {
    DiagnosticContext c;
    populate_config_context(c, path);
    EXPECT_EQ(c.config_path, path);
    EXPECT_FALSE(c.config_content) << path;
    EXPECT_FALSE(c.vpn_server_host) << path;
    EXPECT_FALSE(c.vpn_server_port) << path;
    EXPECT_FALSE(c.vpn_protocol) << path;
  }
  // Exactly at the cap is still read.
  DiagnosticContext at_cap;
  populate_config_context(at_cap, cap);
  ASSERT_TRUE(at_cap.config_content);
  EXPECT_EQ(at_cap.config_content->size(), kConfigReadCap);
  EXPECT_EQ(at_cap.vpn_server_host, "cap.example");
}

TEST(DiagnosticsContext, ProcessList) {
  EXPECT_EQ(parse_process_list("systemd\n\n  openvpn  \r\nFoo Bar\n   \n"),
            (std::vector<std::string>{"systemd", "openvpn", "Foo Bar"}));
  EXPECT_TRUE(parse_process_list("").empty());
  // The real ps sees at least this test.
  auto names = get_process_list();
  EXPECT_FALSE(names.empty());
}

// A ps stopped at the probe limit counts as absent: what it printed before is not a whole list.
// A chatty one is cut at the process-list cap.
TEST(DiagnosticsContext, ProcessListFromAStoppedOrChattyPs) {
  StubPrograms stubs;
  stubs.add("ps", "printf 'systemd\\nFortiClient\\n'\nexec /bin/sleep 30");
  EXPECT_TRUE(get_process_list().empty());

  const std::string line(999, 'a');
  std::string text;
  for (std::size_t i = 0; i < 5000; ++i) text += line + "\n";
  stubs.add_printing("ps", text);
  auto names = get_process_list();
  ASSERT_GT(names.size(), 1000u);
  std::size_t bytes = names.size() - 1;  // the line feeds between them
  for (const auto& name : names) bytes += name.size();
  EXPECT_LE(bytes, vantory::app::diagnostics::probes::kProcessListOutputCap);
  EXPECT_LT(names.size(), 5000u);
}

}  // namespace

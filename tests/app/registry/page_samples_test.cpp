// The application's answers and events as the page receives them, recorded for the page's type
// check. Each command the page calls and each event gets one sample, made here by the
// application's own JSON writers (the ones its command handlers and emitters call; the tray's
// events come from the tray itself) from records filled in every member, and kept beside the
// page's contract in ui/src/lib/contract-samples/. There each sample ends in
// `satisfies AnswerSample<...>` or `EventSample<...>`, so the page's type check of the samples
// (`npm run typecheck:samples`, the test page_samples_typecheck) fails on a member that one side
// names and the other does not.
//
// This test fails when the recorded samples are no longer what the writers write, naming the file
// and the member. After a change to a writer that the page is meant to follow, record them anew
//
//   VANTORY_WRITE_PAGE_SAMPLES=1 build/test/tests/app/registry/page_samples_tests
//
// and make the page's types agree until the type check passes.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/bkm_client/sign_in.hpp"
#include "app/bkm_client/vpn_servers.hpp"
#include "app/commands/helper.hpp"
#include "app/commands/helper_tunnel.hpp"
#include "app/commands/instance.hpp"
#include "app/commands/openvpn_install.hpp"
#include "app/commands/tray/tray_commands.hpp"
#include "app/diagnostics/bundle/support_bundle.hpp"
#include "app/diagnostics/models.hpp"
#include "app/environment/environment_check.hpp"
#include "app/events/event_names.hpp"
#include "app/helper_install/installer.hpp"
#include "app/log_streamer/log_streamer.hpp"
#include "app/registry/command_binding.hpp"
#include "app/runtime/runtime.hpp"
#include "app/tray/tray.hpp"
#include "app/tray/tray_selection.hpp"
#include "app/vpn/vpn_status.hpp"
#include "tests/support/shell/fake_app.hpp"

namespace {

using Json = nlohmann::ordered_json;
namespace fs = std::filesystem;
namespace diag = vantory::app::diagnostics;
namespace events = vantory::app::events;
namespace reg = vantory::app::registry;

const fs::path kSamples = fs::path(VANTORY_SOURCE_DIR) / "ui/src/lib/contract-samples";

// What a handler's outcome becomes on the wire: the registry's own conversion.
Json answer(std::expected<Json, std::string> outcome) {
  auto written = reg::detail::to_result(std::move(outcome));
  EXPECT_TRUE(written.has_value()) << written.error();
  return written.value_or(Json());
}
Json no_value() { return reg::detail::to_result(std::expected<void, std::string>{}).value(); }

// --- records filled in every member --------------------------------------------------------

diag::CheckResult failed_check() {
  auto check = diag::CheckResult::failed("VT-NET-001", "Helper reachable", diag::CheckCategory::Connectivity,
                                         diag::Severity::High, diag::Confidence::Likely, "The helper does not answer")
                   .with_detail("No reply on the helper's socket within 2 s")
                   .with_evidence("socket", "/var/run/vantory-vpn-helper.sock", false)
                   .with_remediation(diag::Remediation::auto_fix("Restart the helper", "Starts the helper service again",
                                                                 diag::FixId::RestartHelper));
  check.duration_ms = 12;
  check.platform = "linux";
  return check;
}

diag::DiagnosticReport report() {
  diag::DiagnosticReport out;
  out.id = "3f2b6c1e-8d4a-4c3e-9a51-0c7d2e4f6a10";
  out.timestamp = "2026-01-01T10:00:00.000+00:00";
  out.symptom_summary = "Connection timed out";
  out.checks = {failed_check()};
  diag::Hypothesis hypothesis;
  hypothesis.check_code = "VT-NET-001";
  hypothesis.title = "The helper is not running";
  hypothesis.severity = diag::Severity::High;
  hypothesis.confidence = diag::Confidence::Likely;
  hypothesis.why_it_fits = "The helper's socket gives no answer";
  hypothesis.supporting_evidence = {{"socket", "/var/run/vantory-vpn-helper.sock", false}};
  hypothesis.next_step = "Restart the helper";
  hypothesis.likely_fixes = {"Restart the helper"};
  hypothesis.verification = "Connect again";
  out.hypotheses = {hypothesis};
  out.summary = diag::ReportSummary::from_checks(out.checks);
  out.summary.top_issue = "The helper does not answer";
  out.platform = {"linux", "12", "x86_64"};
  out.duration_ms = 40;
  return out;
}

// The service's answers, in the service's own form (as the fake platform service gives them).
Json service_machine() {
  return {{"vpnKey", "eu-west-1"}, {"label", "EU West"}, {"region", "eu-west-1"}, {"hasTCP", true}};
}
Json service_network() {
  return {{"vpnKey", "net-1"},   {"label", "Network One"}, {"region", "us-east-1"},
          {"status", "active"}, {"roomCode", "room1"},      {"roomTitle", "Room One"}};
}
vantory::bkm::HttpResponse service_self() {
  vantory::bkm::HttpResponse response;
  response.status = 200;
  response.body = Json{{"data",
                        {{"user",
                          {{"id", 7},
                           {"username", "fake-user"},
                           {"avatar", "https://app.brackmoor.test/avatar.png"},
                           {"local", {{"vmRegion", "eu-west-1"}}}}}}}}
                      .dump();
  return response;
}

// --- the events, taken from their real emitters ------------------------------------------------

class RecordingSink final : public vantory::app::EventSink {
 public:
  void emit(std::string_view event, const Json& payload) override { sent.emplace_back(std::string(event), payload); }
  std::vector<std::pair<std::string, Json>> sent;
};

// The tray's three events, from the tray itself: Help, a protocol choice, and Connect with no
// server chosen.
std::vector<std::pair<std::string, Json>> tray_events() {
  vantory::app::Runtime runtime{1, 1};
  vantory::testing::FakeApp app;
  auto tray = vantory::app::tray::Tray::create({&runtime, &app, std::make_shared<vantory::testing::FakeMenu>(),
                                                std::make_shared<vantory::testing::FakeVpn>(),
                                                std::make_shared<vantory::app::tray::TraySelectionState>(), {}});
  tray->handle_menu_event("tray_menu_help");
  tray->choose_protocol("tcp");
  tray->toggle();
  tray->stop();
  runtime.shutdown();
  return app.main_window->events();
}

std::map<std::string, Json> event_samples() {
  RecordingSink sink;
  vantory::app::helper_install::emit_text(&sink, events::kLoadingEvent, "Checking environment");
  vantory::app::helper_install::emit_text(&sink, events::kBackendLog, "Helper binary: /opt/vantory/vantory-helper");
  sink.emit(events::kVpnLogs, vantory::app::log_streamer::vpn_logs_payload(
                                  {{41, "2026-01-01 10:00:00", "INFO", "Connecting"},
                                   {42, "2026-01-01 10:00:01", "SUCCESS", "Connected"}}));
  // Sign-in sends the address it opens the browser on as a JSON text.
  sink.emit(events::kAuthLoginUrl, Json("https://app.brackmoor.io/vantory?vantoryRedirectTo=40000"));
  std::map<std::string, Json> out;
  for (auto& [name, payload] : sink.sent) out.emplace(name, payload);
  for (auto& [name, payload] : tray_events()) out.emplace(name, payload);
  return out;
}

// --- the answers of the commands the page calls ----------------------------------------------

std::map<std::string, Json> answer_samples() {
  namespace commands = vantory::app::commands;
  vantory::app::vpn::VpnStatus status;
  status.state = vantory::app::vpn::ConnectionState::Connected;
  status.vpn_server_name = "EU West";
  status.config_filename = "eu-west-1.ovpn";
  status.connected_since = "2026-01-01T10:00:00+00:00";
  status.ip_address = "10.8.0.2";
  status.last_error = "The previous attempt timed out";

  vantory::protocol::ValidationResult validation{true, true, true, "10.8.0.2", "tun0", {"tun0 is up"}};

  vantory::bkm::VpnServerLists servers{{vantory::bkm::machine_server(service_machine())},
                                       {vantory::bkm::network_server(service_network())}};
  // Every member of the record filled: has_tcp too, which the service's network list never says.
  servers.networks[0].has_tcp = false;

  diag::DiagnosticPlan plan{1, {{"VT-NET-001", "Helper reachable", diag::CheckCategory::Connectivity, "linux"}}};

  auto tray_state = std::make_shared<vantory::app::tray::TraySelectionState>();
  vantory::app::tray::TraySelection selection{"eu-west-1", "machines", "EU West",
                                              {"EU West", "/tmp/eu-west-1.ovpn", std::nullopt, std::nullopt}, true};

  return {
      {"connect_vpn", no_value()},
      {"disconnect_vpn", no_value()},
      {"get_vpn_status", answer(vantory::app::vpn::to_json(status))},
      {"validate_vpn_connection", answer(commands::validation_json(validation))},
      {"get_openvpn_path", answer(Json("/usr/sbin/openvpn"))},
      {"set_openvpn_path", no_value()},
      {"install_helper", answer(Json("Helper installed successfully to /usr/local/bin/vantory-helper"))},
      {"start_helper", answer(Json("Helper started successfully"))},
      {"check_environment",
       answer(vantory::app::environment::to_json({vantory::app::environment::OpenVpnStatus::Installed,
                                                  vantory::app::environment::HelperStatus::Upgraded, "0.10.0",
                                                  "Helper upgraded"}))},
      {"check_openvpn_installed",
       answer(commands::vpn::install_state_json(vantory::app::environment::OpenVpnStatus::Installed))},
      {"install_openvpn", answer(Json("OpenVPN installed successfully using apt-get"))},
      {"check_helper_status", answer(Json(true))},
      {"get_helper_version",
       answer(commands::helper::helper_version_json({"0.9.0", {"log_capture", "connection_validation", "verbose_logging"}}, "0.10.0"))},
      {"auth_login_browser", no_value()},
      {"auth_logout", no_value()},
      {"auth_get_self", answer(vantory::bkm::account_from(service_self()))},
      {"get_user_self", answer(vantory::bkm::account_from(service_self()))},
      {"get_bkm_base_url", answer(Json("https://app.brackmoor.io"))},
      {"get_vpn_servers", answer(vantory::bkm::to_json(servers))},
      {"get_vpn_config", answer(vantory::bkm::to_json(vantory::bkm::VpnConfigResult{
                             "/home/user/.local/share/vantory-vpn/configs/eu-west-1.ovpn", "client\ndev tun\n",
                             "eu-west-1.ovpn"}))},
      {"get_running_instances",
       answer(commands::instance::running_instances_json(
           {{"data",
             {{{"id", "vm-1"}, {"title", "Web lab"}, {"region", "eu-west-1"}, {"remote", {{"privateIP", "10.10.0.5"}}}}}}}))},
      {"submit_feedback", no_value()},
      {"send_analytic_event", no_value()},
      {"run_diagnostics", answer(diag::to_json(report()))},
      {"get_diagnostic_plan", answer(diag::to_json(plan))},
      {"execute_remediation", answer(diag::to_json(diag::RemediationOutcome{true, "The helper was restarted"}))},
      {"generate_support_bundle",
       answer(diag::bundle::to_json({"Vantory VPN support bundle\n", "vantory-vpn-support-20260101-100000.txt", "{}",
                                     "vantory-vpn-support-20260101-100000.json", "2026-01-01T10:00:00.000+00:00"}))},
      {"save_support_bundle", no_value()},
      {"tray_set_selection", answer(commands::tray::tray_set_selection(*tray_state, selection))},
      {"tray_set_protocol", answer(commands::tray::tray_set_protocol(*tray_state, "tcp"))},
      {"tray_clear_selection", answer(commands::tray::tray_clear_selection(*tray_state))},
  };
}

// --- the recorded files ------------------------------------------------------------------------

struct Sample {
  fs::path file;
  std::string type;  // the contract type the page holds it against
  Json value;
};

std::vector<Sample> samples() {
  std::vector<Sample> out;
  for (auto& [name, value] : answer_samples())
    out.push_back({kSamples / "answers" / (name + ".ts"), "AnswerSample<\"" + name + "\">", value});
  for (auto& [name, value] : event_samples())
    out.push_back({kSamples / "events" / (name + ".ts"), "EventSample<\"" + name + "\">", value});
  return out;
}

constexpr std::string_view kHead = "export default ";
constexpr std::string_view kTail = " satisfies ";

std::string file_text(const Sample& sample) {
  const bool answer = sample.type.starts_with("Answer");
  std::ostringstream out;
  out << "// Recorded by tests/app/registry/page_samples_test.cpp from the application's JSON writers; not\n"
         "// edited by hand (VANTORY_WRITE_PAGE_SAMPLES=1 on that test records them anew).\n"
      << "import type { " << (answer ? "AnswerSample" : "EventSample") << " } from \"../sample\";\n\n"
      << kHead << sample.value.dump(2) << kTail << sample.type << ";\n";
  return out.str();
}

std::optional<Json> recorded(const fs::path& file) {
  std::ifstream in(file);
  if (!in) return std::nullopt;
  std::stringstream text;
  text << in.rdbuf();
  const std::string all = text.str();
  const auto head = all.find(kHead);
  const auto tail = all.rfind(kTail);
  if (head == std::string::npos || tail == std::string::npos || tail < head) return std::nullopt;
  Json value = Json::parse(all.substr(head + kHead.size(), tail - head - kHead.size()), nullptr, false);
  if (value.is_discarded()) return std::nullopt;
  return value;
}

// Every difference between the recorded sample and what the writers write now, by member path.
void differences(const Json& was, const Json& now, const std::string& at, std::vector<std::string>& out) {
  const auto member = [&](const std::string& key) { return at.empty() ? key : at + "." + key; };
  if (was.is_object() && now.is_object()) {
    for (const auto& [key, value] : was.items())
      if (!now.contains(key)) out.push_back(member(key) + ": recorded, no longer written");
    for (const auto& [key, value] : now.items()) {
      if (!was.contains(key))
        out.push_back(member(key) + ": written now, not recorded");
      else
        differences(was[key], value, member(key), out);
    }
    return;
  }
  if (was.is_array() && now.is_array() && was.size() == now.size()) {
    for (std::size_t i = 0; i < was.size(); ++i) differences(was[i], now[i], at + "[" + std::to_string(i) + "]", out);
    return;
  }
  if (was != now) out.push_back((at.empty() ? "the value" : at) + ": recorded " + was.dump() + ", written now " + now.dump());
}

// Lists that are empty leave their elements unchecked by the page's type check.
void empty_lists(const Json& value, const std::string& at, std::vector<std::string>& out) {
  if (value.is_array() && value.empty()) out.push_back(at.empty() ? "the value" : at);
  if (value.is_array())
    for (std::size_t i = 0; i < value.size(); ++i) empty_lists(value[i], at + "[" + std::to_string(i) + "]", out);
  if (value.is_object())
    for (const auto& [key, member] : value.items()) empty_lists(member, at.empty() ? key : at + "." + key, out);
}

std::set<std::string> file_names(const fs::path& folder) {
  std::set<std::string> out;
  if (fs::is_directory(folder))
    for (const auto& entry : fs::directory_iterator(folder)) out.insert(entry.path().filename().string());
  return out;
}

TEST(PageSamples, CoverEveryCommandThePageCallsAndEveryEvent) {
  std::ifstream in(VANTORY_PAGE_CONTRACT);
  ASSERT_TRUE(in) << "the page build wrote no " << VANTORY_PAGE_CONTRACT;
  const Json contract = Json::parse(in, nullptr, false);
  ASSERT_TRUE(contract.is_object() && contract.contains("commands") && contract.contains("events"));
  std::set<std::string> called;
  for (const auto& [name, entry] : contract["commands"].items())
    if (entry.value("page", false)) called.insert(name);
  std::set<std::string> answered;
  for (const auto& [name, value] : answer_samples()) answered.insert(name);
  EXPECT_EQ(answered, called) << "the commands with a sample, and those the page calls";

  std::set<std::string> listed(contract["events"].begin(), contract["events"].end());
  std::set<std::string> sent;
  for (const auto& [name, payload] : event_samples()) sent.insert(name);
  EXPECT_EQ(sent, listed) << "the events taken from their emitters, and those the page listens to";
}

TEST(PageSamples, FillEveryList) {
  for (const auto& sample : samples()) {
    std::vector<std::string> empty;
    empty_lists(sample.value, "", empty);
    for (const auto& at : empty) ADD_FAILURE() << sample.file.filename() << ": the list " << at << " is empty";
  }
}

TEST(PageSamples, AreWhatTheWritersWriteNow) {
  const bool write = std::getenv("VANTORY_WRITE_PAGE_SAMPLES") != nullptr;
  std::set<fs::path> expected;
  for (const auto& sample : samples()) {
    expected.insert(sample.file);
    if (write) {
      fs::create_directories(sample.file.parent_path());
      std::ofstream(sample.file, std::ios::trunc) << file_text(sample);
      continue;
    }
    const auto was = recorded(sample.file);
    if (!was) {
      ADD_FAILURE() << sample.file << " is missing or not a recorded sample; record the samples anew";
      continue;
    }
    std::vector<std::string> found;
    differences(*was, sample.value, "", found);
    for (const auto& line : found) ADD_FAILURE() << fs::relative(sample.file, VANTORY_SOURCE_DIR).string() << ": " << line;
  }
  for (const char* folder : {"answers", "events"})
    for (const auto& name : file_names(kSamples / folder)) {
      const auto file = kSamples / folder / name;
      if (expected.contains(file)) continue;
      if (write)
        fs::remove(file);
      else
        ADD_FAILURE() << fs::relative(file, VANTORY_SOURCE_DIR).string()
                      << ": no command the page calls or event it hears has this sample";
    }
}

}  // namespace

// The application's answers and events as the page receives them, recorded for the page's type
// check. Each command the page calls and each event gets one sample, made here by the
// application's own JSON writers (the ones its command handlers and emitters call; the tray's
// events come from the tray itself) from records filled in every member, or through the
// command's registered handler where it can run here (see "the answers through the registered
// handlers" below, which also holds those handlers' answers to their samples' shape), and kept beside the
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
#include "app/registry/command_registry.hpp"
#include "app/runtime/runtime.hpp"
#include "app/tray/tray.hpp"
#include "app/tray/tray_selection.hpp"
#include "app/vpn/vpn_manager.hpp"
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

// --- the answers through the registered handlers ---------------------------------------------
//
// Where a command's handler can run in a unit test, its answer is taken through the registry's
// own binding (the name, the page's arguments, the managed state), so that what the contract's
// type is held against is what the page gets. Those whose answer does not depend on the machine
// are recorded so (the tray's); the others answer what this machine has (no helper, the OpenVPN
// found here), so their samples stay the writers' records filled in every member and the
// handler's answer must have the sample's shape (RunnableHandlersAnswerTheSamplesShape).

// The state the runnable handlers take: a VpnManager whose helper socket does not exist, so
// nothing reaches a running helper, and the tray's selection.
struct HandlerBench {
  vantory::app::Runtime runtime{1, 2};
  vantory::testing::FakeApp app;
  HandlerBench() {
    app.manage(std::make_shared<vantory::app::tray::TraySelectionState>());
    app.manage(std::make_shared<vantory::app::vpn::VpnManager>(
        runtime, vantory::protocol::HelperClient("/tmp/vantory-page-samples-no-helper.sock")));
  }
  ~HandlerBench() { runtime.shutdown(); }

  // The answer of the command bound under name, as the registry runs it.
  Json answer(std::string_view name, const Json& args) {
    for (const auto& command : reg::application_commands()) {
      if (command.name != name) continue;
      auto outcome = command.run(args, app);
      EXPECT_TRUE(outcome.has_value()) << name << ": " << outcome.error();
      return outcome.value_or(Json());
    }
    ADD_FAILURE() << name << " is not bound";
    return Json();
  }
};

const Json kTraySelection = {{"vpn_key", "eu-west-1"},
                             {"server_type", "machines"},
                             {"display_label", "EU West"},
                             {"config", {{"name", "EU West"}, {"config_path", "/tmp/eu-west-1.ovpn"}}},
                             {"has_tcp", true}};

// The page commands whose handlers run here, with the arguments they are called with.
const std::map<std::string, Json> kRunnableHandlers = {
    {"get_vpn_status", Json::object()},
    {"get_openvpn_path", Json::object()},
    {"check_openvpn_installed", Json::object()},
    {"check_helper_status", Json::object()},
    {"get_diagnostic_plan", Json::object()},
    {"execute_remediation", {{"commandId", "fix-retry-connection"}}},
    {"tray_set_selection", {{"selection", kTraySelection}}},
    {"tray_set_protocol", {{"protocol", "tcp"}}},
    {"tray_clear_selection", Json::object()},
};

// The page commands whose handlers cannot run in a unit test, and why: their samples come from
// the writers their handlers call.
const std::map<std::string, std::string> kHandlersNotRunHere = {
    {"connect_vpn", "starts OpenVPN through the running helper"},
    {"disconnect_vpn", "stops it through the running helper"},
    {"validate_vpn_connection", "asks the running helper"},
    {"set_openvpn_path", "writes the user's settings file"},
    {"install_helper", "installs through sudo and systemd"},
    {"start_helper", "starts the service through sudo and systemd"},
    {"check_environment", "installs or starts the helper through sudo and systemd"},
    {"install_openvpn", "runs the package manager through sudo"},
    {"get_helper_version", "asks the running helper"},
    {"auth_login_browser", "opens the browser and waits for the platform service"},
    {"auth_logout", "asks the platform service"},
    {"auth_get_self", "asks the platform service"},
    {"get_user_self", "asks the platform service"},
    {"get_bkm_base_url", "needs the platform client with its key store and cookie jar"},
    {"get_vpn_servers", "asks the platform service"},
    {"get_vpn_config", "downloads from the platform service"},
    {"get_running_instances", "asks the platform service"},
    {"submit_feedback", "posts to the platform service"},
    {"send_analytic_event", "posts to the platform service"},
    {"run_diagnostics", "probes the machine and the network"},
    {"generate_support_bundle", "probes the machine and the network"},
    {"save_support_bundle", "writes where the user's save dialog chose"},
};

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

  HandlerBench bench;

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
      {"tray_set_selection", bench.answer("tray_set_selection", kRunnableHandlers.at("tray_set_selection"))},
      {"tray_set_protocol", bench.answer("tray_set_protocol", kRunnableHandlers.at("tray_set_protocol"))},
      {"tray_clear_selection", bench.answer("tray_clear_selection", kRunnableHandlers.at("tray_clear_selection"))},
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

// Where an answer's shape differs from its sample's: a different JSON kind, a member one names and
// the other lacks, and so on inside members and list elements (each against the sample's first).
// A member answered null stands for an optional value left out; the whole answer may not be null
// unless the sample is.
void shape_differences(const Json& sample, const Json& answer, const std::string& at, std::vector<std::string>& out) {
  const auto kind = [](const Json& v) -> std::string { return v.is_number() ? "number" : v.type_name(); };
  const auto where = at.empty() ? std::string("the answer") : at;
  if (answer.is_null() && !at.empty()) return;
  if (kind(sample) != kind(answer)) {
    out.push_back(where + ": the sample is " + kind(sample) + " " + sample.dump() + ", the handler answers " +
                  kind(answer) + " " + answer.dump());
    return;
  }
  if (sample.is_object()) {
    for (const auto& [key, value] : sample.items())
      if (!answer.contains(key)) out.push_back((at.empty() ? key : at + "." + key) + ": in the sample, not answered");
    for (const auto& [key, value] : answer.items()) {
      const auto member = at.empty() ? key : at + "." + key;
      if (!sample.contains(key))
        out.push_back(member + ": answered, not in the sample");
      else
        shape_differences(sample[key], value, member, out);
    }
  }
  if (sample.is_array() && !sample.empty())
    for (std::size_t i = 0; i < answer.size(); ++i)
      shape_differences(sample[0], answer[i], at + "[" + std::to_string(i) + "]", out);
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

TEST(PageSamples, EveryCommandThePageCallsRunsItsHandlerOrSaysWhyNot) {
  for (const auto& [name, value] : answer_samples()) {
    const bool runs = kRunnableHandlers.contains(name), not_here = kHandlersNotRunHere.contains(name);
    EXPECT_TRUE(runs != not_here) << name << ": list it once, among the runnable handlers or with why it cannot run";
  }
  for (const auto& [name, args] : kRunnableHandlers) EXPECT_TRUE(answer_samples().contains(name)) << name;
  for (const auto& [name, why] : kHandlersNotRunHere) EXPECT_TRUE(answer_samples().contains(name)) << name;
}

TEST(PageSamples, RunnableHandlersAnswerTheSamplesShape) {
  const auto samples = answer_samples();
  HandlerBench bench;
  for (const auto& [name, args] : kRunnableHandlers) {
    std::vector<std::string> found;
    shape_differences(samples.at(name), bench.answer(name, args), "", found);
    for (const auto& line : found) ADD_FAILURE() << name << ": " << line;
  }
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

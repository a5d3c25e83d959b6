// The page's browser tests answer the diagnostics commands with JSON these commands really
// wrote: the plan, a run, a run where everything passed and the support bundle. They are
// recorded in a network namespace with only loopback and a process list of its own, with no
// helper and a profile whose server cannot be looked up. This checks that the committed copies
// still have the commands' shape (member names and order, value types, the check codes and
// titles); with VANTORY_RECORD_FIXTURES=1 it rewrites them. Volatile values (ids, times,
// durations, this machine's names) become fixed placeholders, so a recording on the same
// machine gives the same files.
#include "app/commands/diagnostics.hpp"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include "app/runtime/runtime.hpp"
#include "app/vpn/vpn_manager.hpp"
#include "tests/app/diagnostics/offline.hpp"

namespace {

namespace cmds = vantory::app::commands::diagnostics;
namespace diag = vantory::app::diagnostics;
using Json = nlohmann::ordered_json;

// The connection error the page's tests show; a symptom plans every check.
constexpr const char* kSymptom = "TLS handshake failed";
constexpr const char* kId = "00000000-0000-4000-8000-000000000000";
constexpr const char* kTime = "2026-01-05T10:00:00.000000000+00:00";
constexpr const char* kStamp = "20260105-100000";
constexpr int kRunMs = 1500;
constexpr int kCheckMs = 10;
constexpr const char* kTmp = "/tmp/vantory-record";

bool recording() {
  const char* flag = std::getenv("VANTORY_RECORD_FIXTURES");
  return flag != nullptr && std::string(flag) == "1";
}

std::filesystem::path fixture_path(const std::string& name) {
  return std::filesystem::path(VANTORY_RECORDED_FIXTURES) / (name + ".json");
}

// Turns one command's answer into its committed form.
class Normaliser {
 public:
  explicit Normaliser(std::string tmp_dir) { texts_.emplace_back(std::move(tmp_dir), kTmp); }

  Json json(Json value) {
    walk(value);
    return value;
  }

  // The bundle's text report: the same values, found by their lines.
  std::string text(std::string content) {
    static const std::vector<std::pair<std::regex, std::string>> lines = {
        {std::regex(R"(^Generated: .*$)"), std::string("Generated: ") + kTime},
        {std::regex(R"(^Report ID: .*$)"), std::string("Report ID: ") + kId},
        {std::regex(R"(^OS: (\S+) .*$)"), "OS: $1 <os-version>"},
        {std::regex(R"(^Architecture: .*$)"), "Architecture: <arch>"},
        {std::regex(R"(^Duration: \d+ms$)"), "Duration: " + std::to_string(kRunMs) + "ms"},
        {std::regex(R"(^  Version: OpenVPN .*$)"), "  Version: <openvpn-version>"},
    };
    std::istringstream in(content);
    std::string out, line;
    bool in_snapshot = false;
    while (std::getline(in, line)) {
      if (in_snapshot) {
        // A snapshot runs to its blank line; its body is this machine's.
        if (!line.empty()) continue;
        out += "<snapshot>\n";
        in_snapshot = false;
      }
      for (const auto& [pattern, replacement] : lines) line = std::regex_replace(line, pattern, replacement);
      out += line + "\n";
      in_snapshot = line == "--- Route Snapshot ---" || line == "--- DNS Snapshot ---";
    }
    if (!content.ends_with('\n')) out.pop_back();
    return substitute(std::move(out));
  }

 private:
  void walk(Json& value) {
    if (value.is_array()) {
      for (auto& item : value) walk(item);
      return;
    }
    if (value.is_string()) {
      value = substitute(value.get<std::string>());
      return;
    }
    if (!value.is_object()) return;
    const bool run = value.contains("summary") && value.contains("checks");
    for (auto& [key, member] : value.items()) {
      if ((key == "id" || key == "report_id") && member.is_string()) {
        remember(member, kId);
      } else if ((key == "timestamp" || key == "generated_at" || key == "attempted_at") && member.is_string()) {
        remember(member, kTime);
      } else if (key == "duration_ms" && member.is_number()) {
        member = run ? kRunMs : kCheckMs;
      } else if (key == "os_version" && member.is_string()) {
        member = "<os-version>";
      } else if (key == "arch" && member.is_string()) {
        member = "<arch>";
      } else if ((key == "route_snapshot" || key == "dns_snapshot") && member.is_string()) {
        member = "<snapshot>\n";
      } else if ((key == "filename" || key == "json_filename") && member.is_string()) {
        static const std::regex stamp(R"(\d{8}-\d{6})");
        member = std::regex_replace(member.get<std::string>(), stamp, kStamp);
      } else if (key == "json_content" && member.is_string()) {
        member = json(Json::parse(member.get<std::string>())).dump(2);
      } else if (key == "content" && member.is_string()) {
        member = text(member.get<std::string>());
      } else if (key == "label" && member.is_string() && member == "Version" && value.contains("value")) {
        // The installed OpenVPN's own version line.
        remember(value["value"], "<openvpn-version>");
      } else {
        walk(member);
      }
    }
  }
  void remember(Json& member, const std::string& placeholder) {
    const std::string original = member.get<std::string>();
    if (original.size() > 3 && original != placeholder) texts_.emplace_back(original, placeholder);
    member = placeholder;
  }
  std::string substitute(std::string text) const {
    for (const auto& [from, to] : texts_)
      for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
  }
  std::vector<std::pair<std::string, std::string>> texts_;
};

// The shape of a value: objects by their members in order, arrays by the merged shape of their
// items, other values by type (null merges into the type it stands for).
Json shape(const Json& value);

Json merge(Json a, const Json& b) {
  if (a.is_null() || a == "null") return b;
  if (b.is_null() || b == "null") return a;
  if (a.is_object() && b.is_object()) {
    if (a.size() != b.size()) return Json{{"<mixed>", {a, b}}};
    auto bi = b.begin();
    for (auto ai = a.begin(); ai != a.end(); ++ai, ++bi) {
      if (ai.key() != bi.key()) return Json{{"<mixed>", {a, b}}};
      *ai = merge(*ai, *bi);
    }
    return a;
  }
  if (a.is_array() && b.is_array()) return Json::array({merge(a.empty() ? Json() : a[0], b.empty() ? Json() : b[0])});
  return a == b ? a : Json{{"<mixed>", {a, b}}};
}

Json shape(const Json& value) {
  switch (value.type()) {
    case Json::value_t::object: {
      Json out = Json::object();
      for (const auto& [key, member] : value.items()) out[key] = shape(member);
      return out;
    }
    case Json::value_t::array: {
      Json item;
      for (const auto& element : value) item = merge(item, shape(element));
      return item.is_null() ? Json::array() : Json::array({item});
    }
    case Json::value_t::string: return "string";
    case Json::value_t::boolean: return "boolean";
    case Json::value_t::null: return "null";
    default: return "number";
  }
}

// The report's checks by code and title, in code order.
std::vector<std::string> codes_and_titles(const Json& report) {
  std::vector<std::string> out;
  for (const auto& check : report["checks"])
    out.push_back(check["code"].get<std::string>() + " " + check["name"].get<std::string>());
  std::ranges::sort(out);
  return out;
}

// Each likely cause names a check of its report by code and title. Which checks fail beyond
// the ones the page needs depends on the machine (an installed OpenVPN, a password tool).
void expect_causes_name_their_checks(const Json& report) {
  const auto checks = codes_and_titles(report);
  for (const auto& h : report["hypotheses"]) {
    const auto named = h["check_code"].get<std::string>() + " " + h["title"].get<std::string>();
    EXPECT_TRUE(std::ranges::binary_search(checks, named)) << named;
  }
}

// The fix a finding offers, by its id; null when it offers none.
Json fix_of(const Json& report, const std::string& code, const std::string& command_id) {
  for (const auto& check : report["checks"])
    if (check["code"] == code)
      for (const auto& fix : check["remediation"])
        if (fix["command_id"] == command_id) return Json{{"status", check["status"]}, {"fix", fix}};
  return nullptr;
}

// The lines of the text report that name its sections.
std::vector<std::string> sections(const std::string& content) {
  std::vector<std::string> out;
  std::istringstream in(content);
  for (std::string line; std::getline(in, line);)
    if (line.starts_with("---") || line.starts_with("===")) out.push_back(line);
  return out;
}

class RecordedFixtures : public ::testing::Test {
 protected:
  void SetUp() override {
    char name[] = "/tmp/vantory-record-XXXXXX";
    dir_ = ::mkdtemp(name);
    // A profile the config check accepts, for a server no lookup can find here.
    config_ = dir_ + "/lab.ovpn";
    std::ofstream(config_) << "client\ndev tun\nproto udp\nremote vpn.vantory-lab.test 1194\n"
                              "<ca>\n-----BEGIN CERTIFICATE-----\nMIIBlab\n-----END CERTIFICATE-----\n</ca>\n";
    // Nothing listens on this socket: the helper is not running.
    manager_ = std::make_shared<vantory::app::vpn::VpnManager>(*runtime_,
                                                               vantory::protocol::HelperClient(dir_ + "/helper.sock"));
    for (const char* variable : {"http_proxy", "https_proxy", "all_proxy", "no_proxy", "HTTP_PROXY", "HTTPS_PROXY",
                                 "ALL_PROXY", "NO_PROXY"})
      ::unsetenv(variable);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // The committed copy of name, or the live one written in its place when recording.
  Json committed(const std::string& name, const Json& live) {
    const auto path = fixture_path(name);
    if (recording()) {
      std::filesystem::create_directories(path.parent_path());
      std::ofstream(path) << live.dump(2) << "\n";
    }
    std::ifstream in(path);
    EXPECT_TRUE(in) << path << " is missing: record it with VANTORY_RECORD_FIXTURES=1";
    if (!in) return nullptr;
    return Json::parse(in);
  }
  Json normalised(const cmds::Result& answer) {
    EXPECT_TRUE(answer) << answer.error();
    if (!answer) return nullptr;
    return Normaliser(dir_).json(*answer);
  }

  std::shared_ptr<vantory::app::Runtime> runtime_ = std::make_shared<vantory::app::Runtime>(2, 16);
  std::shared_ptr<vantory::app::vpn::VpnManager> manager_;
  std::string dir_, config_;
};

TEST_F(RecordedFixtures, Plan) {
  auto live = normalised(cmds::get_diagnostic_plan(diag::DiagnosticMode::Quick, config_, kSymptom, *manager_));
  ASSERT_FALSE(live.is_null());
  // The plan holds nothing volatile: the copy is the answer.
  EXPECT_EQ(committed("diagnostic-plan", live), live);
}

TEST_F(RecordedFixtures, ReportWithFailures) {
  // The mode the page asks for; with a symptom every check is planned.
  auto live = normalised(cmds::run_diagnostics(diag::DiagnosticMode::Quick, config_, kSymptom, *manager_, *runtime_));
  ASSERT_FALSE(live.is_null());
  auto copy = committed("diagnostic-report", live);
  ASSERT_FALSE(copy.is_null());
  EXPECT_EQ(shape(copy), shape(live));
  EXPECT_EQ(codes_and_titles(copy), codes_and_titles(live));
  expect_causes_name_their_checks(live);
  expect_causes_name_their_checks(copy);
  EXPECT_FALSE(copy["hypotheses"].empty());
  // The page's fix flow needs these two failed findings and their fixes: the helper's restart
  // (with root) and the DNS flush (without).
  for (const auto& [code, fix] : {std::pair{"VT-ENV-001", "fix-restart-helper"}, {"VT-NET-002", "fix-flush-dns"}}) {
    auto found = fix_of(live, code, fix);
    ASSERT_FALSE(found.is_null()) << code << " offers no " << fix;
    EXPECT_EQ(found["status"], "failed") << code;
    EXPECT_EQ(fix_of(copy, code, fix), found) << code;
  }
  EXPECT_GT(copy["summary"]["skipped"].get<int>(), 0);
  EXPECT_EQ(copy["summary"]["total_checks"], 16);
}

TEST_F(RecordedFixtures, ReportWithEveryCheckPassed) {
  // The application's own checks that pass on any machine here: a sound profile, no proxy.
  cmds::RegistrySource passing = [] {
    diag::CheckRegistry registry;
    const auto all = diag::CheckRegistry::default_registry();
    for (const auto& check : all.checks())
      if (check->code() == "VT-CFG-001" || check->code() == "VT-NET-005") registry.add(check);
    return registry;
  };
  auto live = normalised(
      cmds::run_diagnostics(diag::DiagnosticMode::Quick, config_, std::nullopt, *manager_, *runtime_, passing));
  ASSERT_FALSE(live.is_null());
  auto copy = committed("diagnostic-report-passed", live);
  ASSERT_FALSE(copy.is_null());
  EXPECT_EQ(shape(copy), shape(live));
  EXPECT_EQ(codes_and_titles(copy), codes_and_titles(live));
  for (const auto* report : {&live, &copy}) {
    EXPECT_EQ((*report)["summary"]["passed"], (*report)["summary"]["total_checks"]);
    EXPECT_TRUE((*report)["hypotheses"].empty());
  }
}

TEST_F(RecordedFixtures, SupportBundle) {
  // The attempt the page sends after its helper restart succeeded.
  std::vector<diag::RemediationAttempt> attempts{
      {"fix-restart-helper", "Restart helper service", true, "Helper service restarted successfully.", kTime}};
  auto answer = cmds::generate_support_bundle(config_, kSymptom, attempts, *manager_, *runtime_);
  ASSERT_TRUE(answer) << answer.error();
  // The document is written with two spaces: the placeholders go back in the same layout.
  const auto document = (*answer)["json_content"].get<std::string>();
  EXPECT_EQ(Json::parse(document).dump(2), document);
  auto live = normalised(answer);
  auto copy = committed("support-bundle", live);
  ASSERT_FALSE(copy.is_null());
  EXPECT_EQ(shape(copy), shape(live));
  auto live_document = Json::parse(live["json_content"].get<std::string>());
  auto copy_document = Json::parse(copy["json_content"].get<std::string>());
  EXPECT_EQ(shape(copy_document), shape(live_document));
  EXPECT_EQ(copy_document["remediation_attempts"], live_document["remediation_attempts"]);
  EXPECT_EQ(sections(copy["content"]), sections(live["content"]));
  // Nothing of this run's own is left in the copy.
  const auto text = copy.dump();
  EXPECT_EQ(text.find(dir_), std::string::npos);
  EXPECT_EQ(text.find((*answer)["generated_at"].get<std::string>()), std::string::npos);
}

}  // namespace

namespace {

// The process list the conflict checks read holds this program's processes only: a PID
// namespace with a /proc of its own, so whatever else runs on this machine (another test's
// OpenVPN) does not land in a recording. Runs body as that namespace's first process.
int wait_exit_code(pid_t pid) {
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid) return 1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}

int in_own_processes(int (*body)(int, char**), int argc, char** argv) {
  // This process stays where it is (its leak checker clones threads, which a PID namespace
  // whose first process has ended refuses); a child enters the new namespace and forks its
  // first process, which mounts a /proc of its own in a mount namespace of its own.
  const pid_t child = ::fork();
  if (child < 0) return 1;
  if (child == 0) {
    if (::unshare(CLONE_NEWPID) != 0) {
      std::perror("unshare(CLONE_NEWPID)");
      ::_exit(1);
    }
    const pid_t first = ::fork();
    if (first < 0) ::_exit(1);
    if (first == 0) {
      if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
          ::mount("proc", "/proc", "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr) != 0) {
        std::perror("mounting a private /proc");
        ::_exit(1);
      }
      ::_exit(body(argc, argv));
    }
    ::_exit(wait_exit_code(first));
  }
  return wait_exit_code(child);
}

int run_tests(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}

}  // namespace

int main(int argc, char** argv) {
  if (vantory::testing::listing_tests(argc, argv)) return run_tests(argc, argv);
  if (!vantory::testing::enter_offline_network()) return 1;
  return in_own_processes(run_tests, argc, argv);
}

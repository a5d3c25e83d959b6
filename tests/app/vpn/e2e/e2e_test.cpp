// The connection layer against the real helper and a real OpenVPN server (see helper-harness):
// this program runs as the desktop user in the lab's client network namespace.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <thread>

#include <unistd.h>

#include "app/commands/helper_tunnel.hpp"
#include "app/commands/vpn.hpp"
#include "app/log_streamer/log_streamer.hpp"

using namespace vantory;
using namespace std::chrono_literals;
namespace cv = vantory::app::commands::vpn;
using State = vantory::app::vpn::ConnectionState;
namespace stdfs = std::filesystem;

namespace {

// The status expected before a connect and again after a disconnect. It is compared as text, so
// key order and explicit nulls matter.
constexpr const char* kFreshStatus =
    R"({"state":"disconnected","vpn_server_name":null,"config_filename":null,"connected_since":null,)"
    R"("bytes_sent":0,"bytes_received":0,"ip_address":null,"last_error":null})";

// An unset variable becomes an empty string, since building a std::string from a null pointer is
// not allowed.
std::string env(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

// Polls every 20 ms until the predicate holds or the limit passes. The extra call at the end
// catches a change during the last sleep and ensures at least one check even with a limit of zero.
// The steady clock keeps the limit independent of wall clock changes.
template <class Pred>
bool eventually(Pred pred, std::chrono::milliseconds limit) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (pred()) return true;
    std::this_thread::sleep_for(20ms);
  }
  return pred();
}

// Asks the harness (root) to do something and waits for its answer.
std::string request(const std::string& name) {
  const stdfs::path control = env("VANTORY_E2E_CONTROL");
  // A leftover answer has to go before the request is written, or the wait below would accept it
  // at once.
  stdfs::remove(control / (name + ".done"));
  std::ofstream(control / (name + ".request")) << "";
  const auto done = control / (name + ".done");
  // A timeout gives text other than "ok", so the callers' comparison fails with a readable value.
  if (!eventually([&] { return stdfs::exists(done); }, 30s)) return "no answer";
  std::ifstream in(done);
  std::string answer((std::istreambuf_iterator<char>(in)), {});
  stdfs::remove(done);
  return answer;
}

// Any interface whose name begins with "tun" counts, so the result means something only if the
// namespace has no other such interface.
bool tunnel_present() {
  for (const auto& entry : stdfs::directory_iterator("/sys/class/net"))
    if (entry.path().filename().string().starts_with("tun")) return true;
  return false;
}

// OpenVPN processes started with this profile (their command line names it).
int openvpn_processes_with(const std::string& profile) {
  int count = 0;
  for (const auto& entry : stdfs::directory_iterator("/proc")) {
    // Entries that are not processes, and processes that end during the scan, fail to open and
    // read as empty text, so they are not counted. The arguments are separated by NUL bytes, which
    // the string keeps, so the search covers the whole command line.
    std::ifstream in(entry.path() / "cmdline", std::ios::binary);
    std::string cmdline((std::istreambuf_iterator<char>(in)), {});
    // Both words are required, so another program that merely names the profile is not counted.
    // The profile paths used here say "ovpn", which does not satisfy the second test by itself.
    if (cmdline.find(profile) != std::string::npos && cmdline.find("openvpn") != std::string::npos) ++count;
  }
  return count;
}

// Collects log batches for later inspection. The mutex lets a streamer emit from its own thread
// while the test reads.
class RecordingSink : public app::EventSink {
 public:
  void emit(std::string_view event, const nlohmann::ordered_json& payload) override {
    std::lock_guard lock(mutex_);
    if (event == "vpn-logs") batches_.push_back(payload);
  }
  // Returns a copy made under the lock, so a caller can walk through it while new batches arrive.
  std::vector<nlohmann::ordered_json> batches() const {
    std::lock_guard lock(mutex_);
    return batches_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<nlohmann::ordered_json> batches_;
};

// The lab's profiles copied into a private directory of the desktop user, as the configuration
// download leaves them: the helper starts only a configuration that belongs to the asking user.
class Profiles {
 public:
  Profiles() {
    char dir_template[] = "/tmp/vantory-e2e-profiles-XXXXXX";
    // The directory must exist before the two copies below, which are written into it. A source
    // profile that is missing makes the copy throw, so the fixture fails before its test body
    // runs.
    dir_ = ::mkdtemp(dir_template);
    good_ = copy(env("VANTORY_LAB_PROFILE"), "lab.ovpn");
    bad_ = copy(env("VANTORY_E2E_BAD_PROFILE"), "bad-name.ovpn");
  }
  ~Profiles() { stdfs::remove_all(dir_); }
  const std::string& good() const { return good_; }
  const std::string& bad() const { return bad_; }

 private:
  std::string copy(const std::string& from, const std::string& name) {
    auto to = dir_ / name;
    stdfs::copy_file(from, to);
    // Replaces the mode outright with read and write for the owner, whatever permissions the
    // source file had.
    stdfs::permissions(to, stdfs::perms::owner_read | stdfs::perms::owner_write);
    return to.string();
  }
  stdfs::path dir_;
  std::string good_, bad_;
};

// Gives each test its own profiles, runtime and manager, while the helper and the server are
// shared by all of them. A test therefore has to hand the helper back running and without a
// tunnel.
class EndToEnd : public ::testing::Test {
 protected:
  // Runs even after a failed assertion, so a half-finished test does not leave its tunnel to the
  // next one. The result is ignored because there may be nothing to disconnect. The runtime is
  // shut down last, as disconnecting may still need it.
  void TearDown() override {
    (void)manager_.disconnect();
    runtime_.shutdown();
  }

  app::vpn::VpnConfig lab() { return {"lab", profiles_.good(), std::nullopt, std::nullopt}; }
  app::vpn::VpnConfig lab(const std::string& profile) { return {"lab", profile, std::nullopt, std::nullopt}; }

  Profiles profiles_;
  State state() { return manager_.get_status().state; }
  // Waits for a state that is reached in the background, and returns false if it has not appeared
  // within the limit.
  bool reaches(State wanted, std::chrono::milliseconds limit = 30s) {
    return eventually([&] { return state() == wanted; }, limit);
  }

  app::Runtime runtime_{2, 8};
  // Declared after the runtime it is constructed from, and so destroyed before it.
  app::vpn::VpnManager manager_{runtime_};
};

TEST_F(EndToEnd, ConnectFollowsTheTunnelAndDisconnectRemovesIt) {
  EXPECT_EQ(cv::get_vpn_status(manager_)->dump(), kFreshStatus);
  // Without this precondition a leftover tunnel could satisfy the later check that connecting
  // created one.
  ASSERT_FALSE(tunnel_present());

  // Success means only that the start was accepted; the tunnel comes up afterwards, which is why
  // the state is polled next.
  auto connected = cv::connect_vpn(manager_, lab());
  ASSERT_TRUE(connected) << connected.error();
  EXPECT_EQ(*connected, nullptr);
  ASSERT_TRUE(reaches(State::Connected)) << manager_.get_status().last_error.value_or("");

  auto status = *cv::get_vpn_status(manager_);
  std::vector<std::string> keys;
  for (const auto& [key, value] : status.items()) keys.push_back(key);
  // Comparing vectors checks the order of the keys as well as their names.
  EXPECT_EQ(keys, (std::vector<std::string>{"state", "vpn_server_name", "config_filename", "connected_since", "bytes_sent",
                                            "bytes_received", "ip_address", "last_error"}));
  EXPECT_EQ(status["state"], "connected");
  EXPECT_EQ(status["vpn_server_name"], "lab");
  EXPECT_EQ(status["config_filename"], "lab.ovpn");
  // Wants a numeric offset, so a time ending in "Z" fails. A fraction is optional but must have 3,
  // 6 or 9 digits: "2026-01-01T10:00:05.123+02:00" matches, while the same time with ".12" does
  // not.
  EXPECT_TRUE(std::regex_match(status["connected_since"].get<std::string>(),
                               std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{3}|\.\d{6}|\.\d{9})?[+-]\d\d:\d\d)")))
      << status["connected_since"];
  EXPECT_EQ(status["bytes_sent"], 0);
  EXPECT_EQ(status["bytes_received"], 0);
  ASSERT_TRUE(status["ip_address"].is_string());
  EXPECT_TRUE(status["ip_address"].get<std::string>().starts_with("10.8.0.")) << status["ip_address"];
  EXPECT_TRUE(status["last_error"].is_null());
  EXPECT_TRUE(tunnel_present());

  auto check = app::commands::validate_vpn_connection();
  ASSERT_TRUE(check) << check.error();
  EXPECT_EQ((*check)["is_connected"], true);
  // The helper's check is a separate query, so equal addresses show that the manager's status
  // agrees with the helper's view.
  EXPECT_EQ((*check)["vpn_ip"], status["ip_address"]);

  auto disconnected = cv::disconnect_vpn(manager_);
  ASSERT_TRUE(disconnected) << disconnected.error();
  EXPECT_EQ(*disconnected, nullptr);
  EXPECT_EQ(cv::get_vpn_status(manager_)->dump(), kFreshStatus);
  // The status is already reset when disconnect returns, but the interface may take a moment
  // longer to vanish, hence the wait.
  EXPECT_TRUE(eventually([] { return !tunnel_present(); }, 10s));
  auto after = app::commands::validate_vpn_connection();
  ASSERT_TRUE(after) << after.error();
  EXPECT_EQ((*after)["is_connected"], false);
  // Nothing comes back later: the watcher and the heartbeat of that connection are retired.
  std::this_thread::sleep_for(1500ms);
  EXPECT_EQ(cv::get_vpn_status(manager_)->dump(), kFreshStatus);
}

// Stops the real helper and starts it again at the end, because the other tests depend on it.
TEST_F(EndToEnd, HelperNotRunning) {
  ASSERT_EQ(request("stop-helper"), "ok");
  auto connected = cv::connect_vpn(manager_, lab());
  ASSERT_FALSE(connected);
  EXPECT_EQ(connected.error(),
            "Failed to start VPN process: Privileged helper is not running. Please install and start the helper from "
            "Settings.");
  // The command's error carries the prefix "Failed to start VPN process: ", while the stored
  // last_error is the bare sentence.
  auto status = manager_.get_status();
  EXPECT_EQ(status.state, State::Error);
  EXPECT_EQ(status.last_error,
            "Privileged helper is not running. Please install and start the helper from Settings.");

  // Disconnect cannot reach the helper: it says so, and the status still resets.
  auto disconnected = cv::disconnect_vpn(manager_);
  ASSERT_FALSE(disconnected);
  // Only the two ends of the message are fixed; the system's reason in between may vary.
  EXPECT_TRUE(disconnected.error().starts_with("Failed to connect to helper: ")) << disconnected.error();
  EXPECT_TRUE(disconnected.error().ends_with(". Is the helper installed and running?")) << disconnected.error();
  EXPECT_EQ(cv::get_vpn_status(manager_)->dump(), kFreshStatus);
  EXPECT_EQ(app::commands::validate_vpn_connection().error(), "Helper is not running");
  ASSERT_EQ(request("start-helper"), "ok");
}

// The connect call succeeds because OpenVPN does start; the failed handshake shows only later, as
// the Error state.
TEST_F(EndToEnd, TlsFailureEndsInErrorAndLeavesNoOpenVpn) {
  // The path lies in this fixture's own temporary directory, so counting processes by it cannot
  // pick up another test's OpenVPN.
  const std::string bad = profiles_.bad();
  auto connected = cv::connect_vpn(manager_, lab(bad));
  ASSERT_TRUE(connected) << connected.error();
  ASSERT_TRUE(reaches(State::Error)) << app::vpn::json_text(state());
  EXPECT_EQ(manager_.get_status().last_error,
            "The VPN process reported an error. Check the Logs tab in Help for details.");
  EXPECT_TRUE(eventually([&] { return openvpn_processes_with(bad) == 0; }, 15s));
  EXPECT_FALSE(tunnel_present());
  std::this_thread::sleep_for(1500ms);
  // Checked again after a pause: the error must neither be overwritten nor be followed by a new
  // OpenVPN process.
  EXPECT_EQ(state(), State::Error);
  EXPECT_EQ(openvpn_processes_with(bad), 0);
}

TEST_F(EndToEnd, DropWhileConnectedIsNoticed) {
  ASSERT_TRUE(cv::connect_vpn(manager_, lab()));
  ASSERT_TRUE(reaches(State::Connected));
  // Past the watcher's last attempt, so only the heartbeat can notice.
  std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(env("VANTORY_E2E_WATCHER_SPAN_MS").c_str())));
  // Still connected just before the kill, so the change that follows can be put down to it.
  ASSERT_EQ(state(), State::Connected);
  ASSERT_EQ(request("kill-openvpn"), "ok");
  // The helper reports the killed OpenVPN as ended or as failed; either way it shows.
  ASSERT_TRUE(eventually([&] { return state() == State::Disconnected || state() == State::Error; }, 10s));
  // The state and the message are taken from one snapshot, so they belong together when compared.
  auto status = manager_.get_status();
  if (status.state == State::Error)
    EXPECT_EQ(status.last_error, "The VPN process reported an error. Check the Logs tab in Help for details.");
  else
    EXPECT_EQ(status.last_error, std::nullopt);
  EXPECT_TRUE(eventually([] { return !tunnel_present(); }, 10s));
}

// Checks delivery within one helper's lifetime first, then across a restart. The streamer starts
// before the connect so that the entries of the connection itself are seen.
TEST_F(EndToEnd, StreamerDeliversEachEntryOnceAndFollowsARestart) {
  auto sink_handle = std::make_shared<RecordingSink>();
  auto& sink = *sink_handle;
  auto streamer = std::make_shared<app::log_streamer::LogStreamer>();
  ASSERT_TRUE(app::log_streamer::start_log_streamer(sink_handle, streamer));

  ASSERT_TRUE(cv::connect_vpn(manager_, lab()));
  ASSERT_TRUE(reaches(State::Connected));
  ASSERT_TRUE(cv::disconnect_vpn(manager_));
  ASSERT_TRUE(eventually([&] { return !sink.batches().empty(); }, 10s));
  // The first batch may not be the last, so this leaves time for the rest before the ids are
  // collected.
  std::this_thread::sleep_for(1500ms);

  std::vector<std::uint64_t> ids;
  for (const auto& batch : sink.batches())
    for (const auto& entry : batch) {
      std::vector<std::string> keys;
      for (const auto& [key, value] : entry.items()) keys.push_back(key);
      EXPECT_EQ(keys, (std::vector<std::string>{"id", "timestamp", "level", "message"}));
      ids.push_back(entry["id"].get<std::uint64_t>());
    }
  ASSERT_FALSE(ids.empty());
  // The ids of all batches form one list that must rise strictly: 7, 7 (a repeat) and 8, 7 (wrong
  // order) both fail, while a gap such as 7, 9 is allowed.
  for (std::size_t i = 1; i < ids.size(); ++i) EXPECT_LT(ids[i - 1], ids[i]) << "each entry once, oldest first";
  // Marks where the batches after the restart begin, so the search below skips the earlier ones,
  // whose low ids would match by mistake.
  const auto before_restart = sink.batches().size();
  const auto last_before = ids.back();

  ASSERT_EQ(request("restart-helper"), "ok");
  ASSERT_TRUE(cv::connect_vpn(manager_, lab()));
  ASSERT_TRUE(reaches(State::Connected));
  ASSERT_TRUE(cv::disconnect_vpn(manager_));
  // The new helper counts from 1 again; its entries still arrive.
  ASSERT_TRUE(eventually(
      [&] {
        auto batches = sink.batches();
        // A first id below the last old one proves that the entry came from the new helper: with
        // 40 as the last id, a batch starting at 1 matches. The check for an empty batch comes
        // first because element 0 is read right after it.
        for (std::size_t i = before_restart; i < batches.size(); ++i)
          if (!batches[i].empty() && batches[i][0]["id"].get<std::uint64_t>() < last_before) return true;
        return false;
      },
      15s));
  // Ends the streaming while the sink it delivers to is still in scope.
  streamer->stop();
}

}  // namespace

/*
 * Starts the fake service as a child process, talks to it over TLS and builds the environment a
 * service test runs in. SetUp creates the temporary directory, the child and the log capture, then
 * sets variables that point at them, so a client must be created after it. Tests steer the child
 * with control calls, and then look at the requests it recorded, the key entry and the files the
 * fake browser wrote. TearDown deletes the key entry, then drops the members in reverse order of
 * creation.
 */
#include "tests/app/bkm_client/service_fixture.hpp"

#include <cstdlib>
#include <fstream>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <httplib.h>
#include <keyutils.h>
#include <spdlog/spdlog.h>

#include "app/bkm_client/bkm_client.hpp"
#include "app/bkm_client/key_store.hpp"
#include "common/log/log.hpp"

extern char** environ;

namespace vantory::test {

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "vantory-service-test-XXXXXX").string();
  // mkdtemp overwrites the six X characters in place, so the pattern must be a writable string;
  // the finished name is kept once the call succeeds.
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ec;
  // A test may have taken permissions away from the directory; giving them back lets remove_all
  // list and unlink its entries. The error_code forms keep the destructor from throwing.
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all, ec);
  std::filesystem::remove_all(path_, ec);
}

std::string shell_quoted(const std::string& text) {
  std::string out = "'";
  // A single quote closes the quoted word, adds an escaped quote and opens it again: a'b becomes
  // 'a'\''b'. Empty text gives '', which is still one word.
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

std::string as_user_through_sandbox(const std::string& uid, const std::string& program) {
  // The program is quoted but uid goes in as it is, so it must be a plain number. The caller can
  // append arguments to the result.
  return "timeout 60 " + shell_quoted(VANTORY_HELPER_SANDBOX) + " setpriv --reuid=" + uid + " --regid=" + uid +
         " --clear-groups -- " + shell_quoted(program);
}

FakeService::FakeService() {
  std::string pattern = (std::filesystem::temp_directory_path() / "vantory-fake-service-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  dir_ = pattern;
  int out[2];
  // Both pipe ends close in the child on exec, while the copy made on its standard output stays
  // open. Once the parent closes its own write end, the child's exit shows up as end of file.
  if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  std::string program = VANTORY_FAKE_SERVICE_PROGRAM;
  std::string dir = dir_.string();
  char* argv[] = {program.data(), const_cast<char*>("--state-dir"), dir.data(), const_cast<char*>("--lifetime-s"),
                  const_cast<char*>("300"), nullptr};
  if (posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv, environ) != 0)
    throw std::runtime_error("cannot start the fake service");
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  std::string line;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // The line may arrive in pieces, so reading goes on until a newline. Polling in 200 ms steps
  // lets the 20 second limit be checked even when the child prints nothing.
  while (line.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    pollfd p{out[0], POLLIN, 0};
    if (::poll(&p, 1, 200) <= 0) continue;
    char buf[64];
    ssize_t n = ::read(out[0], buf, sizeof buf);
    if (n <= 0) break;
    line.append(buf, static_cast<std::size_t>(n));
  }
  ::close(out[0]);
  // For "READY 43210\n" the prefix is six characters long, and stoi stops at the newline, which
  // gives 43210.
  if (line.rfind("READY ", 0) != 0) throw std::runtime_error("the fake service did not start: " + line);
  port_ = std::stoi(line.substr(6));
}

FakeService::~FakeService() {
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    // Waiting reaps the child and makes sure it has stopped writing before its state directory is
    // removed.
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
  std::error_code ec;
  std::filesystem::remove_all(dir_, ec);
}

json FakeService::call(const std::string& method, const std::string& path, const json& body) {
  httplib::SSLClient client("127.0.0.1", port_);
  client.set_ca_cert_path(ca_path().c_str());
  client.enable_server_certificate_verification(true);
  // The fake is a sanitizer build and may share two busy cores with a window suite: its control
  // answers are small, but it can be off the processor for seconds.
  client.set_connection_timeout(15, 0);
  client.set_read_timeout(30, 0);
  // Whatever is neither GET nor DELETE is sent as a POST, and the body goes out in that case
  // alone.
  httplib::Result result = method == "GET"      ? client.Get(path.c_str())
                           : method == "DELETE" ? client.Delete(path.c_str())
                                                : client.Post(path.c_str(), body.dump(), "application/json");
  if (!result) throw std::runtime_error("fake service control call failed: " + httplib::to_string(result.error()));
  if (result->status != 200) throw std::runtime_error("fake service refused " + path + ": " + result->body);
  return json::parse(result->body);
}

std::vector<json> FakeService::requests_to(const std::string& method, const std::string& path) {
  std::vector<json> out;
  for (auto& entry : requests())
    if (entry["method"] == method && entry["path"] == path) out.push_back(entry);
  return out;
}

struct LogCapture::Sink : spdlog::sinks::base_sink<std::mutex> {
  // The base sink's own mutex covers writing; this one also covers LogCapture::lines(), which
  // reads from the test's thread without going through the base.
  std::mutex lines_mutex;
  std::vector<std::string> lines;
  void sink_it_(const spdlog::details::log_msg& msg) override {
    std::lock_guard lock(lines_mutex);
    lines.emplace_back(fmt::format("{} {}", spdlog::level::to_string_view(msg.level),
                                   std::string_view(msg.payload.data(), msg.payload.size())));
  }
  void flush_() override {}
};

LogCapture::LogCapture() : sink_(std::make_shared<Sink>()) {
  auto logger = std::make_shared<spdlog::logger>("test", sink_);
  log::install_logger(logger, spdlog::level::trace);
}

LogCapture::~LogCapture() = default;

std::vector<std::string> LogCapture::lines() const {
  std::lock_guard lock(sink_->lines_mutex);
  return sink_->lines;
}

std::size_t LogCapture::count(const std::string& needle) const {
  std::size_t n = 0;
  for (const auto& line : lines())
    if (line.find(needle) != std::string::npos) ++n;
  return n;
}

std::string LogCapture::all() const {
  std::string out;
  for (const auto& line : lines()) out += line + "\n";
  return out;
}

void ServiceTest::SetUp() {
  temp = std::make_unique<TempDir>();
  fake = std::make_unique<FakeService>();
  logs = std::make_unique<LogCapture>();
  ::setenv("VANTORY_TEST_BKM_BASE_URL", fake->base_url().c_str(), 1);
  ::setenv("VANTORY_TEST_CA_BUNDLE", fake->ca_path().c_str(), 1);
  // The process keyring: this test's own, gone when the test process ends.
  ::setenv("VANTORY_TEST_KEYRING", "@p", 1);
  // The 1 asks the kernel to create the keyring if the process has none yet.
  keyctl_get_keyring_ID(KEY_SPEC_PROCESS_KEYRING, 1);
  ::setenv("XDG_DATA_HOME", (temp->path() / "data").c_str(), 1);
  ::setenv("FAKE_XDG_OPEN_LOG", (temp->path() / "browser.log").c_str(), 1);
  ::unsetenv("FAKE_XDG_OPEN_MODE");
  std::string path = std::string(VANTORY_FAKE_BROWSER_DIR) + ":" + (std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin");
  ::setenv("PATH", path.c_str(), 1);
  ::setenv("USER", "vantory-user", 1);
  ::unsetenv("SUDO_USER");
}

void ServiceTest::TearDown() {
  // Tests run in one process share its keyring, so an entry left here would sign the next one in.
  // A missing entry is no error.
  if (auto entry = bkm::KeyEntry::open(bkm::kKeyService, bkm::kKeyEntryName)) (void)entry->remove();
  logs.reset();
  fake.reset();
  temp.reset();
}

std::optional<std::string> ServiceTest::stored_cookies() {
  auto entry = bkm::KeyEntry::open(bkm::kKeyService, bkm::kKeyEntryName);
  // No entry gives nullopt, while an entry holding empty text gives "". Tests tell the two apart.
  if (!entry) return std::nullopt;
  auto text = entry->read();
  if (!text) return std::nullopt;
  return *text;
}

void ServiceTest::store_cookies(const std::string& text) {
  auto entry = bkm::KeyEntry::open(bkm::kKeyService, bkm::kKeyEntryName);
  // A failed ASSERT leaves this helper but not the test that called it; the test is marked failed
  // and runs on.
  ASSERT_TRUE(entry.has_value());
  ASSERT_TRUE(entry->write(text).has_value());
}

std::vector<std::string> ServiceTest::browser_calls() {
  std::vector<std::string> out;
  std::ifstream in(temp->path() / "browser.log");
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

bool ServiceTest::wait_for_browser(std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    // The marker file outlives a sign-in, so a test that signs in repeatedly has to remove it
    // before each round.
    if (std::filesystem::exists(temp->path() / "browser.log.done")) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

std::string ServiceTest::browser_page() {
  std::ifstream in(temp->path() / "browser.log.page");
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace vantory::test

#pragma once
// A private world for one installation test: a directory under /tmp with
// - bin/, the whole PATH: the dialog stubs (zenity, kdialog), the package managers (for `which`)
//   and links to the few real tools the tests use;
// - sys/, the test build's system root (VANTORY_TEST_SYSTEM_ROOT): the programs the
//   application names by absolute path (sudo, systemctl, sh, ...) at sys/usr/bin/sudo,
//   sys/bin/systemctl, ... as recording stubs or links to the real ones, and this machine's
//   OpenVPN at sys/usr/sbin/openvpn.
// Each stub call is one JSON line in calls.jsonl. Going away stops any helper the test started
// and removes the directory.
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "app/events/event_sink.hpp"

namespace vantory::test {

inline const std::vector<std::string> kNoStubs;
inline const std::vector<std::string> kDefaultStubs = {"sudo", "systemctl", "zenity"};
inline const std::vector<std::string> kTools = {"sh",  "dash", "cp",    "mv",   "chmod", "chown",   "rm",
                                                "mkdir", "cat", "install", "which", "env", "sleep", "id",
                                                "stty", "true", "false", "ls",  "python3"};

class StubWorld {
 public:
  explicit StubWorld(const std::vector<std::string>& stubs = kDefaultStubs,
                     const std::vector<std::string>& tools = kTools) {
    char pattern[] = "/tmp/vantory-install-test-XXXXXX";
    root_ = ::mkdtemp(pattern);
    ::chmod(root_.c_str(), 0755);
    bin_ = root_ / "bin";
    sys_ = root_ / "sys";
    std::filesystem::create_directory(bin_);
    for (const char* dir : {"usr/bin", "bin"}) std::filesystem::create_directories(sys_ / dir);
    std::filesystem::permissions(sys_, std::filesystem::perms(0755));
    for (const auto& stub : stubs) {
      auto fixed = system_path(stub);
      if (!fixed.empty()) std::filesystem::create_symlink(VANTORY_RECORDING_STUB, sys_ / fixed.relative_path());
      // sudo and systemctl exist only at their fixed places; dialogs and package managers are
      // also found through PATH (the prompt script and `which` look there).
      if (stub != "sudo" && stub != "systemctl") std::filesystem::create_symlink(VANTORY_RECORDING_STUB, bin_ / stub);
    }
    // The real programs the application may have root run by absolute path.
    if (!tools.empty())
      for (const char* real : {"/bin/sh", "/bin/mkdir", "/bin/rm", "/bin/true", "/bin/false", "/usr/bin/id"})
        std::filesystem::create_symlink(real, sys_ / std::filesystem::path(real).relative_path());
    // This machine's OpenVPN at its fixed place, as the environment check looks for it.
    if (std::filesystem::exists("/usr/sbin/openvpn")) {
      std::filesystem::create_directories(sys_ / "usr/sbin");
      std::filesystem::create_symlink("/usr/sbin/openvpn", sys_ / "usr/sbin/openvpn");
    }
    for (const auto& tool : tools) {
      for (const char* dir : {"/usr/bin", "/bin", "/usr/sbin", "/sbin"}) {
        auto real = std::filesystem::path(dir) / tool;
        if (std::filesystem::exists(real)) {
          std::filesystem::create_symlink(real, bin_ / tool);
          break;
        }
      }
    }
    std::ofstream(root_ / "calls.jsonl").close();
    ::setenv("PATH", bin_.c_str(), 1);
    ::setenv("VANTORY_TEST_SYSTEM_ROOT", sys_.c_str(), 1);
    ::setenv("VANTORY_STUB_STATE", root_.c_str(), 1);
    ::unsetenv("XDG_RUNTIME_DIR");
    ::unsetenv("TMPDIR");
  }

  ~StubWorld() {
    stop_helpers();
    ::unsetenv("VANTORY_TEST_SYSTEM_ROOT");
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }

  const std::filesystem::path& root() const { return root_; }
  const std::filesystem::path& bin() const { return bin_; }
  const std::filesystem::path& sys() const { return sys_; }

  // Where the application looks for a stubbed program (empty: only on PATH).
  static std::filesystem::path system_path(const std::string& program) {
    if (program == "sudo") return "/usr/bin/sudo";
    if (program == "systemctl") return "/bin/systemctl";
    if (program == "apt-get" || program == "dnf" || program == "pacman" || program == "zypper")
      return "/usr/bin/" + program;
    return {};
  }

  // Every stub call so far, in order.
  std::vector<nlohmann::json> calls() const {
    std::vector<nlohmann::json> out;
    std::ifstream in(root_ / "calls.jsonl");
    for (std::string line; std::getline(in, line);)
      if (!line.empty()) out.push_back(nlohmann::json::parse(line));
    return out;
  }

  std::vector<nlohmann::json> calls_of(const std::string& prog) const {
    std::vector<nlohmann::json> out;
    for (auto& call : calls())
      if (call["prog"] == prog) out.push_back(call);
    return out;
  }

  // Each sudo call as "sudo FLAGS ARGS" joined by spaces (arguments with line feeds shortened,
  // the system root left out, so programs read as the release build names them).
  std::vector<std::string> sudo_lines() const {
    std::vector<std::string> out;
    for (auto& call : calls_of("sudo")) {
      std::string line = "sudo";
      for (auto& flag : call["flags"]) line += " " + flag.get<std::string>();
      for (auto& arg : call["args"]) {
        auto text = arg.get<std::string>();
        if (text.starts_with(sys_.string() + "/")) text = text.substr(sys_.string().size());
        if (auto nl = text.find('\n'); nl != std::string::npos) text = text.substr(0, nl) + "...";
        line += " " + text;
      }
      out.push_back(line);
    }
    return out;
  }

  void cache_sudo_credentials() const { std::ofstream(root_ / "sudo-cached").close(); }
  void forget_sudo_credentials() const { std::filesystem::remove(root_ / "sudo-cached"); }

  // A resource directory whose "vantory-helper" is a link to program.
  std::filesystem::path resource_dir_with(const std::filesystem::path& program) const {
    auto dir = root_ / "resources";
    std::filesystem::create_directories(dir);
    std::filesystem::remove(dir / "vantory-helper");
    std::filesystem::create_symlink(program, dir / "vantory-helper");
    return dir;
  }

  // A copy of the old test helper reporting the given version.
  std::filesystem::path old_helper(const std::string& version) const {
    std::ifstream in(VANTORY_FAKE_HELPER);
    std::string text((std::istreambuf_iterator<char>(in)), {});
    text.replace(text.find("@VERSION@"), 9, version);
    auto path = root_ / ("old-helper-" + version);
    std::ofstream(path) << text;
    ::chmod(path.c_str(), 0755);
    return path;
  }

  // Stops, by their ids, the helpers this test started: the service the systemctl stub ran
  // and the helpers the sudo stub exec'd for a direct start.
  void stop_helpers() const {
    std::vector<pid_t> pids;
    std::ifstream pid_file(root_ / "service.pid");
    if (pid_t pid = 0; pid_file >> pid && pid > 0) pids.push_back(pid);
    for (auto& call : calls_of("sudo"))
      if (call.contains("pid") && call["result"] == "exec") pids.push_back(call["pid"].get<pid_t>());
    for (pid_t pid : pids) {
      // A process that is ending fails the read (ESRCH), which the stream turns into an
      // exception: such a process needs no stopping.
      std::string args;
      try {
        std::ifstream cmdline("/proc/" + std::to_string(pid) + "/cmdline");
        args.assign(std::istreambuf_iterator<char>(cmdline), {});
      } catch (const std::ios_base::failure&) {
        continue;
      }
      if (args.find("vantory-helper") != std::string::npos || args.find("old-helper") != std::string::npos)
        ::kill(pid, SIGKILL);
    }
  }

 private:
  std::filesystem::path root_;
  std::filesystem::path bin_;
  std::filesystem::path sys_;
};

// Records the events a command emits.
class RecordingSink : public app::EventSink {
 public:
  void emit(std::string_view event, const nlohmann::ordered_json& payload) override {
    std::lock_guard lock(mutex_);
    events_.emplace_back(std::string(event), payload.is_string() ? payload.get<std::string>() : payload.dump());
  }
  std::vector<std::pair<std::string, std::string>> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }
  std::vector<std::string> texts(const std::string& event) const {
    std::vector<std::string> out;
    for (auto& [name, text] : events())
      if (name == event) out.push_back(text);
    return out;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::pair<std::string, std::string>> events_;
};

}  // namespace vantory::test

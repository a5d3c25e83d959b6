/*
 * Implements the window, application, menu and connection interfaces in memory, so tests can run
 * without a desktop or a helper. The fakes record what they are asked to do, and public fields
 * make chosen calls fail. FakeApp passes events to its FakeWindow and holds main-thread work until
 * the test calls pump. Except in FakeMenu, which has no lock, a mutex guards the recorded calls.
 */
#pragma once
// Stand-ins for the window shell and the connection, for the registry and tray tests.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/tray/tray_menu.hpp"
#include "app/tray/tray_vpn.hpp"
#include "shell/shell.hpp"

namespace vantory::testing {

using Json = nlohmann::ordered_json;

// A window that records what it was asked to do, in order.
class FakeWindow final : public shell::Window {
 public:
  explicit FakeWindow(std::string label) : label_(std::move(label)) {}
  const std::string& label() const override { return label_; }
  shell::Result<> show() override { return record("show"); }
  shell::Result<> hide() override { return record("hide"); }
  shell::Result<> unminimize() override { return record("unminimize"); }
  shell::Result<> set_focus() override { return record("set_focus"); }
  shell::Result<bool> is_visible() override { return true; }
  shell::Result<> emit(std::string_view event, const Json& payload) override {
    std::lock_guard lock(mutex_);
    // A refused emit leaves no trace in either list, unlike the calls that go through record.
    if (fail_emit) return std::unexpected(std::string("emit refused"));
    events_.emplace_back(std::string(event), payload);
    // The event also goes into calls_, so its order against other calls can be checked: show() and
    // then emit("tick") give "show", "emit tick".
    calls_.push_back("emit " + std::string(event));
    return {};
  }

  std::vector<std::string> calls() const {
    // The caller gets a copy made under the lock, so it can inspect it while other threads keep
    // calling.
    std::lock_guard lock(mutex_);
    return calls_;
  }
  std::vector<std::pair<std::string, Json>> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }

  std::string fail_call;  // a call name that fails
  bool fail_emit = false;

 private:
  shell::Result<> record(const std::string& call) {
    std::lock_guard lock(mutex_);
    // Recorded before the failure check, so a refused call still shows up. With fail_call set to
    // "hide", hide() is listed and returns "hide refused".
    calls_.push_back(call);
    if (call == fail_call) return std::unexpected(call + " refused");
    return {};
  }
  std::string label_;
  mutable std::mutex mutex_;
  std::vector<std::string> calls_;
  std::vector<std::pair<std::string, Json>> events_;
};

// The application: managed state, one optional window, a main-thread queue the test pumps.
class FakeApp final : public shell::AppHandle {
 public:
  const shell::Context& context() const override { return context_; }
  shell::StateRegistry& states() override { return states_; }
  std::shared_ptr<shell::Window> get_window(std::string_view label) override {
    // Resetting main_window imitates a missing window: this lookup gives null, and emit_to then
    // answers "no window".
    if (main_window && label == main_window->label()) return main_window;
    return nullptr;
  }
  shell::Result<> emit_to(std::string_view label, std::string_view event, const Json& payload) override {
    auto window = get_window(label);
    if (!window) return std::unexpected(std::string("no window"));
    return window->emit(event, payload);
  }
  shell::Result<> emit(std::string_view event, const Json& payload) override {
    return emit_to("main", event, payload);
  }
  // The work is only queued here and later runs on whichever thread calls pump.
  shell::Result<> run_on_main_thread(std::function<void()> work) override {
    std::lock_guard lock(mutex_);
    if (refuse_main_thread) return std::unexpected(std::string("event loop is gone"));
    queue_.push_back(std::move(work));
    return {};
  }
  shell::Result<std::shared_ptr<shell::Tray>> create_tray(shell::TraySpec) override {
    return std::unexpected(std::string("no tray here"));
  }
  void open_dialog(shell::OpenDialogOptions,
                   std::function<void(std::optional<std::vector<std::filesystem::path>>)> done) override {
    // Both dialogs answer at once with no choice, on the calling thread and before the call
    // returns.
    done(std::nullopt);
  }
  void save_dialog(shell::SaveDialogOptions, std::function<void(std::optional<std::filesystem::path>)> done) override {
    done(std::nullopt);
  }
  bool is_save_path_granted(const std::filesystem::path&) const override { return false; }
  shell::Result<> open_url(std::string_view) override { return {}; }
  // Only stores the status and wakes waiters; the test process goes on. A later call overwrites
  // the status.
  void exit(int status) override {
    std::lock_guard lock(mutex_);
    exit_status_ = status;
    exited_.notify_all();
  }

  // Runs the work queued for the main thread, as the event loop would; returns how much ran.
  std::size_t pump() {
    std::deque<std::function<void()>> work;
    {
      std::lock_guard lock(mutex_);
      // The queue is emptied under the lock, but the work runs without it, because an item may
      // call run_on_main_thread, which takes the same mutex. Items added meanwhile wait for the
      // next pump: if the first of two items queues a third, this call returns 2 and the next
      // returns 1.
      work.swap(queue_);
    }
    for (auto& item : work) item();
    return work.size();
  }

  std::optional<int> wait_for_exit(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    // The condition is checked before waiting, so an exit that has already happened returns at
    // once. If the limit passes first, the result is empty.
    exited_.wait_for(lock, limit, [&] { return exit_status_.has_value(); });
    return exit_status_;
  }

  std::shared_ptr<FakeWindow> main_window = std::make_shared<FakeWindow>("main");
  bool refuse_main_thread = false;

 private:
  shell::Context context_;
  shell::StateRegistry states_;
  std::mutex mutex_;
  std::condition_variable exited_;
  std::deque<std::function<void()>> queue_;
  std::optional<int> exit_status_;
};

// A menu that keeps each item's text and enabled flag and the icon; it can be told to fail
// from a given call on.
class FakeMenu final : public app::tray::TrayMenu {
 public:
  struct Item {
    std::string text;
    bool enabled = false;
  };

  FakeMenu() {
    // Starts from the real menu table, so tests see the initial texts and flags. Entries without
    // an item id are left out, since nothing can address them.
    for (const auto& entry : app::tray::kMenuEntries)
      if (entry.item) items[*entry.item] = Item{std::string(entry.text), entry.enabled};
  }
  app::tray::TrayResult set_text(app::tray::ItemId item, std::string_view text) override {
    // The count comes first, so a failing call changes neither the items nor the icon.
    if (auto r = count(); !r) return r;
    items[item].text = std::string(text);
    return {};
  }
  app::tray::TrayResult set_enabled(app::tray::ItemId item, bool enabled) override {
    if (auto r = count(); !r) return r;
    items[item].enabled = enabled;
    return {};
  }
  app::tray::TrayResult set_icon(app::tray::Icon value) override {
    if (auto r = count(); !r) return r;
    icon = value;
    return {};
  }
  bool shown() const override { return icon_shown; }

  std::map<app::tray::ItemId, Item> items;
  std::optional<app::tray::Icon> icon;
  bool icon_shown = true;  // whether the desktop shows the tray icon
  int calls = 0;
  int fail_from_call = -1;  // 0-based call index from which every call fails; -1 never
  // Limits how many calls fail, after which they succeed again. With fail_from_call 2 and
  // failures_left 1, calls 0 and 1 succeed, call 2 fails and call 3 succeeds.
  int failures_left = 1 << 30;

 private:
  app::tray::TrayResult count() {
    // Failed calls use up an index too, so calls counts attempts and not successes.
    int index = calls++;
    if (fail_from_call >= 0 && index >= fail_from_call && failures_left > 0) {
      --failures_left;
      return std::unexpected(std::string("menu call failed"));
    }
    return {};
  }
};

// The connection, with a status the test sets and the calls it received.
class FakeVpn final : public app::tray::TrayVpn {
 public:
  std::expected<app::vpn::VpnStatus, std::string> get_status() override {
    std::lock_guard lock(mutex_);
    if (status_fails) return std::unexpected(std::string("status unavailable"));
    return status;
  }
  std::expected<void, std::string> connect(const app::vpn::VpnConfig& config) override {
    std::lock_guard lock(mutex_);
    // Only the request is recorded. The status stays as it was until the test changes it, for
    // example with set_state.
    connects.push_back(config);
    return {};
  }
  std::expected<void, std::string> disconnect() override {
    std::lock_guard lock(mutex_);
    ++disconnects;
    return {};
  }
  void set_state(app::vpn::ConnectionState state) {
    std::lock_guard lock(mutex_);
    status.state = state;
  }

  // Guards the public fields below. A test that touches them directly while another thread uses
  // this object must hold it, but must release it before calling the methods, which lock it
  // themselves.
  std::mutex mutex_;
  app::vpn::VpnStatus status;
  bool status_fails = false;
  std::vector<app::vpn::VpnConfig> connects;
  int disconnects = 0;
};

}  // namespace vantory::testing

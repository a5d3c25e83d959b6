#pragma once
// The running application behind AppHandle: its windows, trays, dialogs, the main-thread
// queue and the end of the event loop.
#include <webkit2/webkit2.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "shell/dialogs.hpp"
#include "shell/shell.hpp"
#include "shell/window.hpp"

namespace vantory::shell::detail {

// Work posted from another thread that the main thread has not run by then is reported as an
// error instead of blocking the caller for ever (the main thread may be waiting on a socket).
inline constexpr auto kMainThreadWait = std::chrono::seconds(5);

class AppImpl final : public AppHandle {
 public:
  AppImpl(Context context, std::shared_ptr<StateRegistry> states, std::vector<Extension> extensions,
          WindowEventHandler handler, Dispatcher dispatcher);

  const Context& context() const override { return context_; }
  StateRegistry& states() override { return *states_; }
  std::shared_ptr<Window> get_window(std::string_view label) override;
  Result<> emit_to(std::string_view label, std::string_view event, const Json& payload) override;
  Result<> emit(std::string_view event, const Json& payload) override;
  Result<> run_on_main_thread(std::function<void()> work) override;
  Result<std::shared_ptr<Tray>> create_tray(TraySpec spec) override;
  void open_dialog(OpenDialogOptions options, PathsDone done) override;
  void save_dialog(SaveDialogOptions options, PathDone done) override;
  bool is_save_path_granted(const std::filesystem::path& path) const override {
    return dialogs_.is_save_path_granted(path);
  }
  Result<> open_url(std::string_view url) override;
  void exit(int status) override;

  bool on_main_thread() const { return std::this_thread::get_id() == main_thread_; }

  // Runs fn on the main thread and hands back its result; waits a bounded time when posted.
  template <class T>
  T on_main(std::function<T()> fn) {
    if (on_main_thread()) return fn();
    auto promise = std::make_shared<std::promise<T>>();
    auto future = promise->get_future();
    auto posted = run_on_main_thread([promise, fn = std::move(fn)] { promise->set_value(fn()); });
    if (!posted) return std::unexpected(posted.error());
    if (future.wait_for(kMainThreadWait) != std::future_status::ready)
      return std::unexpected(std::string("The main thread did not respond in time"));
    return future.get();
  }

  // Creates the windows, runs the set-up step and then the event loop until exit().
  Result<> start(const SetupStep& setup);
  int exit_status() const { return exit_status_.load(); }

  void window_event(WindowImpl& window, WindowEvent& event);
  void forget_window(WindowImpl* window);
  const std::string& token() const { return token_; }
  bool has_extension(Extension e) const;
  const Dispatcher& dispatcher() const { return dispatcher_; }
  Dialogs& dialogs() { return dialogs_; }
  // The first tray built, or nullptr.
  std::shared_ptr<Tray> first_tray();
  // The web view WebDriver drives (the first window's).
  WebKitWebView* automation_view();

 private:
  Result<> create_window(const WindowConfig& config);

  Context context_;
  std::shared_ptr<StateRegistry> states_;
  std::vector<Extension> extensions_;
  WindowEventHandler window_handler_;
  Dispatcher dispatcher_;
  std::string token_;
  std::thread::id main_thread_;
  std::atomic<bool> ending_{false};
  std::atomic<int> exit_status_{0};
  bool automation_ = false;
  WebKitWebContext* web_context_ = nullptr;
  Dialogs dialogs_;

  std::mutex windows_mutex_;
  std::vector<std::shared_ptr<WindowImpl>> windows_;
  std::mutex tray_mutex_;
  std::vector<std::shared_ptr<Tray>> trays_;
};

}  // namespace vantory::shell::detail

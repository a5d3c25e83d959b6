/*
 * Holds the state of one run and joins the pages, the windows and the application's callbacks.
 * start() belongs on the constructing thread: it prepares GTK, the web context and the windows in
 * that order, runs the set-up step and then blocks in the event loop. Other threads reach that
 * loop through run_on_main_thread, which accepts work until ending_ is set. The window and tray
 * lists each have their own mutex, while the web context fields are written once in start() and
 * read without a lock.
 */
#pragma once
// The running application behind AppHandle: its windows, trays, dialogs, the main-thread
// queue and the end of the event loop.
#include <webkit2/webkit2.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "shell/app_services.hpp"
#include "shell/dialogs.hpp"
#include "shell/shell.hpp"
#include "shell/window.hpp"

namespace vantory::shell::detail {

class AppImpl final : public AppServices {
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

  bool on_main_thread() const override { return std::this_thread::get_id() == main_thread_; }
  const std::string& token() const override { return token_; }
  bool has_extension(Extension e) const override;
  const Dispatcher& dispatcher() const override { return dispatcher_; }
  Dialogs& dialogs() override { return dialogs_; }
  void window_event(Window& window, WindowEvent& event) override;
  void forget_window(const Window* window) override;
  std::shared_ptr<Tray> first_tray() override;
  WebKitWebView* automation_view() override;
#ifdef VANTORY_TESTING
  bool test_operation(Window& caller, const std::string& name, const Json& args, const Reply& reply) override;
#endif

  // Creates the windows, runs the set-up step and then the event loop until exit().
  Result<> start(const SetupStep& setup);
  // Final once start() has returned; it stays 0 if exit() was not called.
  int exit_status() const { return exit_status_.load(); }

 private:
  Result<> create_window(const WindowConfig& config);

  Context context_;
  std::shared_ptr<StateRegistry> states_;
  std::vector<Extension> extensions_;
  WindowEventHandler window_handler_;
  // May be empty; the bridge tests it before calling and then answers that the command was not
  // found.
  Dispatcher dispatcher_;
  std::string token_;
  std::thread::id main_thread_;
  // Set by exit() or when the loop returns, and not cleared again, so an AppImpl serves a single
  // run.
  std::atomic<bool> ending_{false};
  std::atomic<int> exit_status_{0};
  bool automation_ = false;
  // Null until start() has made the web context, so create_window must not be called earlier.
  WebKitWebContext* web_context_ = nullptr;
  Dialogs dialogs_;

  std::mutex windows_mutex_;
  // In order of creation, which automation_view() relies on when it takes the front one.
  std::vector<std::shared_ptr<WindowImpl>> windows_;
  std::mutex tray_mutex_;
  std::vector<std::shared_ptr<Tray>> trays_;
};

}  // namespace vantory::shell::detail

#pragma once
// The running application as the shell's own pieces (windows, the bridge, the web context, the
// test operations) see it: what the application offers beyond AppHandle. The application
// implements it and sits above them, so none of them needs to know it.
#include <webkit2/webkit2.h>

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <string>

#include "shell/dialogs.hpp"
#include "shell/shell.hpp"

namespace vantory::shell::detail {

// Work posted from another thread that the main thread has not run by then is reported as an
// error instead of blocking the caller for ever (the main thread may be waiting on a socket).
inline constexpr auto kMainThreadWait = std::chrono::seconds(5);

class AppServices : public AppHandle {
 public:
  virtual bool on_main_thread() const = 0;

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

  // This run's bridge token: only messages holding it are the page's own.
  virtual const std::string& token() const = 0;
  virtual bool has_extension(Extension e) const = 0;
  virtual const Dispatcher& dispatcher() const = 0;
  virtual Dialogs& dialogs() = 0;

  // Main thread: hands the event to the application's window-event handler.
  virtual void window_event(Window& window, WindowEvent& event) = 0;
  // Main thread: the window is destroyed; the application ends with its last window.
  virtual void forget_window(const Window* window) = 0;

  // The first tray built, or nullptr.
  virtual std::shared_ptr<Tray> first_tray() = 0;
  // The web view WebDriver drives (the first window's).
  virtual WebKitWebView* automation_view() = 0;

#ifdef VANTORY_TESTING
  // Main thread: a "test:" operation from the page in caller; false for a name it does not know.
  virtual bool test_operation(Window& caller, const std::string& name, const Json& args, const Reply& reply) = 0;
#endif
};

}  // namespace vantory::shell::detail

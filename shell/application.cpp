// The running application: windows by label, events to pages, the main-thread queue, the tray,
// the dialogs, the default handler for web addresses and the end of the event loop.
#include "shell/application.hpp"

#include "common/log/log.hpp"
#include "shell/bridge.hpp"
#include "shell/browser.hpp"
#include "shell/image.hpp"
#include "shell/internal.hpp"
#include "shell/tray.hpp"
#include "shell/web_context.hpp"
#include "shell/web_origin.hpp"
#ifdef VANTORY_TESTING
#include "shell/test_operations.hpp"
#endif

namespace vantory::shell::detail {
namespace {

// GLib passes callbacks a bare pointer, so the work travels in a heap object that belongs to the
// idle source until delete_posted frees it.
struct Posted {
  std::function<void()> work;
};

// Exceptions are caught here because they must not unwind through GLib's C frames. G_SOURCE_REMOVE
// makes the work run once; GLib then calls delete_posted.
gboolean run_posted(gpointer data) {
  auto* posted = static_cast<Posted*>(data);
  try {
    posted->work();
  } catch (const std::exception& e) {
    log::error(kLog, "Work on the main thread failed: {}", e.what());
  }
  return G_SOURCE_REMOVE;
}

void delete_posted(gpointer data) { delete static_cast<Posted*>(data); }

}  // namespace

// Must run on the thread that will later call start(), because the id taken here is what
// on_main_thread() compares against.
AppImpl::AppImpl(Context context, std::shared_ptr<StateRegistry> states, std::vector<Extension> extensions,
                 WindowEventHandler handler, Dispatcher dispatcher)
    : context_(std::move(context)),
      states_(std::move(states)),
      extensions_(std::move(extensions)),
      window_handler_(std::move(handler)),
      dispatcher_(std::move(dispatcher)),
      token_(new_bridge_token()),
      main_thread_(std::this_thread::get_id()) {}

// The result shares ownership, so the window object stays valid after the lock is released, even
// if forget_window drops it meanwhile. Should two windows carry the same label, the one created
// first is found.
std::shared_ptr<Window> AppImpl::get_window(std::string_view label) {
  std::lock_guard lock(windows_mutex_);
  for (auto& w : windows_)
    if (w->label() == label) return w;
  return nullptr;
}

Result<> AppImpl::emit_to(std::string_view label, std::string_view event, const Json& payload) {
  auto window = get_window(label);
  if (!window) return std::unexpected("Window " + std::string(label) + " not found");
  return window->emit(event, payload);
}

Result<> AppImpl::emit(std::string_view event, const Json& payload) {
  std::vector<std::shared_ptr<WindowImpl>> all;
  {
    std::lock_guard lock(windows_mutex_);
    // Sending from a copy keeps windows_mutex_ free during the calls. The mutex is not recursive,
    // so a lookup made on this thread from inside emit would otherwise deadlock.
    all = windows_;
  }
  for (auto& w : all) {
    auto sent = w->emit(event, payload);
    // The first failure ends the round: with three windows and an error from the second, the third
    // is not sent the event.
    if (!sent) return sent;
  }
  return {};
}

Result<> AppImpl::run_on_main_thread(std::function<void()> work) {
  if (ending_.load()) return std::unexpected(std::string("The application is shutting down"));
  // Default priority ranks above GTK's redraw and ordinary idle work, so a caller blocked in
  // on_main is not kept waiting behind drawing.
  g_idle_add_full(G_PRIORITY_DEFAULT, run_posted, new Posted{std::move(work)}, delete_posted);
  return {};
}

Result<std::shared_ptr<Tray>> AppImpl::create_tray(TraySpec spec) {
  if (!on_main_thread()) return std::unexpected(std::string("The tray can only be built on the main thread"));
  auto tray = make_tray(std::move(spec));
  if (tray) {
    std::lock_guard lock(tray_mutex_);
    // Only a tray that was built is kept. The share held here keeps it alive even when the caller
    // drops the returned pointer.
    trays_.push_back(*tray);
  }
  return tray;
}

std::shared_ptr<Tray> AppImpl::first_tray() {
  std::lock_guard lock(tray_mutex_);
  return trays_.empty() ? nullptr : trays_.front();
}

namespace {

GtkWindow* dialog_parent(AppHandle& app) {
  // get_window returns the base type, hence the cast to reach the GTK window. The parent is null
  // when no window is labelled "main".
  auto main = std::dynamic_pointer_cast<WindowImpl>(app.get_window("main"));
  return main ? main->gtk_ : nullptr;
}

}  // namespace

void AppImpl::open_dialog(OpenDialogOptions options, PathsDone done) {
  dialogs_.open(dialog_parent(*this), std::move(options), std::move(done));
}

void AppImpl::save_dialog(SaveDialogOptions options, PathDone done) {
  dialogs_.save(dialog_parent(*this), std::move(options), std::move(done));
}

Result<> AppImpl::open_url(std::string_view url) {
  // Checked before anything is started, because xdg-open would also open local files and other
  // schemes.
  if (!is_web_address(url)) return std::unexpected("Only http and https addresses can be opened: " + std::string(url));
  std::string address(url);
  if (auto opened = open_in_browser(address); !opened)
    return std::unexpected("Failed to open " + address + ": " + opened.error());
  return {};
}

void AppImpl::exit(int status) {
  exit_status_.store(status);
  bool was_ending = ending_.exchange(true);
  // The first call alone queues the quit; a later one just replaces the status. Queuing lets any
  // thread call exit(), as gtk_main_quit then runs inside the loop. High priority puts it ahead of
  // work already posted by run_on_main_thread.
  if (!was_ending) g_idle_add_full(G_PRIORITY_HIGH, [](gpointer) -> gboolean {
      gtk_main_quit();
      return G_SOURCE_REMOVE;
    }, nullptr, nullptr);
}

void AppImpl::window_event(Window& window, WindowEvent& event) {
  if (!window_handler_) return;
  try {
    window_handler_(window, event);
  } catch (const std::exception& e) {
    log::error(kLog, "Window event handler failed: {}", e.what());
  }
}

void AppImpl::forget_window(const Window* window) {
  std::lock_guard lock(windows_mutex_);
  std::erase_if(windows_, [window](const auto& w) { return w.get() == window; });
  // Calling exit() with the lock held is possible because it takes no lock itself: it sets two
  // atomics and queues an idle source.
  if (windows_.empty()) exit(0);  // the last window is gone
}

bool AppImpl::has_extension(Extension e) const {
  return std::find(extensions_.begin(), extensions_.end(), e) != extensions_.end();
}

WebKitWebView* AppImpl::automation_view() {
  std::lock_guard lock(windows_mutex_);
  return windows_.empty() ? nullptr : windows_.front()->view_;
}

#ifdef VANTORY_TESTING
bool AppImpl::test_operation(Window& caller, const std::string& name, const Json& args, const Reply& reply) {
  // Every window whose page can speak is one this application built.
  return handle_test_operation(*this, static_cast<WindowImpl&>(caller), name, args, reply);
}
#endif

Result<> AppImpl::create_window(const WindowConfig& config) {
  auto window = std::make_shared<WindowImpl>(*this, config);
  {
    std::lock_guard lock(windows_mutex_);
    // Listed before it is built, so a lookup by label during build() already finds it. The lock
    // ends with this block, so such a lookup does not deadlock.
    windows_.push_back(window);
  }
  window->build(web_context_, automation_);
  return {};
}

Result<> AppImpl::start(const SetupStep& setup) {
  if (!gtk_init_check(nullptr, nullptr)) return std::unexpected(std::string("Failed to initialise GTK (no display)"));
  if (context_.default_icon) {
    if (GdkPixbuf* icon = pixbuf_from_image(*context_.default_icon)) {
      gtk_window_set_default_icon(icon);
      // GTK holds its own reference to the default icon, so ours is released.
      g_object_unref(icon);
    }
  }
  // Must come before the windows: create_window hands web_context_ and automation_ to each
  // build().
  auto web = make_web_context(*this);
  web_context_ = web.context;
  automation_ = web.automation;
  for (const auto& config : context_.windows) {
    if (!config.create) continue;
    auto created = create_window(config);
    if (!created) return created;
  }
  if (setup) {
    // Starts out as success; a thrown exception becomes an ordinary error, so either kind of
    // failure returns before the event loop starts.
    Result<> done;
    try {
      done = setup(*this);
    } catch (const std::exception& e) {
      done = std::unexpected(std::string(e.what()));
    }
    if (!done) return done;
  }
  // The set-up step may already have called exit(), in which case the loop is not entered. If
  // another thread calls it just after this test, the queued quit still ends the loop.
  if (!ending_.load()) gtk_main();
  // From here on nothing runs the queue, so run_on_main_thread has to refuse new work.
  ending_.store(true);
  return {};
}

}  // namespace vantory::shell::detail

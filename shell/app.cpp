// The shell's application: windows with one web view each, the embedded page served from the
// vantory: scheme, the bridge between page and application, dialogs, the default handler and
// the main-thread queue.
#include <sys/random.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <future>
#include <mutex>
#include <set>
#include <thread>

#include "common/fs/private_files.hpp"
#include "common/log/log.hpp"
#include "shell/bridge_script.hpp"
#include "shell/internal.hpp"

namespace vantory::shell {
namespace {

constexpr const char* kLog = "vantory_shell";
constexpr const char* kScheme = "vantory";
// Has no trailing slash. Users of it add one, so that a longer host beginning with the same
// letters is not taken for this origin.
constexpr std::string_view kOrigin = "vantory://app";
// The signal connected in create_window repeats this text as its detail, so the two have to change
// together.
constexpr const char* kChannel = "vantory";
// Work posted from another thread that the main thread has not run by then is reported as an
// error instead of blocking the caller for ever (the main thread may be waiting on a socket).
constexpr auto kMainThreadWait = std::chrono::seconds(5);

// Makes 16 random bytes into 32 hex digits. getrandom may return fewer bytes than asked or be
// interrupted by a signal, so the loop goes on from what it already has.
std::string random_token() {
  unsigned char bytes[16];
  std::size_t got = 0;
  while (got < sizeof bytes) {
    ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
    if (n > 0) got += static_cast<std::size_t>(n);
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char b : bytes) {
    // High half first: the byte 0xa7 becomes "a" and then "7".
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 15]);
  }
  return out;
}

// The replace handler writes U+FFFD for bytes that are not UTF-8, where the default handler would
// throw in the middle of an answer or event.
std::string dump_json(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

bool starts_with_app_origin(const char* uri) {
  if (uri == nullptr) return false;
  std::string_view u(uri);
  return u.size() > kOrigin.size() && u.substr(0, kOrigin.size()) == kOrigin && u[kOrigin.size()] == '/';
}

// A key of the embedded page from a request path, or none for paths that try to leave it.
std::optional<std::string> asset_key(const char* path) {
  if (path == nullptr || path[0] != '/') return std::nullopt;
  std::string key(path);
  // The bare root stands for the start page, which is also what a window with an empty start
  // address ends up loading.
  if (key == "/") return std::string("/index.html");
  // The test is on the plain text, so a harmless name such as "/a..b" is turned down as well.
  if (key.find("..") != std::string::npos || key.find("//") != std::string::npos || key.find('\\') != std::string::npos)
    return std::nullopt;
  return key;
}

bool is_web_address(std::string_view url) {
  GUri* uri = g_uri_parse(std::string(url).c_str(), G_URI_FLAGS_NONE, nullptr);
  if (uri == nullptr) return false;
  std::string scheme = g_uri_get_scheme(uri) != nullptr ? g_uri_get_scheme(uri) : "";
  const char* host = g_uri_get_host(uri);
  bool ok = (scheme == "http" || scheme == "https") && host != nullptr && host[0] != '\0';
  g_uri_unref(uri);
  // Runs over the original text, not the parsed parts, so a blank anywhere in the address is
  // enough to refuse it.
  for (unsigned char c : url)
    if (c < 0x21 || c == 0x7f) ok = false;  // no blanks or control characters
  return ok;
}

// Carries a closure through GLib's untyped data pointer. The idle source owns it and frees it
// through delete_posted.
struct Posted {
  std::function<void()> work;
};

// GLib calls this from C code, which an exception must not pass through, so failures end in the
// log. G_SOURCE_REMOVE makes the work run once.
gboolean run_posted(gpointer data) {
  auto* posted = static_cast<Posted*>(data);
  try {
    posted->work();
  } catch (const std::exception& e) {
    log::error(kLog, "Work on the main thread failed: {}", e.what());
  }
  return G_SOURCE_REMOVE;
}

// Given to GLib as the destroy function of the source, so the closure is freed when the source
// goes away and run_posted must not delete it.
void delete_posted(gpointer data) { delete static_cast<Posted*>(data); }

// A missing key, a value of another type and arguments that are not an object all give none, so
// callers have one case to handle.
std::optional<std::string> string_arg(const Json& args, const char* key) {
  if (!args.is_object()) return std::nullopt;
  auto it = args.find(key);
  if (it == args.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// Strict about the type: the number 1 and the text "true" count as false, like a missing key.
bool bool_arg(const Json& args, const char* key) {
  if (!args.is_object()) return false;
  auto it = args.find(key);
  return it != args.end() && it->is_boolean() && it->get<bool>();
}

// Reads the filters leniently: entries that are not objects are skipped, and so are extensions
// that are not texts. A filter without extensions is still kept.
std::vector<FileFilter> filters_arg(const Json& args) {
  std::vector<FileFilter> filters;
  if (!args.is_object() || !args.contains("filters") || !args["filters"].is_array()) return filters;
  for (const auto& f : args["filters"]) {
    if (!f.is_object()) continue;
    FileFilter filter;
    filter.name = f.value("name", "");
    if (f.contains("extensions") && f["extensions"].is_array())
      for (const auto& ext : f["extensions"])
        if (ext.is_string()) filter.extensions.push_back(ext.get<std::string>());
    filters.push_back(std::move(filter));
  }
  return filters;
}

void add_filters(GtkFileChooser* chooser, const std::vector<FileFilter>& filters) {
  for (const auto& f : filters) {
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, f.name.c_str());
    // Extensions come without the dot, so "ovpn" turns into the pattern "*.ovpn".
    for (const auto& ext : f.extensions) gtk_file_filter_add_pattern(filter, ("*." + ext).c_str());
    gtk_file_chooser_add_filter(chooser, filter);  // takes the floating reference
  }
}

}  // namespace

namespace detail {

// Returns null for an image whose byte count does not fit its size: at four bytes a pixel, 16 by
// 16 needs exactly 1024. The width is widened before multiplying so that the product is not
// computed in int. The caller owns the returned reference.
GdkPixbuf* pixbuf_from_image(const Image& image) {
  if (image.width <= 0 || image.height <= 0 ||
      image.rgba.size() != static_cast<std::size_t>(image.width) * image.height * 4)
    return nullptr;
  // Copies the pixels, so the pixbuf does not depend on the Image living on.
  GBytes* bytes = g_bytes_new(image.rgba.data(), image.rgba.size());
  GdkPixbuf* pixbuf =
      gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, image.width, image.height, image.width * 4);
  // Drops this function's reference; the pixbuf holds its own to the same bytes.
  g_bytes_unref(bytes);
  return pixbuf;
}

}  // namespace detail

class AppImpl;

// The application's handle on one GTK window and its web view. It is held by shared pointers and
// can outlive the GTK window, so the methods that touch GTK first check gtk_ on the main thread
// and report a closed window as an error. Events take a separate route: emit queues the text and
// deliver hands it to the page.
class WindowImpl final : public Window {
 public:
  WindowImpl(AppImpl& app, WindowConfig config) : app_(app), config_(std::move(config)) {}
  const std::string& label() const override { return config_.label; }
  Result<> show() override;
  Result<> hide() override;
  Result<> unminimize() override;
  Result<> set_focus() override;
  Result<bool> is_visible() override;
  Result<> emit(std::string_view event, const Json& payload) override;

  // Runs on the main thread, as it reads view_ and calls WebKit.
  void deliver(const std::string& event, const std::string& payload_text);

  AppImpl& app_;
  WindowConfig config_;
  GtkWindow* gtk_ = nullptr;  // main thread only; null once destroyed
  // Held by the GTK window it was added to; on_destroy clears this pointer together with gtk_.
  WebKitWebView* view_ = nullptr;
  WebKitUserContentManager* content_ = nullptr;
};

// The running application: it owns the windows, trays and web context, checks and routes messages
// from the page, and moves work to the main thread. GTK objects are used on the main thread, while
// the lists and granted paths that other threads may reach have their own mutexes. A start builds
// the web context, then the windows, then runs the setup step and the main loop.
class AppImpl final : public AppHandle {
 public:
  // Must run on the thread that will later run GTK, because that thread's id is recorded here as
  // the main one. The token is also drawn here and stays the same for the whole run.
  AppImpl(Context context, std::shared_ptr<StateRegistry> states, std::vector<Extension> extensions, WindowEventHandler handler,
          Dispatcher dispatcher)
      : context_(std::move(context)),
        states_(std::move(states)),
        extensions_(std::move(extensions)),
        window_handler_(std::move(handler)),
        dispatcher_(std::move(dispatcher)),
        token_(random_token()),
        main_thread_(std::this_thread::get_id()) {}

  const Context& context() const override { return context_; }
  StateRegistry& states() override { return *states_; }

  // Returns a shared pointer, so the window object stays valid after the lock is released. An
  // unknown label gives null, and with duplicate labels the first created wins.
  std::shared_ptr<Window> get_window(std::string_view label) override {
    std::lock_guard lock(windows_mutex_);
    for (auto& w : windows_)
      if (w->label() == label) return w;
    return nullptr;
  }

  Result<> emit_to(std::string_view label, std::string_view event, const Json& payload) override {
    auto window = get_window(label);
    if (!window) return std::unexpected("Window " + std::string(label) + " not found");
    return window->emit(event, payload);
  }

  Result<> emit(std::string_view event, const Json& payload) override {
    // The list is copied so that the lock is not held while events are sent. The first window that
    // fails ends the round, and later windows do not get the event.
    std::vector<std::shared_ptr<WindowImpl>> all;
    {
      std::lock_guard lock(windows_mutex_);
      all = windows_;
    }
    for (auto& w : all) {
      auto sent = w->emit(event, payload);
      if (!sent) return sent;
    }
    return {};
  }

  Result<> run_on_main_thread(std::function<void()> work) override {
    // Once the end has begun the loop may not run again, so the caller gets an error at once
    // instead of work that waits without end.
    if (ending_.load()) return std::unexpected(std::string("The application is shutting down"));
    // Ownership of the closure passes to GLib. G_PRIORITY_DEFAULT places it ahead of ordinary idle
    // work, which runs at a lower priority.
    g_idle_add_full(G_PRIORITY_DEFAULT, run_posted, new Posted{std::move(work)}, delete_posted);
    return {};
  }

  bool on_main_thread() const { return std::this_thread::get_id() == main_thread_; }

  // Runs fn on the main thread and hands back its result; waits a bounded time when posted.
  template <class T>
  T on_main(std::function<T()> fn) {
    // Posting from the main thread and then waiting would block the very thread that has to run
    // the work, so it is called directly.
    if (on_main_thread()) return fn();
    // Shared between the caller and the posted work: after a timeout the caller is gone, yet the
    // work may still run and needs a promise to set.
    auto promise = std::make_shared<std::promise<T>>();
    auto future = promise->get_future();
    auto posted = run_on_main_thread([promise, fn = std::move(fn)] { promise->set_value(fn()); });
    if (!posted) return std::unexpected(posted.error());
    // A timeout does not cancel the work, so its effect may still show up after the caller was
    // told of the failure.
    if (future.wait_for(kMainThreadWait) != std::future_status::ready)
      return std::unexpected(std::string("The main thread did not respond in time"));
    return future.get();
  }

  Result<std::shared_ptr<Tray>> create_tray(TraySpec spec) override {
    if (!on_main_thread()) return std::unexpected(std::string("The tray can only be built on the main thread"));
    auto tray = detail::make_tray(std::move(spec));
    if (tray) {
      // The list keeps a reference, so the tray stays alive even if the caller drops the returned
      // pointer.
      std::lock_guard lock(tray_mutex_);
      trays_.push_back(*tray);
    }
    return tray;
  }

  void open_dialog(OpenDialogOptions options,
                   std::function<void(std::optional<std::vector<std::filesystem::path>>)> done) override;
  void save_dialog(SaveDialogOptions options, std::function<void(std::optional<std::filesystem::path>)> done) override;

  // Compares normalised texts, the same form save_dialog stored, so a relative spelling of a
  // granted path also matches.
  bool is_save_path_granted(const std::filesystem::path& path) const override {
    std::lock_guard lock(granted_mutex_);
    return granted_.contains(normal(path));
  }

  Result<> open_url(std::string_view url) override {
    if (!is_web_address(url)) return std::unexpected("Only http and https addresses can be opened: " + std::string(url));
    std::string address(url);
    // The address is one element of the argument list and no shell is involved, so its characters
    // have no special meaning on the way to xdg-open.
    const char* argv[] = {"xdg-open", address.c_str(), nullptr};
    GPid pid = 0;
    GError* error = nullptr;
    // G_SPAWN_DO_NOT_REAP_CHILD is needed for the child watch below, which collects the process
    // itself.
    auto flags = static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD | G_SPAWN_STDOUT_TO_DEV_NULL |
                                          G_SPAWN_STDERR_TO_DEV_NULL | G_SPAWN_STDIN_FROM_DEV_NULL);
    // Success means that xdg-open was started, not that a browser has opened the address.
    if (!g_spawn_async(nullptr, const_cast<char**>(argv), nullptr, flags, nullptr, nullptr, &pid, &error)) {
      std::string text = error != nullptr ? error->message : "unknown error";
      g_clear_error(&error);
      return std::unexpected("Failed to open " + address + ": " + text);
    }
    // Reaped by the main loop; the handler itself is not waited for.
    g_child_watch_add(pid, [](GPid child, gint, gpointer) { g_spawn_close_pid(child); }, nullptr);
    return {};
  }

  // May be called more than once and from other threads: the latest status wins, but the exchange
  // lets just the first call queue the quit.
  void exit(int status) override {
    exit_status_.store(status);
    bool was_ending = ending_.exchange(true);
    // Queued instead of called directly, so gtk_main_quit runs inside the main loop. The high
    // priority puts it ahead of work posted by run_on_main_thread.
    if (!was_ending) g_idle_add_full(G_PRIORITY_HIGH, [](gpointer) -> gboolean {
        gtk_main_quit();
        return G_SOURCE_REMOVE;
      }, nullptr, nullptr);
  }

  // --- running ------------------------------------------------------------------------------

  Result<> start(const SetupStep& setup);
  int exit_status() const { return exit_status_.load(); }

  void handle_message(WindowImpl& window, JSCValue* value, WebKitScriptMessageReply* reply);
  void handle_invoke(WindowImpl& window, const std::string& name, Json args, Reply reply);
  // Called from GTK signal handlers, which are C callbacks, so an exception is logged here and
  // goes no further. The event is passed by reference so that on_delete can see whether the
  // handler prevented the close.
  void window_event(WindowImpl& window, WindowEvent& event) {
    if (!window_handler_) return;
    try {
      window_handler_(window, event);
    } catch (const std::exception& e) {
      log::error(kLog, "Window event handler failed: {}", e.what());
    }
  }
  void forget_window(WindowImpl* window) {
    std::lock_guard lock(windows_mutex_);
    // May drop the last reference and so destroy the window object; the caller must not touch it
    // afterwards.
    std::erase_if(windows_, [window](const auto& w) { return w.get() == window; });
    // exit does not take windows_mutex_, so it can be called with the lock held.
    if (windows_.empty()) exit(0);  // the last window is gone
  }
  void serve(WebKitURISchemeRequest* request);
  const std::string& token() const { return token_; }
  WebKitWebView* automation_view() {
    std::lock_guard lock(windows_mutex_);
    return windows_.empty() ? nullptr : windows_.front()->view_;
  }

 private:
  // Gives the key under which saved paths are stored and looked up. With /home/u as the working
  // directory, "out/../log.txt" becomes "/home/u/log.txt". If no absolute path can be formed, the
  // path is normalised as given.
  static std::string normal(const std::filesystem::path& path) {
    std::error_code ec;
    auto absolute = std::filesystem::absolute(path, ec);
    return (ec ? path : absolute).lexically_normal().string();
  }
  bool has_extension(Extension e) const {
    return std::find(extensions_.begin(), extensions_.end(), e) != extensions_.end();
  }
  Result<> create_window(const WindowConfig& config);
  WebKitWebContext* make_web_context();
#ifdef VANTORY_TESTING
  bool handle_test_op(WindowImpl& window, const std::string& name, const Json& args, const Reply& reply);
  std::deque<Json> canned_dialog_answers_;
#endif

  Context context_;
  std::shared_ptr<StateRegistry> states_;
  std::vector<Extension> extensions_;
  WindowEventHandler window_handler_;
  Dispatcher dispatcher_;
  std::string token_;
  std::thread::id main_thread_;
  // Goes from false to true and is not reset. It blocks new posts, keeps the quit from being
  // queued twice, and lets start skip the main loop.
  std::atomic<bool> ending_{false};
  std::atomic<int> exit_status_{0};
  // Set by make_web_context and read by create_window, so the context has to exist before the
  // first window.
  bool automation_ = false;
  // Created once in start and shared by the windows, which thus have the same stored page data and
  // scheme handler.
  WebKitWebContext* web_context_ = nullptr;

  // Guards windows_. It is released before events are emitted or handlers are called.
  std::mutex windows_mutex_;
  std::vector<std::shared_ptr<WindowImpl>> windows_;
  std::mutex tray_mutex_;
  std::vector<std::shared_ptr<Tray>> trays_;
  // Mutable because the const query is_save_path_granted has to lock it.
  mutable std::mutex granted_mutex_;
  // Normalised paths picked in save dialogs; entries are added and not removed, so a grant lasts
  // until the process ends.
  std::set<std::string> granted_;
};

// --- windows ----------------------------------------------------------------------------------

Result<> WindowImpl::show() {
  // The check for a closed window sits inside the lambda because gtk_ may be read on the main
  // thread only; a window can close between the call and the moment the work runs.
  return app_.on_main<Result<>>([this]() -> Result<> {
    if (gtk_ == nullptr) return std::unexpected("Window " + config_.label + " is closed");
    gtk_widget_show(GTK_WIDGET(gtk_));
    return {};
  });
}

Result<> WindowImpl::hide() {
  return app_.on_main<Result<>>([this]() -> Result<> {
    if (gtk_ == nullptr) return std::unexpected("Window " + config_.label + " is closed");
    // Hiding leaves the GTK window and its page in place, so show brings back the same state;
    // closing would destroy them.
    gtk_widget_hide(GTK_WIDGET(gtk_));
    return {};
  });
}

Result<> WindowImpl::unminimize() {
  return app_.on_main<Result<>>([this]() -> Result<> {
    if (gtk_ == nullptr) return std::unexpected("Window " + config_.label + " is closed");
    gtk_window_deiconify(gtk_);
    return {};
  });
}

Result<> WindowImpl::set_focus() {
  return app_.on_main<Result<>>([this]() -> Result<> {
    if (gtk_ == nullptr) return std::unexpected("Window " + config_.label + " is closed");
    gtk_window_present(gtk_);
    // Presenting raises the window, and this moves the keyboard focus into the page so that typing
    // reaches it at once.
    if (view_ != nullptr) gtk_widget_grab_focus(GTK_WIDGET(view_));
    return {};
  });
}

Result<bool> WindowImpl::is_visible() {
  return app_.on_main<Result<bool>>([this]() -> Result<bool> {
    if (gtk_ == nullptr) return std::unexpected("Window " + config_.label + " is closed");
    // Turns GTK's int-based gboolean into the bool the result holds.
    return static_cast<bool>(gtk_widget_get_visible(GTK_WIDGET(gtk_)));
  });
}

Result<> WindowImpl::emit(std::string_view event, const Json& payload) {
  std::string name(event);
  // Written out on the caller's thread, so the payload reference need not outlive this call.
  std::string text = dump_json(payload);
  // Success means the event was queued. Whether the page received it is found out later, in
  // deliver, and goes to the log.
  return app_.run_on_main_thread([this, name = std::move(name), text = std::move(text)] { deliver(name, text); });
}

void WindowImpl::deliver(const std::string& event, const std::string& payload_text) {
  // The window may have been destroyed or the page changed since the event was queued. Such an
  // event is dropped quietly, and the token is not handed to a page of another origin.
  if (view_ == nullptr || !starts_with_app_origin(webkit_web_view_get_uri(view_))) return;
  GVariantBuilder args;
  // A dictionary of named values: its keys become the variables token, event and payload that
  // kBody uses, so the names have to agree.
  g_variant_builder_init(&args, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&args, "{sv}", "token", g_variant_new_string(app_.token().c_str()));
  g_variant_builder_add(&args, "{sv}", "event", g_variant_new_string(event.c_str()));
  // Passed as JSON text in a string argument, not pasted into the script, so its content cannot
  // change the code that runs.
  g_variant_builder_add(&args, "{sv}", "payload", g_variant_new_string(payload_text.c_str()));
  // The typeof test makes the event vanish without an error while the page has not set up its
  // receiver.
  static constexpr const char* kBody =
      "const d = window.__vantoryDeliver; if (typeof d === 'function') d(token, event, payload);";
  // The null world name selects the page's own script world, where window.__vantoryDeliver is
  // looked up.
  webkit_web_view_call_async_javascript_function(
      view_, kBody, -1, g_variant_builder_end(&args), nullptr, "vantory://app/bridge", nullptr,
      [](GObject* source, GAsyncResult* result, gpointer) {
        GError* error = nullptr;
        // The finish call hands over a reference to the result, which is of no use here and is
        // released at once.
        JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
        if (value != nullptr) g_object_unref(value);
        if (error != nullptr) {
          log::debug(kLog, "Event delivery failed: {}", error->message);
          g_error_free(error);
        }
      },
      nullptr);
}

// --- web view set-up --------------------------------------------------------------------------

WebKitWebContext* AppImpl::make_web_context() {
  // Local storage and the rest of the page's data live in the per-user data directory, so they
  // survive a restart.
  std::filesystem::path data = std::filesystem::path(g_get_user_data_dir()) / context_.identifier / "webview";
  std::filesystem::path cache = std::filesystem::path(g_get_user_cache_dir()) / context_.identifier / "webview";
  WebKitWebsiteDataManager* manager = nullptr;
  auto data_ok = fs::ensure_private_dir(data);
  auto cache_ok = fs::ensure_private_dir(cache);
  // Both directories must be usable. If either is not, the page runs with in-memory data instead
  // of keeping the application from starting.
  if (data_ok && cache_ok) {
    manager = webkit_website_data_manager_new("base-data-directory", data.c_str(), "base-cache-directory",
                                              cache.c_str(), nullptr);
  } else {
    log::warn(kLog, "Page data is not kept across runs: {}", !data_ok ? data_ok.error() : cache_ok.error());
    manager = webkit_website_data_manager_new_ephemeral();
  }
  WebKitWebContext* web_context = webkit_web_context_new_with_website_data_manager(manager);
  // The context holds its own reference to the manager.
  g_object_unref(manager);
  webkit_web_context_set_cache_model(web_context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);

  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context);
  // WebKit does not treat an unknown scheme like https, so it is told that this one counts as
  // secure and, in the next call, that it takes part in CORS.
  webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);
  // The handler keeps a plain pointer to this object, which works because Builder::run leaves the
  // application object alive until the process ends.
  webkit_web_context_register_uri_scheme(
      web_context, kScheme,
      [](WebKitURISchemeRequest* request, gpointer self) { static_cast<AppImpl*>(self)->serve(request); }, this,
      nullptr);

#ifdef VANTORY_TESTING
  // WebKitWebDriver starts the program with WEBKIT_INSPECTOR_SERVER set; only test builds let
  // it take the window over.
  if (g_getenv("WEBKIT_INSPECTOR_SERVER") != nullptr) {
    automation_ = true;
    webkit_web_context_set_automation_allowed(web_context, TRUE);
    // The plus sign turns the lambda into a plain function pointer, which the G_CALLBACK cast
    // needs.
    g_signal_connect(web_context, "automation-started",
                     G_CALLBACK(+[](WebKitWebContext*, WebKitAutomationSession* session, gpointer self) {
                       WebKitApplicationInfo* info = webkit_application_info_new();
                       webkit_application_info_set_name(info, "vantory-vpn");
                       webkit_application_info_set_version(info, 1, 0, 0);
                       webkit_automation_session_set_application_info(session, info);
                       webkit_application_info_unref(info);
                       // The automation session asks for a view to drive and gets the first
                       // window's existing one instead of a new window.
                       g_signal_connect(session, "create-web-view",
                                        G_CALLBACK(+[](WebKitAutomationSession*, gpointer app) -> WebKitWebView* {
                                          return static_cast<AppImpl*>(app)->automation_view();
                                        }),
                                        self);
                     }),
                     this);
  }
#endif
  return web_context;
}

// Answers a page request in three steps: the address must have our origin, its path must give a
// key, and the key must name an asset. A failure at any step ends in the same "Not found" error,
// as does a context without assets.
void AppImpl::serve(WebKitURISchemeRequest* request) {
  auto key = starts_with_app_origin(webkit_uri_scheme_request_get_uri(request))
                 ? asset_key(webkit_uri_scheme_request_get_path(request))
                 : std::nullopt;
  std::optional<Asset> asset = key && context_.assets ? context_.assets->get(*key) : std::nullopt;
  if (!asset) {
    GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "Not found");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  const auto size = static_cast<gint64>(asset->bytes.size());
  // Copies the bytes, as WebKit reads the stream after this function has returned and the asset is
  // gone.
  GBytes* bytes = g_bytes_new(asset->bytes.data(), asset->bytes.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  // Each object holds a reference to the one inside it, so the local reference can go as soon as
  // the next one is built.
  g_bytes_unref(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, size);
  g_object_unref(stream);
  webkit_uri_scheme_response_set_status(response, 200, "OK");
  webkit_uri_scheme_response_set_content_type(response, asset->media_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", asset->media_type.c_str());
  // Tells the web view to go by the given media type and not to guess one from the content.
  soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
  soup_message_headers_append(headers, "Access-Control-Allow-Origin", std::string(kOrigin).c_str());
  // The policy is sent with HTML documents, as the policy of a document governs the scripts and
  // styles it loads. An empty setting sends no header.
  if (!context_.content_security_policy.empty() && asset->media_type.starts_with("text/html"))
    soup_message_headers_append(headers, "Content-Security-Policy", context_.content_security_policy.c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
}

namespace {

// Decides where the web view may go. Returning TRUE tells WebKit that the decision was made here;
// FALSE leaves it to the default.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer self) {
  auto& window = *static_cast<WindowImpl*>(self);
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
    return FALSE;  // responses: the default
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  // Applies to navigation inside the view. A request for a new window is not let through here even
  // when it leads to our own origin.
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && starts_with_app_origin(uri)) {
    webkit_policy_decision_use(decision);
    return TRUE;
  }
  // Everything else stays out of the web view: a link the user followed to a web address goes
  // to the default browser, any other navigation or new window is refused.
  bool followed = webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED ||
                  webkit_navigation_action_is_user_gesture(action);
  // Requires an action by the user, so a script that changes the location by itself cannot make
  // the browser open pages.
  if (followed && uri != nullptr && is_web_address(uri)) {
    if (auto opened = window.app_.open_url(uri); !opened) log::warn(kLog, "{}", opened.error());
  } else {
    log::warn(kLog, "Refused navigation to {}", uri != nullptr ? uri : "(none)");
  }
  // Applies to both branches above: even when the browser took over the address, the view stays on
  // its current page.
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

// Denies whatever the page asks for, such as location or camera; TRUE keeps WebKit from applying
// its own handling.
gboolean on_permission_request(WebKitWebView*, WebKitPermissionRequest* request, gpointer) {
  webkit_permission_request_deny(request);
  return TRUE;
}

// TRUE tells WebKit that the reply will be given by this code, which may happen long after the
// handler returns.
gboolean on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer self) {
  auto& window = *static_cast<WindowImpl*>(self);
  window.app_.handle_message(window, value, reply);
  return TRUE;
}

// Asks the window event handler before a close. TRUE stops GTK from going on to destroy the
// window, so a handler can keep it, for instance to hide it instead.
gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self) {
  auto& window = *static_cast<WindowImpl*>(self);
  WindowEvent event(WindowEventKind::CloseRequested);
  window.app_.window_event(window, event);
  return event.close_prevented() ? TRUE : FALSE;
}

void on_destroy(GtkWidget*, gpointer self) {
  auto& window = *static_cast<WindowImpl*>(self);
  // The handler hears of this while gtk_ and view_ are still set; they are cleared right after.
  WindowEvent event(WindowEventKind::Destroyed);
  window.app_.window_event(window, event);
  window.gtk_ = nullptr;
  window.view_ = nullptr;
  // Has to come last, because it may free the window object.
  window.app_.forget_window(&window);
}

gboolean on_focus(GtkWidget*, GdkEventFocus* focus, gpointer self) {
  auto& window = *static_cast<WindowImpl*>(self);
  // Both focus signals are connected to this function, and the event's own flag tells them apart.
  WindowEvent event(focus->in ? WindowEventKind::Focused : WindowEventKind::Unfocused);
  window.app_.window_event(window, event);
  // FALSE lets GTK carry on with its own focus handling.
  return FALSE;
}

}  // namespace

// Builds one window in an order that matters: it enters the list first, then the bridge script and
// message handler are put in place, then the view is created with them, and the page is loaded
// after the signals are connected.
Result<> AppImpl::create_window(const WindowConfig& config) {
  auto window = std::make_shared<WindowImpl>(*this, config);
  {
    std::lock_guard lock(windows_mutex_);
    windows_.push_back(window);
  }
  // The signal handlers below get this plain pointer. It stays valid because windows_ owns the
  // object until on_destroy removes it.
  WindowImpl* w = window.get();
  w->gtk_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  GtkWindow* gw = w->gtk_;
  gtk_window_set_title(gw, config.title.c_str());
  gtk_window_set_default_size(gw, config.width, config.height);
  GdkGeometry hints{};
  int mask = 0;
  // One bound is enough: a minimum width of 400 without a height becomes 400 by 0, which leaves
  // the height free.
  if (config.min_width || config.min_height) {
    hints.min_width = config.min_width.value_or(0);
    hints.min_height = config.min_height.value_or(0);
    mask |= GDK_HINT_MIN_SIZE;
  }
  if (config.max_width || config.max_height) {
    // A missing maximum becomes 32767, in effect no limit, since a zero here would be taken as a
    // real bound.
    hints.max_width = config.max_width.value_or(G_MAXINT16);
    hints.max_height = config.max_height.value_or(G_MAXINT16);
    mask |= GDK_HINT_MAX_SIZE;
  }
  if (mask != 0) gtk_window_set_geometry_hints(gw, nullptr, &hints, static_cast<GdkWindowHints>(mask));
  gtk_window_set_resizable(gw, config.resizable);
  gtk_window_set_deletable(gw, config.closable);
  gtk_window_set_decorated(gw, config.decorations);
  gtk_window_set_keep_above(gw, config.always_on_top);
  gtk_window_set_keep_below(gw, config.always_on_bottom);
  if (config.visible_on_all_workspaces) gtk_window_stick(gw);
  gtk_window_set_skip_taskbar_hint(gw, config.skip_taskbar);
  gtk_window_set_accept_focus(gw, config.focusable);
  gtk_window_set_focus_on_map(gw, config.focus);
  if (!config.maximizable || !config.minimizable)
    gtk_window_set_type_hint(gw, GDK_WINDOW_TYPE_HINT_DIALOG);  // desktops offer neither button then
  if (config.center) gtk_window_set_position(gw, GTK_WIN_POS_CENTER);
  // Needs both coordinates; with just one of them the position is left to the setting above or the
  // window manager.
  if (config.x && config.y) gtk_window_move(gw, *config.x, *config.y);
  if (config.transparent) {
    GdkScreen* screen = gtk_widget_get_screen(GTK_WIDGET(gw));
    // Without an RGBA visual the screen cannot show transparency, and the window simply keeps its
    // default visual. It is set here because a widget's visual must be chosen before the widget is
    // realised.
    if (GdkVisual* visual = gdk_screen_get_rgba_visual(screen)) gtk_widget_set_visual(GTK_WIDGET(gw), visual);
    gtk_widget_set_app_paintable(GTK_WIDGET(gw), TRUE);
  }

  w->content_ = webkit_user_content_manager_new();
  std::string script = detail::kBridgeScript;
  // Replaces the first placeholder in a copy of the script. The script must contain it: otherwise
  // find gives npos and replace throws std::out_of_range.
  script.replace(script.find(detail::kBridgeTokenPlaceholder), std::string_view(detail::kBridgeTokenPlaceholder).size(),
                 token_);
  // Limits the script, and the token in it, to pages of our own origin.
  const std::string allow = std::string(kOrigin) + "/*";
  const char* allow_list[] = {allow.c_str(), nullptr};
  // Injected into the top frame, not embedded ones, and at document start, so the bridge is there
  // before the page's own scripts run.
  WebKitUserScript* user_script =
      webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list, nullptr);
  webkit_user_content_manager_add_script(w->content_, user_script);
  webkit_user_script_unref(user_script);
  // The form with a reply gives the page a promise for each message, which handle_message settles
  // through the reply object.
  webkit_user_content_manager_register_script_message_handler_with_reply(w->content_, kChannel, nullptr);
  g_signal_connect(w->content_, "script-message-with-reply-received::vantory", G_CALLBACK(on_script_message), w);

  WebKitSettings* settings = webkit_settings_new();
  // These switches turn off what the embedded page does not need: windows opened by script, access
  // from file addresses, developer tools and swipe navigation.
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_allow_file_access_from_file_urls(settings, FALSE);
  webkit_settings_set_allow_universal_access_from_file_urls(settings, FALSE);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);

  // Built with g_object_new because the web context, content manager and automation flag can be
  // set only during construction.
  w->view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context_, "user-content-manager",
                                          w->content_, "settings", settings, "is-controlled-by-automation",
                                          automation_ ? TRUE : FALSE, nullptr));
  g_object_unref(settings);
  g_signal_connect(w->view_, "decide-policy", G_CALLBACK(on_decide_policy), w);
  g_signal_connect(w->view_, "create", G_CALLBACK(+[](WebKitWebView*, WebKitNavigationAction*, gpointer) -> GtkWidget* {
                     return nullptr;  // no new windows
                   }),
                   nullptr);
  g_signal_connect(w->view_, "permission-request", G_CALLBACK(on_permission_request), nullptr);
  // After a crash of the page's process the GTK window and this application are still there, so a
  // reload is enough to bring the page back.
  g_signal_connect(w->view_, "web-process-terminated",
                   G_CALLBACK(+[](WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer) {
                     log::error(kLog, "The page's process ended (reason {}); reloading", static_cast<int>(reason));
                     webkit_web_view_reload(view);
                   }),
                   nullptr);
  if (config.transparent) {
    // An alpha of 0 lets the transparent window show through; otherwise the view would paint its
    // own opaque background over it.
    GdkRGBA clear{0, 0, 0, 0};
    webkit_web_view_set_background_color(w->view_, &clear);
  }
  gtk_container_add(GTK_CONTAINER(gw), GTK_WIDGET(w->view_));
  g_signal_connect(gw, "delete-event", G_CALLBACK(on_delete), w);
  g_signal_connect(gw, "destroy", G_CALLBACK(on_destroy), w);
  g_signal_connect(gw, "focus-in-event", G_CALLBACK(on_focus), w);
  g_signal_connect(gw, "focus-out-event", G_CALLBACK(on_focus), w);

  std::string start = config.url;
  while (!start.empty() && start.front() == '/') start.erase(0, 1);
  webkit_web_view_load_uri(w->view_, (std::string(kOrigin) + "/" + start).c_str());

  // Showing a window does not show its children, so the view is made visible here even if the
  // window itself stays hidden for now.
  gtk_widget_show(GTK_WIDGET(w->view_));
  if (config.maximized) gtk_window_maximize(gw);
  if (config.fullscreen) gtk_window_fullscreen(gw);
  if (config.visible) {
    gtk_widget_show(GTK_WIDGET(gw));
    // Without the focus setting the window is shown but not presented, so it does not ask for the
    // user's attention.
    if (config.focus) gtk_window_present(gw);
  }
  return {};
}

// Brings the application up and returns when the main loop has ended. A failure in GTK, a window
// or the setup step returns an error before the loop is entered.
Result<> AppImpl::start(const SetupStep& setup) {
  if (!gtk_init_check(nullptr, nullptr)) return std::unexpected(std::string("Failed to initialise GTK (no display)"));
  if (context_.default_icon) {
    // An icon of the wrong size gives null and is left out; it does not stop the start.
    if (GdkPixbuf* icon = detail::pixbuf_from_image(*context_.default_icon)) {
      gtk_window_set_default_icon(icon);
      g_object_unref(icon);
    }
  }
  // Has to come before the windows, which take the context and the automation flag from here.
  web_context_ = make_web_context();
  for (const auto& config : context_.windows) {
    // A window marked this way stays in the configuration but is not opened at start.
    if (!config.create) continue;
    auto created = create_window(config);
    if (!created) return created;
  }
  if (setup) {
    Result<> done;
    try {
      // The windows already exist here, but the loop is not running yet, so work posted during
      // setup waits until gtk_main starts.
      done = setup(*this);
    } catch (const std::exception& e) {
      // An exception becomes an ordinary error, so the caller sees one kind of failure.
      done = std::unexpected(std::string(e.what()));
    }
    if (!done) return done;
  }
  // If the setup step already called exit, the loop is skipped and the status it stored is the one
  // returned.
  if (!ending_.load()) gtk_main();
  // Covers a loop that ended without exit being called: from now on posts are refused instead of
  // being queued for a loop that no longer runs.
  ending_.store(true);
  return {};
}

// --- the bridge ------------------------------------------------------------------------------

void AppImpl::handle_message(WindowImpl& window, JSCValue* value, WebKitScriptMessageReply* reply) {
  // Only the page of our own origin, holding this run's token, may speak.
  Json message;
  if (jsc_value_is_string(value)) {
    char* text = jsc_value_to_string(value);
    // Parsing with exceptions off gives a discarded value for bad text. That is not an object, so
    // the check below refuses it like a message that was no string.
    message = Json::parse(text, nullptr, false);
    g_free(text);
  }
  // The order of the conditions matters: a member's presence and type are tested before get reads
  // it, since get throws on another type.
  if (window.view_ == nullptr || !starts_with_app_origin(webkit_web_view_get_uri(window.view_)) ||
      !message.is_object() || !message.contains("token") || !message["token"].is_string() ||
      message["token"].get<std::string>() != token_ || !message.contains("name") || !message["name"].is_string()) {
    log::warn(kLog, "Refused a message that did not come from the app's page");
    webkit_script_message_reply_return_error_message(reply, "Refused");
    return;
  }
  JSCContext* js = jsc_value_get_context(value);
  // The answer may come much later and from another thread, so the script context and the reply
  // are kept alive until deliver releases them.
  g_object_ref(js);
  webkit_script_message_reply_ref(reply);
  // Wraps the result for the page: a success with "0.1" becomes {"ok":"0.1"}, a failure
  // {"err":"..."}. The page can thus tell the two apart by the member's name.
  Reply answer([this, js, reply](Result<Json> result) {
    Json envelope = Json::object();
    if (result) envelope["ok"] = std::move(*result);
    else envelope["err"] = std::move(result.error());
    // The text is written on the answering thread, while the script objects are touched only
    // inside this lambda, on the main thread. It releases both references and so must run at most
    // once.
    auto deliver = [js, reply, text = dump_json(envelope)] {
      JSCValue* v = jsc_value_new_string(js, text.c_str());
      webkit_script_message_reply_return_value(reply, v);
      g_object_unref(v);
      webkit_script_message_reply_unref(reply);
      g_object_unref(js);
    };
    if (on_main_thread()) deliver();
    else if (!run_on_main_thread(deliver)) log::debug(kLog, "A command answered after the application ended");
  });
  std::string name = message["name"].get<std::string>();
  // Missing arguments are read as an empty object, so commands without parameters need not send
  // any.
  Json args = message.contains("args") ? std::move(message["args"]) : Json::object();
  handle_invoke(window, name, std::move(args), std::move(answer));
}

// Tries the built-in operations first, then, in test builds, the test operations, and the
// application's dispatcher last. A built-in one whose extension is not enabled falls through to
// the dispatcher and normally ends as not found.
void AppImpl::handle_invoke(WindowImpl& window, const std::string& name, Json args, Reply reply) {
  if (name == kOpAppVersion) return reply.ok(context_.version);
  if (name == kOpOpenUrl && has_extension(Extension::Opener)) {
    auto url = string_arg(args, "url");
    if (!url) return reply.fail("invalid args `url` for command `open_url`: a text is required");
    auto opened = open_url(*url);
    // A success without a value is answered with null, so the page's promise still settles.
    return opened ? reply.ok(nullptr) : reply.fail(opened.error());
  }
  if (name == kOpDialogOpen && has_extension(Extension::Dialog)) {
    OpenDialogOptions options;
    options.title = string_arg(args, "title").value_or("");
    if (auto p = string_arg(args, "defaultPath")) options.default_path = *p;
    options.filters = filters_arg(args);
    options.multiple = bool_arg(args, "multiple");
    options.directory = bool_arg(args, "directory");
    // Copied now because options is moved into the call below, while the callback still needs the
    // flag.
    bool multiple = options.multiple;
    return open_dialog(std::move(options), [reply, multiple](std::optional<std::vector<std::filesystem::path>> paths) {
      // A cancelled dialog is a normal outcome, answered with null and not with an error.
      if (!paths || paths->empty()) return reply.ok(nullptr);
      // The shape of the answer follows the request, not the number of files: one text for a
      // single choice, a list for a multiple one even if just one file was picked.
      if (!multiple) return reply.ok(paths->front().string());
      Json list = Json::array();
      for (const auto& p : *paths) list.push_back(p.string());
      reply.ok(std::move(list));
    });
  }
  if (name == kOpDialogSave && has_extension(Extension::Dialog)) {
    SaveDialogOptions options;
    options.title = string_arg(args, "title").value_or("");
    if (auto p = string_arg(args, "defaultPath")) options.default_path = *p;
    options.filters = filters_arg(args);
    return save_dialog(std::move(options), [reply](std::optional<std::filesystem::path> path) {
      path ? reply.ok(path->string()) : reply.ok(nullptr);
    });
  }
#ifdef VANTORY_TESTING
  if (name.starts_with("test:") && handle_test_op(window, name, args, reply)) return;
#else
  (void)window;
#endif
  bool handled = false;
  if (dispatcher_) {
    try {
      // The dispatcher returns whether it knows the command. With true it takes over the answer,
      // which it may give later through its reply.
      handled = dispatcher_(name, std::move(args), reply);
    } catch (const std::exception& e) {
      // Turns an exception into an answer, so the page is not left waiting and nothing is thrown
      // through WebKit's callback.
      return reply.fail(std::string("The command failed: ") + e.what());
    }
  }
  if (!handled) reply.fail("Command " + name + " not found");
}

// --- dialogs ---------------------------------------------------------------------------------

namespace {

GtkWindow* dialog_parent(AppHandle& app) {
  auto main = std::dynamic_pointer_cast<WindowImpl>(app.get_window("main"));
  // Dialogs are attached to the window labelled "main". Without it, or once it is closed, they
  // open without a parent.
  return main ? main->gtk_ : nullptr;
}

void set_default_path(GtkFileChooser* chooser, const std::optional<std::filesystem::path>& path, bool save) {
  if (!path || path->empty()) return;
  // With an error code the file checks return false on trouble, such as a folder that cannot be
  // read, instead of throwing.
  std::error_code ec;
  if (std::filesystem::is_directory(*path, ec)) {
    gtk_file_chooser_set_current_folder(chooser, path->c_str());
    return;
  }
  if (path->has_parent_path() && std::filesystem::is_directory(path->parent_path(), ec))
    gtk_file_chooser_set_current_folder(chooser, path->parent_path().c_str());
  // When saving to "/home/u/out.txt", the dialog opens in /home/u with "out.txt" filled in. For an
  // open dialog the name is not used.
  if (save && path->has_filename()) gtk_file_chooser_set_current_name(chooser, path->filename().c_str());
}

// Keeps a dialog and its callback together on the heap while the dialog is on screen; the response
// handler frees it.
struct DialogRun {
  GtkFileChooserNative* dialog = nullptr;
  std::function<void(std::optional<std::vector<std::filesystem::path>>)> done;
};

// Shows the dialog without blocking: the function returns at once and done is called from the main
// loop when the user answers. It takes over the caller's reference to the dialog.
void show_chooser(GtkFileChooserNative* dialog, std::function<void(std::optional<std::vector<std::filesystem::path>>)> done) {
  auto* run = new DialogRun{dialog, std::move(done)};
  g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkNativeDialog* d, gint response, gpointer data) {
                     auto* run = static_cast<DialogRun*>(data);
                     std::optional<std::vector<std::filesystem::path>> paths;
                     if (response == GTK_RESPONSE_ACCEPT) {
                       // Sets an empty list, so an accepted dialog differs from a cancelled one,
                       // which leaves the optional without a value.
                       paths.emplace();
                       GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(d));
                       for (GSList* f = files; f != nullptr; f = f->next) {
                         // The path copies the name, so GTK's text is freed right after; the list
                         // itself is freed once the loop is over.
                         paths->emplace_back(static_cast<char*>(f->data));
                         g_free(f->data);
                       }
                       g_slist_free(files);
                     }
                     // Moved out first, because the callback is called after run has been deleted.
                     // That way it may open another dialog without meeting the remains of this
                     // one.
                     auto done = std::move(run->done);
                     g_object_unref(run->dialog);
                     delete run;
                     done(std::move(paths));
                   }),
                   run);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

}  // namespace

void AppImpl::open_dialog(OpenDialogOptions options,
                          std::function<void(std::optional<std::vector<std::filesystem::path>>)> done) {
#ifdef VANTORY_TESTING
  if (!canned_dialog_answers_.empty()) {
    // Test builds answer from this queue, in order and without showing a dialog; an answer that is
    // not a text stands for a cancel.
    Json answer = std::move(canned_dialog_answers_.front());
    canned_dialog_answers_.pop_front();
    if (!answer.is_string()) return done(std::nullopt);
    return done(std::vector<std::filesystem::path>{answer.get<std::string>()});
  }
#endif
  auto action = options.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN;
  // An empty title is passed as null, which leaves the choice of title to GTK.
  GtkFileChooserNative* dialog = gtk_file_chooser_native_new(options.title.empty() ? nullptr : options.title.c_str(),
                                                             dialog_parent(*this), action, nullptr, nullptr);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_file_chooser_set_select_multiple(chooser, options.multiple);
  // Restricts the choice to local files, as the result is handed on as file system paths.
  gtk_file_chooser_set_local_only(chooser, TRUE);
  add_filters(chooser, options.filters);
  set_default_path(chooser, options.default_path, false);
  show_chooser(dialog, std::move(done));
}

void AppImpl::save_dialog(SaveDialogOptions options, std::function<void(std::optional<std::filesystem::path>)> done) {
  // The path the user picked is remembered, so that only it may be written later.
  auto remember = [this, done = std::move(done)](std::optional<std::vector<std::filesystem::path>> paths) {
    if (!paths || paths->empty()) return done(std::nullopt);
    {
      // The inner block releases the lock before done runs: is_save_path_granted takes the same
      // mutex, which is not recursive.
      std::lock_guard lock(granted_mutex_);
      granted_.insert(normal(paths->front()));
    }
    done(paths->front());
  };
#ifdef VANTORY_TESTING
  if (!canned_dialog_answers_.empty()) {
    Json answer = std::move(canned_dialog_answers_.front());
    canned_dialog_answers_.pop_front();
    if (!answer.is_string()) return remember(std::nullopt);
    // Goes through remember as well, so a queued answer grants its path just like a real choice.
    return remember(std::vector<std::filesystem::path>{answer.get<std::string>()});
  }
#endif
  GtkFileChooserNative* dialog = gtk_file_chooser_native_new(options.title.empty() ? nullptr : options.title.c_str(),
                                                             dialog_parent(*this), GTK_FILE_CHOOSER_ACTION_SAVE,
                                                             nullptr, nullptr);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  // GTK asks before an existing file is chosen, so the callback gets a path the user has agreed to
  // replace.
  gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  gtk_file_chooser_set_local_only(chooser, TRUE);
  add_filters(chooser, options.filters);
  set_default_path(chooser, options.default_path, true);
  show_chooser(dialog, std::move(remember));
}

// --- test operations -------------------------------------------------------------------------

#ifdef VANTORY_TESTING
// Operations only a test build offers, so the window tests can look inside the shell.
bool AppImpl::handle_test_op(WindowImpl& window, const std::string& name, const Json& args, const Reply& reply) {
  // Without a label the operation applies to the window that sent the message.
  auto label = string_arg(args, "label").value_or(window.label());
  if (name == "test:echo") {
    reply.ok(args.is_object() && args.contains("value") ? args["value"] : Json());
  } else if (name == "test:fail") {
    reply.fail(string_arg(args, "message").value_or("The test operation failed."));
  } else if (name == "test:emit_from_thread") {
    std::string event = string_arg(args, "event").value_or("test-event");
    Json payload = args.is_object() && args.contains("payload") ? args["payload"] : Json();
    // Emits from outside the main thread, which covers the posting route of the event and of the
    // answer. The thread is detached, so it works on copies of the label, event, payload and
    // reply.
    std::thread([this, label, event, payload, reply] {
      auto sent = emit_to(label, event, payload);
      sent ? reply.ok(nullptr) : reply.fail(sent.error());
    }).detach();
  } else if (name == "test:window_state") {
    auto w = std::dynamic_pointer_cast<WindowImpl>(get_window(label));
    if (!w || w->gtk_ == nullptr) {
      reply.fail("Window " + label + " not found");
      return true;
    }
    int width = 0, height = 0;
    gtk_window_get_size(w->gtk_, &width, &height);
    GList* icons = gtk_window_get_default_icon_list();
    Json state = {{"label", w->label()},
                  {"visible", static_cast<bool>(gtk_widget_get_visible(GTK_WIDGET(w->gtk_)))},
                  {"title", gtk_window_get_title(w->gtk_) ? gtk_window_get_title(w->gtk_) : ""},
                  {"width", width},
                  {"height", height},
                  {"min_width", w->config_.min_width ? Json(*w->config_.min_width) : Json()},
                  {"min_height", w->config_.min_height ? Json(*w->config_.min_height) : Json()},
                  {"resizable", static_cast<bool>(gtk_window_get_resizable(w->gtk_))},
                  {"decorated", static_cast<bool>(gtk_window_get_decorated(w->gtk_))},
                  {"deletable", static_cast<bool>(gtk_window_get_deletable(w->gtk_))},
                  {"maximized", static_cast<bool>(gtk_window_is_maximized(w->gtk_))},
                  {"skip_taskbar", static_cast<bool>(gtk_window_get_skip_taskbar_hint(w->gtk_))},
                  {"default_icon", icons != nullptr},
                  {"uri", webkit_web_view_get_uri(w->view_) ? webkit_web_view_get_uri(w->view_) : ""}};
    // Frees the list alone; the icons in it still belong to GTK.
    g_list_free(icons);
    reply.ok(std::move(state));
  } else if (name == "test:request_close") {
    // What the window manager's close button does: a delete event, then destroy unless kept.
    auto w = std::dynamic_pointer_cast<WindowImpl>(get_window(label));
    if (w && w->gtk_ != nullptr) gtk_window_close(w->gtk_);
    reply.ok(nullptr);
  } else if (name == "test:show") {
    auto w = get_window(label);
    // Starts as the not-found error, which stands if there is no such window. Otherwise the steps
    // run in order and the first failure is the one reported.
    Result<> shown = std::unexpected("Window " + label + " not found");
    if (w) {
      shown = w->show();
      if (shown) shown = w->unminimize();
      if (shown) shown = w->set_focus();
    }
    shown ? reply.ok(nullptr) : reply.fail(shown.error());
  } else if (name == "test:tray") {
    std::lock_guard lock(tray_mutex_);
    if (trays_.empty()) {
      reply.ok(nullptr);
      return true;
    }
    Json items = Json::array();
    // Looks at the first tray only, and holds the lock while its items are read.
    for (const auto& item : trays_.front()->items())
      items.push_back({{"id", item.id}, {"label", item.label}, {"enabled", item.enabled}, {"visible", item.visible},
                       {"separator", item.separator}});
    reply.ok({{"backend", trays_.front()->backend()}, {"items", std::move(items)}});
  } else if (name == "test:tray_activate") {
    std::shared_ptr<Tray> tray;
    {
      std::lock_guard lock(tray_mutex_);
      // Takes a reference and lets go of the lock before activating, as the item's action may run
      // code that needs tray_mutex_ itself.
      if (!trays_.empty()) tray = trays_.front();
    }
    if (!tray) {
      reply.fail("No tray");
      return true;
    }
    detail::activate_tray_item(*tray, string_arg(args, "id").value_or(""));
    reply.ok(nullptr);
  } else if (name == "test:queue_dialog_answer") {
    // A missing path is queued as null, which the dialogs take as a cancel.
    canned_dialog_answers_.push_back(args.is_object() && args.contains("path") ? args["path"] : Json());
    reply.ok(nullptr);
  } else if (name == "test:is_save_path_granted") {
    reply.ok(is_save_path_granted(string_arg(args, "path").value_or("")));
  } else if (name == "test:exit") {
    reply.ok(nullptr);
    // A moment later, so that the answer reaches the page first.
    int status = args.is_object() ? args.value("status", 0) : 0;
    // Carries the object and status through the timer's data pointer; the callback deletes it
    // after its single run.
    auto* data = new std::pair<AppImpl*, int>(this, status);
    g_timeout_add(200, [](gpointer p) -> gboolean {
      auto* d = static_cast<std::pair<AppImpl*, int>*>(p);
      d->first->exit(d->second);
      delete d;
      return G_SOURCE_REMOVE;
    }, data);
  } else {
    // An unknown name is not answered here, so handle_invoke goes on to the dispatcher.
    return false;
  }
  return true;
}
#endif

// --- builder ---------------------------------------------------------------------------------

struct Builder::Impl {
  // Shared with the application object, so what is put in through Builder::states before run is
  // there for commands later.
  std::shared_ptr<StateRegistry> states = std::make_shared<StateRegistry>();
  std::vector<Extension> extensions;
  WindowEventHandler window_handler;
  Dispatcher dispatcher;
  SetupStep setup;
};

Builder::Builder() : impl_(std::make_unique<Impl>()) {}
// Defaulted here and not in the class, because unique_ptr needs the complete Impl to destroy it.
Builder::~Builder() = default;
// Leaves the source builder without an Impl, so it must not be used again unless another builder
// is assigned to it.
Builder::Builder(Builder&&) noexcept = default;
Builder& Builder::operator=(Builder&&) noexcept = default;

Builder& Builder::extension(Extension extension) {
  // Adding the same extension twice changes nothing, as has_extension only looks for a match.
  impl_->extensions.push_back(extension);
  return *this;
}
Builder& Builder::on_window_event(WindowEventHandler handler) {
  // There is one handler, so a second call replaces the first; the same holds for the dispatcher
  // and the setup step.
  impl_->window_handler = std::move(handler);
  return *this;
}
Builder& Builder::invoke_handler(Dispatcher dispatcher) {
  impl_->dispatcher = std::move(dispatcher);
  return *this;
}
Builder& Builder::setup(SetupStep step) {
  impl_->setup = std::move(step);
  return *this;
}
StateRegistry& Builder::states() { return *impl_->states; }

// Blocks until the main loop ends and must be called on the thread meant for GTK. The handlers are
// copied from the builder, not moved out of it.
Result<int> Builder::run(Context context) {
  // The application object lives until the process ends: tasks may still hold references to
  // it while the process exits.
  auto* app = new AppImpl(std::move(context), impl_->states, impl_->extensions, impl_->window_handler,
                          impl_->dispatcher);
  auto started = app->start(impl_->setup);
  // A failed start is reported as text; otherwise the result is the status last given to exit, or
  // 0 if it was not called.
  if (!started) return std::unexpected(started.error());
  return app->exit_status();
}

}  // namespace vantory::shell

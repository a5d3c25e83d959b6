#pragma once
// The window shell: a GTK 3 window whose content is one WebKitGTK web view showing the page
// embedded in the program. This header is all the application sees of it; it holds no
// knowledge of the application. Tests stand in for the shell by implementing AppHandle.
//
// Threads: the shell's event loop runs on the main thread and owns every window, web view,
// menu and tray. Calls marked "any thread" may be made from anywhere; the shell posts them to
// the main thread. Calls marked "main thread" must be made there (setup, window events,
// menu activations and posted work run there).
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <typeindex>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

namespace vantory::shell {

using Json = nlohmann::ordered_json;

template <class T = void>
using Result = std::expected<T, std::string>;

// ---------------------------------------------------------------------------------------------
// Images

// A decoded picture: rows of RGBA pixels, 4 bytes each, no padding.
struct Image {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgba;
};

// Decodes a PNG held in memory.
Result<Image> decode_png(const std::uint8_t* data, std::size_t size);

// ---------------------------------------------------------------------------------------------
// Application context: what the shell is told about the application before it runs.

struct WindowConfig {
  std::string label = "main";
  std::string url = "index.html";  // a key of the embedded assets, never a remote address
  std::string title;
  int width = 800;
  int height = 600;
  std::optional<int> min_width, min_height, max_width, max_height;
  std::optional<int> x, y;  // none: the desktop places the window
  bool center = false;
  bool resizable = true, maximizable = true, minimizable = true, closable = true;
  bool fullscreen = false, maximized = false;
  bool visible = true, focus = true, focusable = true;
  bool decorations = true, transparent = false;
  bool always_on_top = false, always_on_bottom = false, visible_on_all_workspaces = false;
  bool content_protected = false;
  bool skip_taskbar = false;
  bool drag_drop_enabled = true;
  bool create = true;  // created when the application starts
};

// One file of the embedded page.
struct Asset {
  std::string bytes;
  std::string media_type;
};

// The embedded page: keys are paths with a leading "/" ("/index.html", "/assets/x.js").
class AssetSource {
 public:
  virtual ~AssetSource() = default;
  virtual std::optional<Asset> get(std::string_view key) const = 0;
};

struct Context {
  std::string product_name;
  std::string version;
  std::string identifier;  // names the per-user data directory
  std::vector<WindowConfig> windows;
  std::optional<Image> default_icon;
  std::shared_ptr<const AssetSource> assets;
  // Sent as the Content-Security-Policy header with every page served; empty sends none.
  std::string content_security_policy;
};

// The media type the shell serves a key with ("text/html; charset=utf-8" for ".html", ...).
std::string media_type_for(std::string_view key);

// ---------------------------------------------------------------------------------------------
// Commands from the page

// The answer to one invocation. Copyable, any thread; the first ok() or fail() wins and later
// ones are ignored. When every copy is gone without an answer the page gets an error sentence,
// so a promise never hangs.
class Reply {
 public:
  using Sink = std::function<void(Result<Json>)>;
  explicit Reply(Sink sink);
  void ok(Json value) const;
  void fail(std::string message) const;  // the error sentence, shown to the user unchanged
  void answer(Result<Json> result) const;
  bool answered() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

// Called on the main thread for every invocation whose name is not one of the shell's own.
// Returns true when it knows the name (and has taken over the reply); on false the shell fails
// the call with "Command {name} not found". It must not block.
using Dispatcher = std::function<bool(const std::string& name, Json args, Reply reply)>;

// The shell's own operations that the page may invoke by name:
inline constexpr const char* kOpAppVersion = "plugin:app|version";    // {} -> "1.0.0"
inline constexpr const char* kOpOpenUrl = "plugin:opener|open_url";   // {url} -> null
inline constexpr const char* kOpDialogOpen = "plugin:dialog|open";    // -> path | [path] | null
inline constexpr const char* kOpDialogSave = "plugin:dialog|save";    // -> path | null
// {} -> null. The page listens now: events sent to it since it began loading were held (at most
// kHeldEventLimit, the oldest dropped first) and are delivered in order; later ones go straight
// through until the page loads again.
inline constexpr const char* kOpPageReady = "plugin:event|ready";
inline constexpr std::size_t kHeldEventLimit = 256;

// ---------------------------------------------------------------------------------------------
// Managed state: one shared value per type; the first registration of a type wins.

class StateRegistry {
 public:
  template <class T>
  bool manage(std::shared_ptr<T> value) {
    std::unique_lock lock(mutex_);
    return values_.try_emplace(std::type_index(typeid(T)), std::static_pointer_cast<void>(std::move(value))).second;
  }
  template <class T>
  std::shared_ptr<T> get() const {
    std::shared_lock lock(mutex_);
    auto it = values_.find(std::type_index(typeid(T)));
    return it == values_.end() ? nullptr : std::static_pointer_cast<T>(it->second);
  }

 private:
  mutable std::shared_mutex mutex_;
  std::unordered_map<std::type_index, std::shared_ptr<void>> values_;
};

// ---------------------------------------------------------------------------------------------
// Windows

// A handle to a window known by its label. Any thread: calls made off the main thread are
// posted to it and waited for (bounded); an error names what went wrong.
class Window {
 public:
  virtual ~Window() = default;
  virtual const std::string& label() const = 0;
  virtual Result<> show() = 0;
  virtual Result<> hide() = 0;
  virtual Result<> unminimize() = 0;
  virtual Result<> set_focus() = 0;
  virtual Result<bool> is_visible() = 0;
  // Sends an event to the page in this window (any thread, does not wait).
  virtual Result<> emit(std::string_view event, const Json& payload) = 0;
};

// FilesDropped: files from another program were dropped onto a window whose drag_drop_enabled
// is set; the shell takes such drops in place of the page, which never navigates to them.
enum class WindowEventKind { CloseRequested, Destroyed, Focused, Unfocused, Resized, Moved, FilesDropped };

// Handed to the window-event handler on the main thread.
class WindowEvent {
 public:
  explicit WindowEvent(WindowEventKind kind, std::vector<std::filesystem::path> paths = {})
      : kind_(kind), paths_(std::move(paths)) {}
  WindowEventKind kind() const { return kind_; }
  // For FilesDropped: the dropped local files, in the order the other program gave them.
  const std::vector<std::filesystem::path>& paths() const { return paths_; }
  // For CloseRequested: keep the window (it is neither closed nor destroyed).
  void prevent_close() { prevented_ = true; }
  bool close_prevented() const { return prevented_; }

 private:
  WindowEventKind kind_;
  std::vector<std::filesystem::path> paths_;
  bool prevented_ = false;
};

// ---------------------------------------------------------------------------------------------
// Tray

struct TrayMenuItem {
  std::string id;  // empty for a separator
  std::string label;
  bool enabled = true;
  bool visible = true;
  bool separator = false;
};

struct TraySpec {
  std::string id;  // the indicator's identifier
  Image icon;
  std::vector<TrayMenuItem> items;  // in menu order
  // Main thread, with the item's id, when the user chooses an item.
  std::function<void(const std::string& item_id)> on_activate;
};

// The tray icon with its menu. Main thread only.
class Tray {
 public:
  virtual ~Tray() = default;
  virtual Result<> set_icon(const Image& icon) = 0;
  virtual Result<> set_item_label(std::string_view id, std::string_view label) = 0;
  virtual Result<> set_item_enabled(std::string_view id, bool enabled) = 0;
  // The menu as it stands (for tests and diagnostics).
  virtual std::vector<TrayMenuItem> items() const = 0;
  // Which status-indicator library shows it ("ayatana", "appindicator", or "none").
  virtual std::string backend() const = 0;
  // Whether the desktop shows the icon: a status-indicator library is loaded and a tray host
  // (StatusNotifierWatcher) is on the session bus. Without it nothing can reopen a hidden
  // window. Any thread.
  virtual bool shown() const { return backend() != "none"; }
};

// ---------------------------------------------------------------------------------------------
// Open and save dialogs

struct FileFilter {
  std::string name;
  std::vector<std::string> extensions;  // without the dot
};

struct OpenDialogOptions {
  std::string title;
  std::optional<std::filesystem::path> default_path;
  std::vector<FileFilter> filters;
  bool multiple = false;
  bool directory = false;
};

struct SaveDialogOptions {
  std::string title;
  std::optional<std::filesystem::path> default_path;  // a folder, a file name or both
  std::vector<FileFilter> filters;
};

// ---------------------------------------------------------------------------------------------
// The running application

class AppHandle {
 public:
  virtual ~AppHandle() = default;

  const std::string& version() const { return context().version; }
  virtual const Context& context() const = 0;

  // Managed state (any thread).
  virtual StateRegistry& states() = 0;
  template <class T>
  bool manage(std::shared_ptr<T> value) {
    return states().manage<T>(std::move(value));
  }
  template <class T>
  std::shared_ptr<T> state() {
    return states().get<T>();
  }

  // The window with that label, or nullptr (any thread).
  virtual std::shared_ptr<Window> get_window(std::string_view label) = 0;
  // Sends an event to the page of one window (any thread, does not wait).
  virtual Result<> emit_to(std::string_view label, std::string_view event, const Json& payload) = 0;
  // Sends an event to every window's page.
  virtual Result<> emit(std::string_view event, const Json& payload) = 0;

  // Runs work on the main thread soon (any thread). Fails once the application is ending.
  virtual Result<> run_on_main_thread(std::function<void()> work) = 0;

  // Builds the tray icon (main thread).
  virtual Result<std::shared_ptr<Tray>> create_tray(TraySpec spec) = 0;

  // Dialogs (main thread; the callback runs on the main thread). A save dialog's answer is
  // remembered for this run, see is_save_path_granted.
  virtual void open_dialog(OpenDialogOptions options,
                           std::function<void(std::optional<std::vector<std::filesystem::path>>)> done) = 0;
  virtual void save_dialog(SaveDialogOptions options,
                           std::function<void(std::optional<std::filesystem::path>)> done) = 0;
  // Whether the save dialog handed out this path during this run (any thread).
  virtual bool is_save_path_granted(const std::filesystem::path& path) const = 0;

  // Opens an http: or https: address with the desktop's default handler (any thread).
  virtual Result<> open_url(std::string_view url) = 0;

  // Ends the event loop; the process exits with this status (any thread).
  virtual void exit(int status) = 0;
};

// ---------------------------------------------------------------------------------------------
// Assembling and running

using SetupStep = std::function<Result<>(AppHandle& app)>;
using WindowEventHandler = std::function<void(Window& window, WindowEvent& event)>;

// The shell's own extensions, registered by the application in its chosen order. The page can
// only call the operations of registered extensions.
enum class Extension { Dialog, Opener };

class Builder {
 public:
  Builder();
  ~Builder();
  Builder(Builder&&) noexcept;
  Builder& operator=(Builder&&) noexcept;

  Builder& extension(Extension extension);
  Builder& on_window_event(WindowEventHandler handler);
  template <class T>
  Builder& manage(std::shared_ptr<T> value) {
    states().manage<T>(std::move(value));
    return *this;
  }
  Builder& invoke_handler(Dispatcher dispatcher);
  Builder& setup(SetupStep step);

  // Creates the windows marked for creation, runs the set-up step, then runs the event loop
  // on this (the main) thread until exit(). Returns the exit status, or an error when the
  // shell cannot run (including a failed set-up step).
  Result<int> run(Context context);

  StateRegistry& states();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace vantory::shell

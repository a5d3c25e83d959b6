// The tray icon: the desktop's status-indicator library (Ayatana AppIndicator, else the older
// AppIndicator) is loaded by name at run time, so the program starts on desktops that have
// neither; then the menu lives on without an icon. The icon is only seen where a tray host runs
// (a StatusNotifierWatcher on the session bus), which is followed for as long as the tray lives.
#include <dlfcn.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <map>
#include <mutex>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/fs/private_files.hpp"
#include "common/log/log.hpp"
#include "shell/image.hpp"
#include "shell/internal.hpp"
#include "shell/tray.hpp"

namespace vantory::shell::detail {
namespace {

constexpr const char* kTrayLog = "vantory_shell::tray";
constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";

// The few entry points we use; both libraries share these signatures.
struct IndicatorApi {
  void* (*create)(const char* id, const char* icon_name, int category) = nullptr;
  void (*set_status)(void* indicator, int status) = nullptr;
  void (*set_menu)(void* indicator, GtkMenu* menu) = nullptr;
  void (*set_icon_full)(void* indicator, const char* icon_name, const char* description) = nullptr;
  std::string name;
};

constexpr int kCategoryApplicationStatus = 0;
constexpr int kStatusActive = 1;

std::optional<IndicatorApi> load_indicator_api() {
  static const std::pair<const char*, const char*> kLibraries[] = {
      {"libayatana-appindicator3.so.1", "ayatana"},
      {"libappindicator3.so.1", "appindicator"},
  };
  for (const auto& [soname, name] : kLibraries) {
    void* lib = ::dlopen(soname, RTLD_NOW | RTLD_LOCAL);
    if (lib == nullptr) continue;
    IndicatorApi api;
    api.create = reinterpret_cast<decltype(api.create)>(::dlsym(lib, "app_indicator_new"));
    api.set_status = reinterpret_cast<decltype(api.set_status)>(::dlsym(lib, "app_indicator_set_status"));
    api.set_menu = reinterpret_cast<decltype(api.set_menu)>(::dlsym(lib, "app_indicator_set_menu"));
    api.set_icon_full = reinterpret_cast<decltype(api.set_icon_full)>(::dlsym(lib, "app_indicator_set_icon_full"));
    api.name = name;
    if (api.create && api.set_status && api.set_menu && api.set_icon_full) return api;
    ::dlclose(lib);  // an incomplete library is no better than none
  }
  return std::nullopt;
}

// The icon folders go when the process ends, whether by exit or by quick_exit (the way the
// application ends while its worker threads still run).
void remove_icon_dirs();
std::mutex icon_dirs_mutex;
std::vector<std::string> icon_dirs;

void remember_icon_dir(const std::string& dir) {
  std::lock_guard lock(icon_dirs_mutex);
  if (icon_dirs.empty()) {
    std::atexit(remove_icon_dirs);
    std::at_quick_exit(remove_icon_dirs);
  }
  icon_dirs.push_back(dir);
}

void remove_icon_dirs() {
  std::lock_guard lock(icon_dirs_mutex);
  std::error_code ignored;
  for (const auto& dir : icon_dirs) std::filesystem::remove_all(dir, ignored);
  icon_dirs.clear();
}

class GtkTray final : public Tray {
 public:
  GtkTray(TraySpec spec) : on_activate_(std::move(spec.on_activate)), items_(std::move(spec.items)) {}

  ~GtkTray() override {
    if (watch_id_ != 0) g_bus_unwatch_name(watch_id_);
    if (menu_ != nullptr) g_object_unref(menu_);
    std::error_code ec;
    if (!icon_dir_.empty()) std::filesystem::remove_all(icon_dir_, ec);
  }

  Result<> build(const std::string& id, const Image& icon) {
    menu_ = GTK_MENU(gtk_menu_new());
    g_object_ref_sink(menu_);
    for (const auto& item : items_) {
      GtkWidget* widget = item.separator ? gtk_separator_menu_item_new() : gtk_menu_item_new_with_label(item.label.c_str());
      gtk_widget_set_sensitive(widget, item.enabled);
      if (item.visible) gtk_widget_show(widget);
      if (!item.separator) {
        g_object_set_data_full(G_OBJECT(widget), "vantory-item-id", g_strdup(item.id.c_str()), g_free);
        g_signal_connect(widget, "activate", G_CALLBACK(+[](GtkMenuItem* w, gpointer self) {
                           const char* item_id = static_cast<const char*>(g_object_get_data(G_OBJECT(w), "vantory-item-id"));
                           static_cast<GtkTray*>(self)->activate(item_id != nullptr ? item_id : "");
                         }),
                         this);
        widgets_[item.id] = widget;
      }
      gtk_menu_shell_append(GTK_MENU_SHELL(menu_), widget);
    }
    api_ = load_indicator_api();
    if (!api_) {
      log::warn(kTrayLog, "No status-indicator library (Ayatana AppIndicator or AppIndicator) found; the tray icon is not shown");
      return {};
    }
    watch_tray_host();
    auto dir = make_icon_dir();
    if (!dir) return std::unexpected(dir.error());
    icon_dir_ = *dir;
    auto name = write_icon(icon);
    if (!name) return std::unexpected(name.error());
    indicator_ = api_->create(id.c_str(), name->c_str(), kCategoryApplicationStatus);
    if (indicator_ == nullptr) return std::unexpected(std::string("Failed to create the tray icon"));
    api_->set_icon_full(indicator_, name->c_str(), "");
    api_->set_menu(indicator_, menu_);
    api_->set_status(indicator_, kStatusActive);
    return {};
  }

  Result<> set_icon(const Image& icon) override {
    if (!api_ || indicator_ == nullptr) return {};
    auto name = write_icon(icon);
    if (!name) return std::unexpected(name.error());
    api_->set_icon_full(indicator_, name->c_str(), "");
    return {};
  }

  Result<> set_item_label(std::string_view id, std::string_view label) override {
    auto* item = find(id);
    if (item == nullptr) return missing(id);
    item->label = label;
    gtk_menu_item_set_label(GTK_MENU_ITEM(widgets_[item->id]), item->label.c_str());
    return {};
  }

  Result<> set_item_enabled(std::string_view id, bool enabled) override {
    auto* item = find(id);
    if (item == nullptr) return missing(id);
    item->enabled = enabled;
    gtk_widget_set_sensitive(widgets_[item->id], enabled);
    return {};
  }

  std::vector<TrayMenuItem> items() const override { return items_; }
  std::string backend() const override { return api_ ? api_->name : "none"; }
  bool shown() const override { return api_ && indicator_ != nullptr && host_present_.load(); }

  void activate(const std::string& id) {
    if (on_activate_) on_activate_(id);
  }

 private:
  TrayMenuItem* find(std::string_view id) {
    for (auto& item : items_)
      if (!item.separator && item.id == id) return &item;
    return nullptr;
  }
  static Result<> missing(std::string_view id) {
    return std::unexpected("Tray menu item not found: " + std::string(id));
  }

  // The pictures are files given by absolute path: a theme folder would take the library's
  // fallback icon code through a search-path loop that reads past its array. Hosts cache icons
  // by name, so a new picture gets a new file; an unchanged picture keeps its file.
  Result<std::string> write_icon(const Image& icon) {
    for (const auto& [pixels, path] : written_)
      if (pixels == icon.rgba) return path;
    GdkPixbuf* pixbuf = pixbuf_from_image(icon);
    if (pixbuf == nullptr) return std::unexpected(std::string("Invalid tray icon image"));
    gchar* buffer = nullptr;
    gsize size = 0;
    GError* error = nullptr;
    bool saved = gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &size, "png", &error, nullptr);
    g_object_unref(pixbuf);
    if (!saved) {
      std::string text = error != nullptr ? error->message : "unknown error";
      g_clear_error(&error);
      return std::unexpected("Failed to encode the tray icon: " + text);
    }
    auto path = (icon_dir_ / ("vantory-tray-" + std::to_string(++icon_serial_) + ".png")).string();
    auto written = fs::write_file_atomic(path, std::string_view(buffer, size), 0600);
    g_free(buffer);
    if (!written) return std::unexpected(written.error());
    if (written_.size() >= 4) {  // keep a few pictures; the idle and active icons stay among them
      std::error_code ec;
      std::filesystem::remove(written_.front().second, ec);
      written_.erase(written_.begin());
    }
    written_.emplace_back(icon.rgba, path);
    return path;
  }

  // Follows whether a tray host is there; the answers arrive on the main loop.
  void watch_tray_host() {
    watch_id_ = g_bus_watch_name(
        G_BUS_TYPE_SESSION, kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, const gchar*, gpointer self) {
          static_cast<GtkTray*>(self)->host_present_ = true;
        },
        [](GDBusConnection*, const gchar*, gpointer self) {
          auto* tray = static_cast<GtkTray*>(self);
          if (tray->host_present_.exchange(false) || !tray->host_reported_)
            log::warn(kTrayLog, "No tray host (StatusNotifierWatcher) on the session bus; the tray icon is not shown");
          tray->host_reported_ = true;
        },
        this, nullptr);
  }

  // A private folder for the icon files, in the session's runtime folder when we can make one
  // there (after su it may belong to somebody else), else in the temporary directory; removed
  // when the process exits.
  static Result<std::filesystem::path> make_icon_dir() {
    std::vector<std::filesystem::path> bases;
    const char* runtime = g_getenv("XDG_RUNTIME_DIR");
    std::error_code ec;
    if (runtime != nullptr && runtime[0] == '/' && std::filesystem::is_directory(runtime, ec)) bases.emplace_back(runtime);
    bases.emplace_back(g_get_tmp_dir());
    std::string pattern;
    for (const auto& base : bases) {
      pattern = (base / "vantory-tray-XXXXXX").string();
      if (::mkdtemp(pattern.data()) != nullptr) break;  // mode 0700
      pattern.clear();
    }
    if (pattern.empty()) return std::unexpected("Failed to create the tray icon folder in " + bases.back().string());
    remember_icon_dir(pattern);
    return std::filesystem::path(pattern);
  }

  std::function<void(const std::string&)> on_activate_;
  std::vector<TrayMenuItem> items_;
  std::map<std::string, GtkWidget*, std::less<>> widgets_;
  GtkMenu* menu_ = nullptr;
  std::optional<IndicatorApi> api_;
  void* indicator_ = nullptr;
  std::filesystem::path icon_dir_;
  unsigned icon_serial_ = 0;
  std::vector<std::pair<std::vector<std::uint8_t>, std::string>> written_;
  guint watch_id_ = 0;
  std::atomic<bool> host_present_{false};
  bool host_reported_ = false;
};

}  // namespace

Result<std::shared_ptr<Tray>> make_tray(TraySpec spec) {
  std::string id = spec.id;
  Image icon = spec.icon;
  auto tray = std::make_shared<GtkTray>(std::move(spec));
  auto built = tray->build(id, icon);
  if (!built) return std::unexpected(built.error());
  return tray;
}

void activate_tray_item(Tray& tray, const std::string& id) {
  if (auto* gtk_tray = dynamic_cast<GtkTray*>(&tray)) gtk_tray->activate(id);
}

}  // namespace vantory::shell::detail

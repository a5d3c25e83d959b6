/*
 * Builds the window shell's context from resources registered with GLib. The public functions that
 * read a resource call register_bundles first, then lookup, which copies the bytes out.
 * build_context hands the JSON text to parse_context for the identity and windows, then adds the
 * icon, the page's assets and its policy. Failures on that path come back as a sentence in
 * std::expected, while identifier and tray_icon_png report a missing value as an empty result.
 */
#include "config/context.hpp"

#include <gio/gio.h>

#include <optional>

#include <mutex>

extern "C" {
GResource* vantory_ui_get_resource(void);
GResource* vantory_config_get_resource(void);
void vantory_ui_register_resource(void);
void vantory_config_register_resource(void);
}

namespace vantory::config {
namespace {

using Json = nlohmann::ordered_json;

constexpr const char* kConfigPrefix = "/com/vantory/vpn/config";
constexpr const char* kUiPrefix = "/com/vantory/vpn/ui";

// The bundles are registered on first use, so that nothing runs before main().
void register_bundles() {
  static std::once_flag once;
  // Threads that arrive during the first call wait here until both bundles are registered, so none
  // of them looks up a resource too early.
  std::call_once(once, [] {
    vantory_config_register_resource();
    vantory_ui_register_resource();
  });
}

std::optional<std::string> lookup(GResource* resource, const std::string& path) {
  if (resource == nullptr) return std::nullopt;
  GBytes* bytes = g_resource_lookup_data(resource, path.c_str(), G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr);
  if (bytes == nullptr) return std::nullopt;
  gsize size = 0;
  const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
  // The data pointer may be null when size is 0, so an empty literal stands in for it. The copy is
  // made before the unref, which may free the data.
  std::string out(data != nullptr ? data : "", size);
  g_bytes_unref(bytes);
  return out;
}

// Serves the page's files by appending the key to kUiPrefix unchanged, so a key needs its leading
// slash: "/index.html" becomes "/com/vantory/vpn/ui/index.html". Each call hands out its own copy
// of the bytes.
class EmbeddedAssets final : public shell::AssetSource {
 public:
  std::optional<shell::Asset> get(std::string_view key) const override {
    auto bytes = lookup(vantory_ui_get_resource(), std::string(kUiPrefix) + std::string(key));
    if (!bytes) return std::nullopt;
    return shell::Asset{std::move(*bytes), shell::media_type_for(key)};
  }
};

template <class T>
void read(const Json& object, const char* key, T& out) {
  // An absent or null key leaves out untouched, so the default of the field stands. A value of the
  // wrong type throws a Json::exception, which parse_context turns into an error.
  if (auto it = object.find(key); it != object.end() && !it->is_null()) out = it->get<T>();
}

// Chosen for optional fields because it is the more specialised template. It asks the JSON for a
// plain T; the one above would ask for a std::optional<T>.
template <class T>
void read(const Json& object, const char* key, std::optional<T>& out) {
  if (auto it = object.find(key); it != object.end() && !it->is_null()) out = it->get<T>();
}

// Starts from WindowConfig's own defaults and replaces just the fields that the JSON names, so a
// window with only a "label" keeps the defaults for the rest. Other keys are ignored.
shell::WindowConfig window_from(const Json& w) {
  shell::WindowConfig c;
  read(w, "label", c.label);
  read(w, "url", c.url);
  read(w, "title", c.title);
  read(w, "width", c.width);
  read(w, "height", c.height);
  read(w, "minWidth", c.min_width);
  read(w, "minHeight", c.min_height);
  read(w, "maxWidth", c.max_width);
  read(w, "maxHeight", c.max_height);
  read(w, "x", c.x);
  read(w, "y", c.y);
  read(w, "center", c.center);
  read(w, "resizable", c.resizable);
  read(w, "maximizable", c.maximizable);
  read(w, "minimizable", c.minimizable);
  read(w, "closable", c.closable);
  read(w, "fullscreen", c.fullscreen);
  read(w, "maximized", c.maximized);
  read(w, "visible", c.visible);
  read(w, "focus", c.focus);
  read(w, "focusable", c.focusable);
  read(w, "decorations", c.decorations);
  read(w, "transparent", c.transparent);
  read(w, "alwaysOnTop", c.always_on_top);
  read(w, "alwaysOnBottom", c.always_on_bottom);
  read(w, "visibleOnAllWorkspaces", c.visible_on_all_workspaces);
  read(w, "contentProtected", c.content_protected);
  read(w, "skipTaskbar", c.skip_taskbar);
  read(w, "dragDropEnabled", c.drag_drop_enabled);
  read(w, "create", c.create);
  return c;
}

}  // namespace

std::expected<shell::Context, std::string> parse_context(std::string_view app_json) {
  // The last argument turns parse exceptions off: malformed text gives a discarded value, which is
  // not an object, so one check covers both broken text and, say, a top-level array.
  Json doc = Json::parse(app_json, nullptr, false);
  if (!doc.is_object()) return std::unexpected(std::string("The application configuration is not a JSON object"));
  try {
    shell::Context context;
    // at() throws when a key is missing, which makes these three keys and app.windows required,
    // unlike the window fields that go through read().
    context.product_name = doc.at("productName").get<std::string>();
    context.version = doc.at("version").get<std::string>();
    context.identifier = doc.at("identifier").get<std::string>();
    for (const auto& w : doc.at("app").at("windows")) context.windows.push_back(window_from(w));
    if (context.windows.empty()) return std::unexpected(std::string("The application configuration has no window"));
    return context;
  } catch (const Json::exception& e) {
    return std::unexpected(std::string("The application configuration is invalid: ") + e.what());
  }
}

std::expected<shell::Context, std::string> build_context() {
  register_bundles();
  auto text = lookup(vantory_config_get_resource(), std::string(kConfigPrefix) + "/app.json");
  if (!text) return std::unexpected(std::string("The embedded application configuration is missing"));
  auto context = parse_context(*text);
  if (!context) return context;
  auto icon_png = lookup(vantory_config_get_resource(), std::string(kConfigPrefix) + "/icons/32x32.png");
  if (!icon_png) return std::unexpected(std::string("The embedded window icon is missing"));
  auto icon = shell::decode_png(reinterpret_cast<const std::uint8_t*>(icon_png->data()), icon_png->size());
  if (!icon) return std::unexpected(icon.error());
  context->default_icon = std::move(*icon);
  context->assets = std::make_shared<EmbeddedAssets>();
  // Asks for the page once now, so that a bundle without it fails here with a sentence and not
  // later, when the window wants to load it.
  if (!context->assets->get("/index.html")) return std::unexpected(std::string("The embedded page is missing"));
  // The policy the page build wrote, also sent as a header.
  if (auto csp = context->assets->get("/csp.txt")) context->content_security_policy = csp->bytes;
  return context;
}

const std::string& identifier() {
  // Worked out on the first call and kept, so later calls return the same string without parsing
  // again. The initialisation of a local static is thread-safe.
  static const std::string id = [] {
    register_bundles();
    auto text = lookup(vantory_config_get_resource(), std::string(kConfigPrefix) + "/app.json");
    if (!text) return std::string();
    Json doc = Json::parse(*text, nullptr, false);
    if (!doc.is_object()) return std::string();
    auto member = doc.find("identifier");
    // A value that is not a string counts as none, so get cannot throw here.
    return member != doc.end() && member->is_string() ? member->get<std::string>() : std::string();
  }();
  return id;
}

std::vector<std::uint8_t> tray_icon_png() {
  register_bundles();
  auto bytes = lookup(vantory_config_get_resource(), std::string(kConfigPrefix) + "/icons/tray.png");
  // A missing picture gives an empty vector, not an error; the caller has to allow for it.
  if (!bytes) return {};
  return std::vector<std::uint8_t>(bytes->begin(), bytes->end());
}

}  // namespace vantory::config

// The bridge: the page's script comes from the shell's resources; the page's messages are
// routed to the shell's own operations or to the application's dispatcher.
#include "shell/bridge.hpp"

#include <sys/random.h>

#include <mutex>

#include "common/json/reader.hpp"
#include "common/log/log.hpp"
#include "shell/app_services.hpp"
#include "shell/command_trace.hpp"
#include "shell/internal.hpp"
#include "shell/page_args.hpp"
#include "shell/web_origin.hpp"

extern "C" {
// Declared with C linkage so that the linker looks for the plain, unmangled names.
GResource* vantory_shell_get_resource(void);
void vantory_shell_register_resource(void);
}

namespace vantory::shell::detail {
namespace {

constexpr const char* kScriptPath = "/com/vantory/vpn/shell/bridge.js";
constexpr std::string_view kTokenPlaceholder = "@TOKEN@";

std::string embedded_script() {
  // Registration happens on the first call only; later calls go straight to the lookup.
  static std::once_flag once;
  std::call_once(once, [] { vantory_shell_register_resource(); });
  GBytes* bytes =
      g_resource_lookup_data(vantory_shell_get_resource(), kScriptPath, G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr);
  if (bytes == nullptr) return {};  // the build always embeds it
  gsize size = 0;
  const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
  // Resource data is sized, not null-terminated, so the length is passed along. The copy is made
  // before the bytes are released.
  std::string out(data != nullptr ? data : "", size);
  g_bytes_unref(bytes);
  return out;
}

// The shell's own operations first, then the application's commands.
void invoke(AppServices& app, PageWindow& window, const std::string& name, Json args, Reply reply) {
  if (name == kOpAppVersion) return reply.ok(app.context().version);
  if (name == kOpPageReady) {
    window.page_ready();
    return reply.ok(nullptr);
  }
  // Without the extension the name falls through to the application's dispatcher, and ends as "not
  // found" if that does not handle it either. The dialog operations below work the same way.
  if (name == kOpOpenUrl && app.has_extension(Extension::Opener)) {
    auto url = string_arg(args, "url");
    if (!url) return reply.fail("invalid args `url` for command `open_url`: a text is required");
    auto opened = app.open_url(*url);
    return opened ? reply.ok(nullptr) : reply.fail(opened.error());
  }
  if (name == kOpDialogOpen && app.has_extension(Extension::Dialog)) {
    OpenDialogOptions options = open_options_from(args);
    // Read before options is moved into the call below, since the callback needs it later.
    bool multiple = options.multiple;
    return app.open_dialog(std::move(options), [reply, multiple](std::optional<std::vector<std::filesystem::path>> paths) {
      // A cancelled dialog and an empty selection both answer null. For one chosen file /a, the
      // page gets the text "/a" when multiple is false and the list ["/a"] when it is true.
      if (!paths || paths->empty()) return reply.ok(nullptr);
      if (!multiple) return reply.ok(paths->front().string());
      Json list = Json::array();
      for (const auto& p : *paths) list.push_back(p.string());
      reply.ok(std::move(list));
    });
  }
  if (name == kOpDialogSave && app.has_extension(Extension::Dialog)) {
    return app.save_dialog(save_options_from(args), [reply](std::optional<std::filesystem::path> path) {
      path ? reply.ok(path->string()) : reply.ok(nullptr);
    });
  }
#ifdef VANTORY_TESTING
  if (name.starts_with("test:") && app.test_operation(window, name, args, reply)) return;
#endif
  bool handled = false;
  if (const auto& dispatcher = app.dispatcher()) {
    try {
      // A dispatcher that returns false must not have used reply, because the "not found" answer
      // below is then sent through it.
      handled = dispatcher(name, std::move(args), reply);
    } catch (const std::exception& e) {
      return reply.fail(std::string("The command failed: ") + e.what());
    }
  }
  if (!handled) reply.fail("Command " + name + " not found");
}

}  // namespace

std::string new_bridge_token() {
  unsigned char bytes[16];
  std::size_t got = 0;
  // getrandom may deliver fewer bytes than asked for; got marks where the next call continues.
  while (got < sizeof bytes) {
    ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
    if (n > 0) got += static_cast<std::size_t>(n);
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char b : bytes) {
    // High half first: the byte 0xA7 gives 10 and 7, so "a7". Sixteen bytes make 32 digits.
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 15]);
  }
  return out;
}

std::string bridge_script(const std::string& token) {
  std::string script = embedded_script();
  // Only the first placeholder is replaced; a script without one is returned unchanged.
  if (auto at = script.find(kTokenPlaceholder); at != std::string::npos)
    script.replace(at, kTokenPlaceholder.size(), token);
  return script;
}

void receive_message(AppServices& app, PageWindow& window, JSCValue* value, WebKitScriptMessageReply* reply) {
  // Only the page of our own origin, holding this run's token, may speak.
  Json message;
  // A value that is not a string, or text that does not parse, leaves message as null, and the
  // is_object test below refuses it.
  if (jsc_value_is_string(value)) {
    char* text = jsc_value_to_string(value);
    // The strict reader keeps a member named twice, for the argument decoders to refuse.
    if (auto tree = json::parse(text)) message = tree->to_json_as_written();
    g_free(text);
  }
  WebKitWebView* view = window.page_view();
  // The order of the tests matters: each one guards the next, so a member is looked up only in an
  // object and read as text only after its type is known.
  if (view == nullptr || !starts_with_app_origin(webkit_web_view_get_uri(view)) ||
      !message.is_object() || !message.contains("token") || !message["token"].is_string() ||
      message["token"].get<std::string>() != app.token() || !message.contains("name") || !message["name"].is_string()) {
    log::warn(kLog, "Refused a message that did not come from the app's page");
    webkit_script_message_reply_return_error_message(reply, "Refused");
    return;
  }
  std::string name = message["name"].get<std::string>();
  const std::size_t traced = command_trace::received(name);
  JSCContext* js = jsc_value_get_context(value);
  // The answer may come long after this handler returns, for instance from a dialog. The context
  // and the reply are therefore each given a reference here, which deliver releases.
  g_object_ref(js);
  webkit_script_message_reply_ref(reply);
  // Captures app by reference, so the application object must outlive every pending answer.
  Reply answer([&app, js, reply, traced](Result<Json> result) {
    command_trace::answered(traced);
    Json envelope = Json::object();
    // The page tells the outcome by the key: a null result becomes {"ok":null}, an error text x
    // becomes {"err":"x"}.
    if (result) envelope["ok"] = std::move(*result);
    else envelope["err"] = std::move(result.error());
    // The text is built on the answering thread; only the JavaScriptCore and WebKit calls wait for
    // the main thread. The raw pointers are not counted when the lambda is copied, so it must run
    // no more than once.
    auto deliver = [js, reply, text = dump_json(envelope)] {
      JSCValue* v = jsc_value_new_string(js, text.c_str());
      webkit_script_message_reply_return_value(reply, v);
      g_object_unref(v);
      webkit_script_message_reply_unref(reply);
      g_object_unref(js);
    };
    if (app.on_main_thread()) deliver();
    else if (!app.run_on_main_thread(deliver)) log::debug(kLog, "A command answered after the application ended");
  });
  Json args = message.contains("args") ? std::move(message["args"]) : Json::object();
  invoke(app, window, name, std::move(args), std::move(answer));
}

void send_to_page(WebKitWebView* view, const std::string& token, const std::string& event,
                  const std::string& payload_text) {
  // The view may have moved to another site since the event was raised; stopping here keeps the
  // token and the payload from that page.
  if (view == nullptr || !starts_with_app_origin(webkit_web_view_get_uri(view))) return;
  GVariantBuilder args;
  // Each entry becomes a named parameter of the script body, which is how token, event and payload
  // are known there. Passing them as values means that no quoting is needed.
  g_variant_builder_init(&args, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&args, "{sv}", "token", g_variant_new_string(token.c_str()));
  g_variant_builder_add(&args, "{sv}", "event", g_variant_new_string(event.c_str()));
  g_variant_builder_add(&args, "{sv}", "payload", g_variant_new_string(payload_text.c_str()));
  // The type test makes an event that arrives before the page has installed its receiver vanish
  // without a script error.
  static constexpr const char* kBody =
      "const d = window.__vantoryDeliver; if (typeof d === 'function') d(token, event, payload);";
  webkit_web_view_call_async_javascript_function(
      view, kBody, -1, g_variant_builder_end(&args), nullptr, "vantory://app/bridge", nullptr,
      [](GObject* source, GAsyncResult* result, gpointer) {
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
        if (value != nullptr) g_object_unref(value);
        // By now send_to_page has long returned, so a failure can only be logged.
        if (error != nullptr) {
          log::debug(kLog, "Event delivery failed: {}", error->message);
          g_error_free(error);
        }
      },
      nullptr);
}

}  // namespace vantory::shell::detail

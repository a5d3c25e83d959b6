/*
 * Runs one named "test:" operation against the running shell and answers it through the given
 * Reply. A chain of name comparisons picks the branch; a branch that reads or drives a window, the
 * tray or the dialogs goes through the application services or the window passed in. Most branches
 * answer before returning, but the emit from a thread and the snapshot answer later, so they keep
 * their own copy of the Reply. A true result means only that the name was known, even when the
 * answer is a failure; on false nothing has been answered.
 */
#include "shell/test_operations.hpp"

#include <thread>

#include "shell/app_services.hpp"
#include "shell/command_trace.hpp"
#include "shell/file_drops.hpp"
#include "shell/page_args.hpp"
#include "shell/tray.hpp"
#include "shell/window.hpp"

namespace vantory::shell::detail {

bool handle_test_operation(AppServices& app, WindowImpl& window, const std::string& name, const Json& args,
                           const Reply& reply) {
  // Without a "label" argument the operation is about the window passed in. Page loading and URI
  // drops use that window whatever the label says.
  auto label = string_arg(args, "label").value_or(window.label());
  if (name == "test:echo") {
    // A missing value is answered with null. The contains check has to come first, because args is
    // const and indexing it cannot add an absent key.
    reply.ok(args.is_object() && args.contains("value") ? args["value"] : Json());
  } else if (name == "test:command_trace") {
    reply.ok(command_trace::entries());
  } else if (name == "test:fail") {
    reply.fail(string_arg(args, "message").value_or("The test operation failed."));
  } else if (name == "test:emit_from_thread") {
    std::string event = string_arg(args, "event").value_or("test-event");
    Json payload = args.is_object() && args.contains("payload") ? args["payload"] : Json();
    // The detached thread outlives this call, so label, event, payload and reply are captured by
    // copy. Only app is held by reference, and it must still exist when the thread runs.
    std::thread([&app, label, event, payload, reply] {
      auto sent = app.emit_to(label, event, payload);
      sent ? reply.ok(nullptr) : reply.fail(sent.error());
    }).detach();
  } else if (name == "test:page_loading") {
    // As if the page had begun loading again and not yet said that it listens.
    window.page_loading();
    reply.ok(nullptr);
  } else if (name == "test:window_state") {
    auto w = std::dynamic_pointer_cast<WindowImpl>(app.get_window(label));
    // A window object whose GTK window is gone gets the same answer as an unknown label.
    if (!w || w->gtk_ == nullptr) {
      reply.fail("Window " + label + " not found");
      return true;
    }
    int width = 0, height = 0;
    gtk_window_get_size(w->gtk_, &width, &height);
    GList* icons = gtk_window_get_default_icon_list();
    // GTK and WebKit may return null for the title and the URI, which become empty strings here. A
    // minimum size that was not configured is reported as null, not as 0.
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
    // Frees only the list nodes; the icons still belong to GTK.
    g_list_free(icons);
    reply.ok(std::move(state));
  } else if (name == "test:request_close") {
    // What the window manager's close button does: a delete event, then destroy unless kept.
    auto w = std::dynamic_pointer_cast<WindowImpl>(app.get_window(label));
    // The ok below says that the close was requested, not that the window went away; it is also
    // sent when no such window exists.
    if (w && w->gtk_ != nullptr) gtk_window_close(w->gtk_);
    reply.ok(nullptr);
  } else if (name == "test:show") {
    auto w = app.get_window(label);
    // Starts as the not-found error, so a missing window falls through to the same reply. Each
    // later step runs only if the one before succeeded: if show fails, its error is the answer and
    // focus is never tried.
    Result<> shown = std::unexpected("Window " + label + " not found");
    if (w) {
      shown = w->show();
      if (shown) shown = w->unminimize();
      if (shown) shown = w->set_focus();
    }
    shown ? reply.ok(nullptr) : reply.fail(shown.error());
  } else if (name == "test:tray") {
    auto tray = app.first_tray();
    if (!tray) {
      // Null means that no tray was made, unlike a tray whose indicator library did not load,
      // which answers with backend "none".
      reply.ok(nullptr);
      return true;
    }
    Json items = Json::array();
    for (const auto& item : tray->items())
      items.push_back({{"id", item.id}, {"label", item.label}, {"enabled", item.enabled}, {"visible", item.visible},
                       {"separator", item.separator}});
    reply.ok({{"backend", tray->backend()}, {"items", std::move(items)}});
  } else if (name == "test:tray_activate") {
    auto tray = app.first_tray();
    if (!tray) {
      reply.fail("No tray");
      return true;
    }
    // The id goes straight to the activation callback without a lookup among the items, so ok does
    // not prove that such an item exists.
    activate_tray_item(*tray, string_arg(args, "id").value_or(""));
    reply.ok(nullptr);
  } else if (name == "test:drop_uris") {
    // What a drop from another program delivers once its URI list has arrived.
    std::vector<std::string> uris;
    if (args.is_object() && args.contains("uris") && args["uris"].is_array())
      for (const auto& u : args["uris"])
        if (u.is_string()) uris.push_back(u.get<std::string>());
    // A null-terminated array, so two URIs give three entries. The pointers borrow from uris,
    // which must not change while list is in use.
    std::vector<const char*> list;
    for (const auto& u : uris) list.push_back(u.c_str());
    list.push_back(nullptr);
    auto paths = dropped_files(list.data());
    Json names = Json::array();
    // The names are copied out before paths is moved into the window below. If no paths result,
    // the window is not told and the answer is an empty array.
    for (const auto& p : paths) names.push_back(p.string());
    if (!paths.empty()) window.files_dropped(std::move(paths));
    reply.ok(std::move(names));
  } else if (name == "test:queue_dialog_answer") {
    app.dialogs().queue_answer(args.is_object() && args.contains("path") ? args["path"] : Json());
    reply.ok(nullptr);
  } else if (name == "test:snapshot") {
    // The visible part of the page as the web view drew it, as base64 PNG. Answered when WebKit
    // has drawn it, however long that takes on a loaded machine.
    auto w = std::dynamic_pointer_cast<WindowImpl>(app.get_window(label));
    if (!w || w->view_ == nullptr) {
      reply.fail("Window " + label + " not found");
      return true;
    }
    // The drawing finishes after this call has returned, so the callback gets a heap copy of the
    // reply. It takes ownership at once, which frees the copy on the failure path too.
    auto* pending = new Reply(reply);
    webkit_web_view_get_snapshot(
        w->view_, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
          std::unique_ptr<Reply> answer(static_cast<Reply*>(data));
          GError* error = nullptr;
          cairo_surface_t* surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, &error);
          if (surface == nullptr) {
            answer->fail(error != nullptr ? error->message : "no snapshot");
            g_clear_error(&error);
            return;
          }
          std::string png;
          cairo_surface_write_to_png_stream(
              surface,
              [](void* out, const unsigned char* bytes, unsigned int length) {
                // Cairo may deliver the PNG in several pieces, so each one is appended.
                static_cast<std::string*>(out)->append(reinterpret_cast<const char*>(bytes), length);
                return CAIRO_STATUS_SUCCESS;
              },
              &png);
          cairo_surface_destroy(surface);
          gchar* encoded = g_base64_encode(reinterpret_cast<const guchar*>(png.data()), png.size());
          answer->ok(std::string(encoded));
          g_free(encoded);
        },
        pending);
  } else if (name == "test:is_save_path_granted") {
    reply.ok(app.is_save_path_granted(string_arg(args, "path").value_or("")));
  } else if (name == "test:exit") {
    reply.ok(nullptr);
    // A moment later, so that the answer reaches the page first.
    int status = args.is_object() ? args.value("status", 0) : 0;
    // The status is read now and carried to the timer with the application pointer: a status of 3
    // ends in exit(3) about 200 ms later, and a missing one in exit(0). The timer fires once, so
    // the pair is deleted once.
    auto* data = new std::pair<AppServices*, int>(&app, status);
    g_timeout_add(200, [](gpointer p) -> gboolean {
      auto* d = static_cast<std::pair<AppServices*, int>*>(p);
      d->first->exit(d->second);
      delete d;
      return G_SOURCE_REMOVE;
    }, data);
  } else {
    return false;
  }
  return true;
}

}  // namespace vantory::shell::detail

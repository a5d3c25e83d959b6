// A window of the shell: its GTK window and web view, what the view may navigate to, and the
// events held until the page listens.
#include "shell/window.hpp"

#include "common/log/log.hpp"
#include "shell/app_services.hpp"
#include "shell/bridge.hpp"
#include "shell/file_drops.hpp"
#include "shell/internal.hpp"
#include "shell/page_args.hpp"
#include "shell/script_dialogs.hpp"
#include "shell/web_origin.hpp"

namespace vantory::shell::detail {

// The body goes through on_main because gtk_ belongs to the main thread. The null check sits
// inside it, on the thread where on_destroy clears the pointer, so the window cannot vanish
// between check and use. The other calls that return a window's state or change it follow the same
// pattern.
Result<> WindowImpl::show() {
  return app_.on_main<Result<>>([this]() -> Result<> {
    if (gtk_ == nullptr) return std::unexpected("Window " + config_.label + " is closed");
    gtk_widget_show(GTK_WIDGET(gtk_));
    return {};
  });
}

Result<> WindowImpl::hide() {
  return app_.on_main<Result<>>([this]() -> Result<> {
    if (gtk_ == nullptr) return std::unexpected("Window " + config_.label + " is closed");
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
    // Presenting raises the window; the view still needs the keyboard focus for typing to reach
    // the page.
    if (view_ != nullptr) gtk_widget_grab_focus(GTK_WIDGET(view_));
    return {};
  });
}

Result<bool> WindowImpl::is_visible() {
  return app_.on_main<Result<bool>>([this]() -> Result<bool> {
    if (gtk_ == nullptr) return std::unexpected("Window " + config_.label + " is closed");
    return static_cast<bool>(gtk_widget_get_visible(GTK_WIDGET(gtk_)));
  });
}

// Copies the name and serializes the payload before handing over, so the task does not depend on
// the caller's view or Json still existing. The result is that of the handover: deliver returns
// nothing, so a closed window or a dropped event is not reported here.
Result<> WindowImpl::emit(std::string_view event, const Json& payload) {
  std::string name(event);
  std::string text = dump_json(payload);
  return app_.run_on_main_thread([this, name = std::move(name), text = std::move(text)] { deliver(name, text); });
}

// Main thread only, as it reads view_ and held_. An event goes to the page at once, into held_
// while the page is not listening, or nowhere once the window is destroyed.
void WindowImpl::deliver(const std::string& event, const std::string& payload_text) {
  if (view_ == nullptr) return;
  if (!page_listening_) {
    // Room is made before the new event is added, so the queue stays at the limit and loses its
    // oldest entry, not its newest.
    if (held_.size() >= kHeldEventLimit) {
      held_.pop_front();
      if (!held_overflow_logged_) log::warn(kLog, "The page is not listening yet; older events are dropped");
      // One warning covers a whole stretch of dropped events; page_ready resets the flag for the
      // next one.
      held_overflow_logged_ = true;
    }
    held_.emplace_back(event, payload_text);
    return;
  }
  send_to_page(view_, app_.token(), event, payload_text);
}

void WindowImpl::files_dropped(std::vector<std::filesystem::path> paths) {
  log::info(kLog, "{} file(s) dropped onto window {}", paths.size(), label());
  WindowEvent event(WindowEventKind::FilesDropped, std::move(paths));
  app_.window_event(*this, event);
}

// Flushes in the order the events were emitted. The flag is set before the loop, so from here on
// deliver sends directly instead of queueing.
void WindowImpl::page_ready() {
  page_listening_ = true;
  held_overflow_logged_ = false;
  // The loop walks a local queue, so held_ can change without invalidating its iterators.
  auto held = std::move(held_);
  // A moved-from deque has an unspecified content; clearing makes it surely empty.
  held_.clear();
  for (const auto& [event, payload] : held) send_to_page(view_, app_.token(), event, payload);
}

namespace {

// Returning TRUE tells WebKit that the decision was made here, so each path that does so first
// calls use or ignore. FALSE leaves the decision to WebKit.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer self) {
  auto& window = *static_cast<WindowImpl*>(self);
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
    return FALSE;  // responses: the default
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  // Only a navigation may stay in the view. A new-window request for the app's own origin falls
  // through, is no web address and is refused; one for an https address that the user clicked
  // opens in the browser.
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && starts_with_app_origin(uri)) {
    webkit_policy_decision_use(decision);
    return TRUE;
  }
  // Everything else stays out of the web view: a link the user followed to a web address goes
  // to the default browser, any other navigation or new window is refused.
  bool followed = webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED ||
                  webkit_navigation_action_is_user_gesture(action);
  if (followed && uri != nullptr && is_web_address(uri)) {
    if (auto opened = window.app_.open_url(uri); !opened) log::warn(kLog, "{}", opened.error());
  } else {
    log::warn(kLog, "Refused navigation to {}", uri != nullptr ? uri : "(none)");
  }
  // Also needed after the browser has taken the address, or the view would load it as well.
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

// The page puts text on the clipboard whenever it asks, also long after the click that started
// the work (a support bundle takes half a minute): WebKit would otherwise refuse a copy outside a
// fresh user gesture. Only a document of the app's own origin gets that; the navigation policy
// above keeps every other origin out of the view and its frames anyway. Reading stays refused:
// DOM paste is off and clipboard read requests are denied with every other permission.
void allow_clipboard_writes(WebKitWebView* view) {
  WebKitSettings* settings = webkit_web_view_get_settings(view);
  // With no address loaded the origin test gets null and answers false, so the permission is off.
  gboolean own = starts_with_app_origin(webkit_web_view_get_uri(view)) ? TRUE : FALSE;
  if (webkit_settings_get_javascript_can_access_clipboard(settings) != own)
    webkit_settings_set_javascript_can_access_clipboard(settings, own);
}

// Denies without looking at the kind of request; TRUE keeps WebKit's default handling from running
// after it.
gboolean on_permission_request(WebKitWebView*, WebKitPermissionRequest* request, gpointer) {
  webkit_permission_request_deny(request);
  return TRUE;
}

gboolean on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer self) {
  auto& window = *static_cast<WindowImpl*>(self);
  receive_message(window.app_, window, value, reply);
  return TRUE;
}

// TRUE stops GTK from destroying the window, so a handler that prevents the close keeps it open.
// With FALSE the default handling destroys it and on_destroy follows.
gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self) {
  auto& window = *static_cast<WindowImpl*>(self);
  WindowEvent event(WindowEventKind::CloseRequested);
  window.app_.window_event(window, event);
  return event.close_prevented() ? TRUE : FALSE;
}

// The Destroyed event goes out while gtk_ and view_ are still set. Clearing them makes later calls
// such as show fail with an error instead of using a dead widget. forget_window comes last so that
// no member is touched once the app has let go of the window.
void on_destroy(GtkWidget*, gpointer self) {
  auto& window = *static_cast<WindowImpl*>(self);
  WindowEvent event(WindowEventKind::Destroyed);
  window.app_.window_event(window, event);
  window.gtk_ = nullptr;
  window.view_ = nullptr;
  window.app_.forget_window(&window);
}

// Serves both focus signals and tells them apart by the event's in field. FALSE lets GTK's own
// focus handling go on.
gboolean on_focus(GtkWidget*, GdkEventFocus* focus, gpointer self) {
  auto& window = *static_cast<WindowImpl*>(self);
  WindowEvent event(focus->in ? WindowEventKind::Focused : WindowEventKind::Unfocused);
  window.app_.window_event(window, event);
  return FALSE;
}

}  // namespace


// Order matters: the user script, the settings and the signal handlers are in place before
// load_uri, so the first document already gets the bridge and its navigation is already checked.
// The handlers receive this as a raw pointer, so the object must stay at its address while the
// widgets live.
void WindowImpl::build(WebKitWebContext* web_context, bool automation) {
  WindowImpl* w = this;
  const WindowConfig& config = config_;
  w->gtk_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  GtkWindow* gw = w->gtk_;
  gtk_window_set_title(gw, config.title.c_str());
  gtk_window_set_default_size(gw, config.width, config.height);
  GdkGeometry hints{};
  int mask = 0;
  // One given side is enough to set the hint; the other becomes 0, which is no lower bound. A
  // min_width of 400 alone gives 400 by 0.
  if (config.min_width || config.min_height) {
    hints.min_width = config.min_width.value_or(0);
    hints.min_height = config.min_height.value_or(0);
    mask |= GDK_HINT_MIN_SIZE;
  }
  if (config.max_width || config.max_height) {
    // The hint applies to both sides, so a side without a limit needs a large value: a max_width
    // of 800 alone gives 800 by 32767.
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
  // A position needs both coordinates; with only one given, neither is used.
  if (config.x && config.y) gtk_window_move(gw, *config.x, *config.y);
  if (config.transparent) {
    GdkScreen* screen = gtk_widget_get_screen(GTK_WIDGET(gw));
    // The visual has to be chosen before the window is realized. On a screen without an RGBA
    // visual the default one stays.
    if (GdkVisual* visual = gdk_screen_get_rgba_visual(screen)) gtk_widget_set_visual(GTK_WIDGET(gw), visual);
    gtk_widget_set_app_paintable(GTK_WIDGET(gw), TRUE);
  }

  w->content_ = webkit_user_content_manager_new();
  std::string script = bridge_script(app_.token());
  const std::string allow = std::string(kOrigin) + "/*";
  const char* allow_list[] = {allow.c_str(), nullptr};
  WebKitUserScript* user_script =
      webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list, nullptr);
  webkit_user_content_manager_add_script(w->content_, user_script);
  webkit_user_script_unref(user_script);
  webkit_user_content_manager_register_script_message_handler_with_reply(w->content_, kChannel, nullptr);
  // The detail after the two colons has to equal kChannel, or messages on that channel do not
  // reach on_script_message.
  g_signal_connect(w->content_, "script-message-with-reply-received::vantory", G_CALLBACK(on_script_message), w);

  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_allow_file_access_from_file_urls(settings, FALSE);
  webkit_settings_set_allow_universal_access_from_file_urls(settings, FALSE);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);

  // The context, the content manager and the automation flag are construct-only properties, so the
  // view is made with g_object_new instead of being adjusted afterwards.
  w->view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context, "user-content-manager",
                                          w->content_, "settings", settings, "is-controlled-by-automation",
                                          automation ? TRUE : FALSE, nullptr));
  // The view keeps its own reference to the settings.
  g_object_unref(settings);
  g_signal_connect(w->view_, "decide-policy", G_CALLBACK(on_decide_policy), w);
  // A new document (first load, reload, a restarted web process) listens again only once it
  // says so; until then its events are held.
  g_signal_connect(w->view_, "load-changed", G_CALLBACK(+[](WebKitWebView* view, WebKitLoadEvent load, gpointer self) {
                     // page_loading clears only the flag: events already held stay queued for the
                     // next document.
                     if (load == WEBKIT_LOAD_STARTED) static_cast<WindowImpl*>(self)->page_loading();
                     // At commit the view's address is that of the new document, which is what the
                     // clipboard check reads.
                     if (load == WEBKIT_LOAD_COMMITTED) allow_clipboard_writes(view);
                   }),
                   w);
  g_signal_connect(w->view_, "create", G_CALLBACK(+[](WebKitWebView*, WebKitNavigationAction*, gpointer) -> GtkWidget* {
                     return nullptr;  // no new windows
                   }),
                   nullptr);
  g_signal_connect(w->view_, "permission-request", G_CALLBACK(on_permission_request), nullptr);
  // Without it, WebKit hands dropped files to the page and, when the page takes no notice, loads
  // them in its place (which the navigation policy refuses).
  if (config.drag_drop_enabled)
    deliver_file_drops_to_shell(GTK_WIDGET(w->view_), [w](auto paths) { w->files_dropped(std::move(paths)); });
  // The page's message boxes belong to this window and carry the application's name.
  show_script_dialogs_natively(w->view_, gw, config.title.empty() ? app_.context().product_name : config.title);
  g_signal_connect(w->view_, "web-process-terminated",
                   G_CALLBACK(+[](WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer) {
                     // The reload starts a new load, so load-changed marks the page as not
                     // listening, and events wait until page_ready.
                     log::error(kLog, "The page's process ended (reason {}); reloading", static_cast<int>(reason));
                     webkit_web_view_reload(view);
                   }),
                   nullptr);
  if (config.transparent) {
    // The view paints its own background, so an RGBA window alone would still look opaque.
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

  // Showing a window does not show its children, so the view is shown even when the window starts
  // hidden; a later show() then needs only the window.
  gtk_widget_show(GTK_WIDGET(w->view_));
  // Asked for before the window is shown, so it can appear in that state at once.
  if (config.maximized) gtk_window_maximize(gw);
  if (config.fullscreen) gtk_window_fullscreen(gw);
  if (config.visible) {
    gtk_widget_show(GTK_WIDGET(gw));
    if (config.focus) gtk_window_present(gw);
  }
}

}  // namespace vantory::shell::detail

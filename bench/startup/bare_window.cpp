// The baseline of the start-up and window benchmarks: a bare GTK 3 window with one WebKitGTK web
// view that loads the same built page, served from a folder under the same origin, and nothing
// else (no bridge, no policies, no tray, no managed state, default page storage). For the round
// trip baseline it answers messages on the "echo" channel with their own text, and when
// WebKitWebDriver starts it (WEBKIT_INSPECTOR_SERVER set) it lets the driver take the view over,
// under the name "startup-bare-window".
#include <webkit2/webkit2.h>

#include <string>

namespace {

std::string g_root;
GtkWidget* g_view = nullptr;

// The round trip's baseline: the message's own text straight back, no parsing, no work.
gboolean echo(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer) {
  webkit_script_message_reply_return_value(reply, value);
  return TRUE;
}

void allow_automation(WebKitWebContext* context) {
  webkit_web_context_set_automation_allowed(context, TRUE);
  g_signal_connect(context, "automation-started",
                   G_CALLBACK(+[](WebKitWebContext*, WebKitAutomationSession* session, gpointer) {
                     WebKitApplicationInfo* info = webkit_application_info_new();
                     webkit_application_info_set_name(info, "startup-bare-window");
                     webkit_application_info_set_version(info, 1, 0, 0);
                     webkit_automation_session_set_application_info(session, info);
                     webkit_application_info_unref(info);
                     g_signal_connect(session, "create-web-view",
                                      G_CALLBACK(+[](WebKitAutomationSession*, gpointer) -> WebKitWebView* {
                                        return WEBKIT_WEB_VIEW(g_view);
                                      }),
                                      nullptr);
                   }),
                   nullptr);
}

void serve(WebKitURISchemeRequest* request, gpointer) {
  std::string path = webkit_uri_scheme_request_get_path(request);
  if (path == "/") path = "/index.html";
  gchar* contents = nullptr;
  gsize size = 0;
  if (path.find("..") != std::string::npos || !g_file_get_contents((g_root + path).c_str(), &contents, &size, nullptr)) {
    GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "Not found");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  const char* type = "application/octet-stream";
  if (path.ends_with(".html")) type = "text/html";
  else if (path.ends_with(".js")) type = "text/javascript";
  else if (path.ends_with(".css")) type = "text/css";
  else if (path.ends_with(".png")) type = "image/png";
  else if (path.ends_with(".svg")) type = "image/svg+xml";
  else if (path.ends_with(".gif")) type = "image/gif";
  GInputStream* stream = g_memory_input_stream_new_from_data(contents, static_cast<gssize>(size), g_free);
  webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(size), type);
  g_object_unref(stream);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    g_printerr("usage: bare_window BUILT_PAGE_DIR\n");
    return 2;
  }
  g_root = argv[1];
  gtk_init(&argc, &argv);
  WebKitWebContext* context = webkit_web_context_get_default();
  webkit_security_manager_register_uri_scheme_as_secure(webkit_web_context_get_security_manager(context), "vantory");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(webkit_web_context_get_security_manager(context),
                                                              "vantory");
  webkit_web_context_register_uri_scheme(context, "vantory", serve, nullptr, nullptr);
  const bool automation = g_getenv("WEBKIT_INSPECTOR_SERVER") != nullptr;
  if (automation) allow_automation(context);
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "echo", nullptr);
  g_signal_connect(content, "script-message-with-reply-received::echo", G_CALLBACK(echo), nullptr);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1496, 816);
  g_view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content,
                                   "is-controlled-by-automation", automation ? TRUE : FALSE, nullptr));
  g_object_unref(content);
  gtk_container_add(GTK_CONTAINER(window), g_view);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(g_view), "vantory://app/index.html");
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}

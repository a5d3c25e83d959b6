// The baseline of the start-up benchmark: a bare GTK 3 window with one WebKitGTK web view that
// loads the same built page, served from a folder under the same origin, and nothing else (no
// bridge, no policies, no tray, no managed state, default page storage).
#include <webkit2/webkit2.h>

#include <string>

namespace {

std::string g_root;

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
  if (argc != 2) {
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
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1496, 816);
  GtkWidget* view = webkit_web_view_new_with_context(context);
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "vantory://app/index.html");
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}

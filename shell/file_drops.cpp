// WebKit's own drop target handles its signals after ours: a drag from another program that
// offers a URI list is answered here and its signals go no further, so WebKit neither shows
// it to the page nor loads the dropped file in place of the page.
#include "shell/file_drops.hpp"

#include <gtk/gtk.h>


namespace vantory::shell::detail {
namespace {

// A drag from another program (GTK knows no source widget for it) that offers a URI list.
GdkAtom outside_uri_list(GtkWidget* widget, GdkDragContext* context) {
  if (gtk_drag_get_source_widget(context) != nullptr) return GDK_NONE;
  GtkTargetList* uris = gtk_target_list_new(nullptr, 0);
  gtk_target_list_add_uri_targets(uris, 0);
  GdkAtom target = gtk_drag_dest_find_target(widget, context, uris);
  gtk_target_list_unref(uris);
  return target;
}

gboolean on_drag_motion(GtkWidget* widget, GdkDragContext* context, gint, gint, guint time, gpointer) {
  if (outside_uri_list(widget, context) == GDK_NONE) return FALSE;
  gdk_drag_status(context, GDK_ACTION_COPY, time);
  return TRUE;
}

void on_drag_leave(GtkWidget* widget, GdkDragContext* context, guint, gpointer) {
  if (outside_uri_list(widget, context) != GDK_NONE) g_signal_stop_emission_by_name(widget, "drag-leave");
}

gboolean on_drag_drop(GtkWidget* widget, GdkDragContext* context, gint, gint, guint time, gpointer) {
  GdkAtom target = outside_uri_list(widget, context);
  if (target == GDK_NONE) return FALSE;
  gtk_drag_get_data(widget, context, target, time);
  return TRUE;
}

void on_drag_data_received(GtkWidget* widget, GdkDragContext* context, gint, gint, GtkSelectionData* data, guint,
                           guint time, gpointer self) {
  if (outside_uri_list(widget, context) == GDK_NONE) return;
  g_signal_stop_emission_by_name(widget, "drag-data-received");
  gchar** uris = gtk_selection_data_get_uris(data);
  auto paths = dropped_files(uris);
  g_strfreev(uris);
  gtk_drag_finish(context, paths.empty() ? FALSE : TRUE, FALSE, time);
  if (!paths.empty()) (*static_cast<FilesDropped*>(self))(std::move(paths));
}

}  // namespace

std::vector<std::filesystem::path> dropped_files(const char* const* uris) {
  std::vector<std::filesystem::path> paths;
  for (const char* const* uri = uris; uri != nullptr && *uri != nullptr; ++uri) {
    // Only local files: file: URIs naming no host, or this machine.
    gchar* host = nullptr;
    gchar* name = g_filename_from_uri(*uri, &host, nullptr);
    bool local = host == nullptr || g_ascii_strcasecmp(host, "localhost") == 0 || g_strcmp0(host, g_get_host_name()) == 0;
    if (name != nullptr && local) paths.emplace_back(name);
    g_free(name);
    g_free(host);
  }
  return paths;
}

void deliver_file_drops_to_shell(GtkWidget* view, FilesDropped on_files) {
  auto* handler = new FilesDropped(std::move(on_files));
  g_object_set_data_full(G_OBJECT(view), "vantory-files-dropped", handler,
                         +[](gpointer data) { delete static_cast<FilesDropped*>(data); });
  g_signal_connect(view, "drag-motion", G_CALLBACK(on_drag_motion), nullptr);
  g_signal_connect(view, "drag-leave", G_CALLBACK(on_drag_leave), nullptr);
  g_signal_connect(view, "drag-drop", G_CALLBACK(on_drag_drop), nullptr);
  g_signal_connect(view, "drag-data-received", G_CALLBACK(on_drag_data_received), handler);
}

}  // namespace vantory::shell::detail

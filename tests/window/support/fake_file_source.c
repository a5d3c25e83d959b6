// Another program's window that files can be dragged from: a 200 x 200 window at the position
// given, offering the file: URIs given as a URI list. It reports on standard output when a drag
// has begun ("drag-begin"), when the window under the pointer accepts it ("accepted"), and how
// it ended ("drag-end").
//   fake-file-source X Y URI...
#include <gtk/gtk.h>
#include <stdio.h>
#include <stdlib.h>

static char** uris;

static void on_action(GdkDragContext* context, GdkDragAction action, gpointer data) {
  (void)context;
  (void)data;
  if (action != 0) printf("accepted\n");
  fflush(stdout);
}

static void on_begin(GtkWidget* widget, GdkDragContext* context, gpointer data) {
  (void)widget;
  (void)data;
  g_signal_connect(context, "action-changed", G_CALLBACK(on_action), NULL);
  printf("drag-begin\n");
  fflush(stdout);
}

static void on_get(GtkWidget* widget, GdkDragContext* context, GtkSelectionData* selection, guint info, guint time,
                   gpointer data) {
  (void)widget;
  (void)context;
  (void)info;
  (void)time;
  (void)data;
  gtk_selection_data_set_uris(selection, uris);
}

static void on_end(GtkWidget* widget, GdkDragContext* context, gpointer data) {
  (void)widget;
  (void)context;
  (void)data;
  printf("drag-end\n");
  fflush(stdout);
}

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  if (argc < 4) {
    fprintf(stderr, "usage: fake-file-source X Y URI...\n");
    return 2;
  }
  uris = argv + 3;
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "fake file source");
  gtk_window_set_default_size(GTK_WINDOW(window), 200, 200);
  gtk_window_move(GTK_WINDOW(window), atoi(argv[1]), atoi(argv[2]));
  GtkWidget* box = gtk_event_box_new();
  gtk_container_add(GTK_CONTAINER(window), box);
  GtkTargetList* targets = gtk_target_list_new(NULL, 0);
  gtk_target_list_add_uri_targets(targets, 0);
  gtk_drag_source_set(box, GDK_BUTTON1_MASK, NULL, 0, GDK_ACTION_COPY);
  gtk_drag_source_set_target_list(box, targets);
  gtk_target_list_unref(targets);
  g_signal_connect(box, "drag-begin", G_CALLBACK(on_begin), NULL);
  g_signal_connect(box, "drag-data-get", G_CALLBACK(on_get), NULL);
  g_signal_connect(box, "drag-end", G_CALLBACK(on_end), NULL);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}

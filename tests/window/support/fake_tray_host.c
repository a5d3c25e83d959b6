// fake-tray-host: the tray host of a desktop panel, for the window tests. It owns
// org.kde.StatusNotifierWatcher on the session bus and accepts every item that registers,
// answering the watcher's methods and properties with what a panel with one host reports.
// It runs until its bus goes away (the test's dbus-run-session ends) or it is killed.
#include <gio/gio.h>
#include <stdio.h>
#include <stdlib.h>

// Answers D-Bus calls through GLib's main loop, using this XML as the contract for what callers
// may invoke or read. Owning the bus name drives the start: the object is exported once the
// connection exists, and readiness is printed once the name is held. Registrations append to a
// shared list, which property reads then turn into a string array. Losing the name ends the loop
// and the process.
static const char kInterface[] =
    "<node>"
    "  <interface name='org.kde.StatusNotifierWatcher'>"
    "    <method name='RegisterStatusNotifierItem'><arg type='s' direction='in'/></method>"
    "    <method name='RegisterStatusNotifierHost'><arg type='s' direction='in'/></method>"
    "    <property name='RegisteredStatusNotifierItems' type='as' access='read'/>"
    "    <property name='IsStatusNotifierHostRegistered' type='b' access='read'/>"
    "    <property name='ProtocolVersion' type='i' access='read'/>"
    "    <signal name='StatusNotifierItemRegistered'><arg type='s'/></signal>"
    "    <signal name='StatusNotifierItemUnregistered'><arg type='s'/></signal>"
    "    <signal name='StatusNotifierHostRegistered'/>"
    "  </interface>"
    "</node>";

static GDBusNodeInfo* node_info;
static GMainLoop* loop;
// Owns its strings: each entry is heap-allocated and would be released with g_free on removal.
static GPtrArray* items;

// RegisterStatusNotifierHost matches no branch and simply gets the empty reply at the end.
static void method_call(GDBusConnection* connection, const gchar* sender, const gchar* path, const gchar* interface,
                        const gchar* method, GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
  (void)path;
  (void)data;
  if (g_strcmp0(method, "RegisterStatusNotifierItem") == 0) {
    const gchar* item = NULL;
    // The & makes item point into parameters, so it must be copied before being kept beyond this
    // call.
    g_variant_get(parameters, "(&s)", &item);
    // An item names its object path or its bus name; the host lists it as bus name + path.
    gchar* entry = item[0] == '/' ? g_strconcat(sender, item, NULL) : g_strdup(item);
    // With sender :1.7, "/Item" is stored as ":1.7/Item", while "org.example.Item" is stored
    // unchanged. The array takes ownership of entry, which stays valid for the signal below.
    g_ptr_array_add(items, entry);
    g_dbus_connection_emit_signal(connection, NULL, "/StatusNotifierWatcher", interface,
                                  "StatusNotifierItemRegistered", g_variant_new("(s)", entry), NULL);
  }
  // Both methods declare no output, so NULL sends an empty reply; without it the caller would wait
  // until its timeout.
  g_dbus_method_invocation_return_value(invocation, NULL);
}

static GVariant* get_property(GDBusConnection* connection, const gchar* sender, const gchar* path,
                              const gchar* interface, const gchar* name, GError** error, gpointer data) {
  (void)connection;
  (void)sender;
  (void)path;
  (void)interface;
  (void)error;
  (void)data;
  if (g_strcmp0(name, "IsStatusNotifierHostRegistered") == 0) return g_variant_new_boolean(TRUE);
  if (g_strcmp0(name, "ProtocolVersion") == 0) return g_variant_new_int32(0);
  // The remaining declared property is the item list; with no registrations this yields an empty
  // array of type "as".
  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE("as"));
  for (guint i = 0; i < items->len; ++i) g_variant_builder_add(&builder, "s", (const gchar*)g_ptr_array_index(items, i));
  return g_variant_builder_end(&builder);
}

static const GDBusInterfaceVTable kVtable = {method_call, get_property, NULL, {0}};

// Runs before the name is requested, so clients that see the name can already reach the object.
static void bus_acquired(GDBusConnection* connection, const gchar* name, gpointer data) {
  (void)name;
  (void)data;
  GError* error = NULL;
  if (g_dbus_connection_register_object(connection, "/StatusNotifierWatcher", node_info->interfaces[0], &kVtable,
                                        NULL, NULL, &error) == 0) {
    fprintf(stderr, "fake-tray-host: %s\n", error->message);
    exit(1);
  }
}

static void name_acquired(GDBusConnection* connection, const gchar* name, gpointer data) {
  (void)connection;
  (void)data;
  printf("READY %s\n", name);
  // Piped stdout is normally block-buffered, so a waiting reader needs this flush to see the line.
  fflush(stdout);
}

// Also called when the bus cannot be reached or the name is already taken, in which case READY is
// not printed.
static void name_lost(GDBusConnection* connection, const gchar* name, gpointer data) {
  (void)connection;
  (void)name;
  (void)data;
  g_main_loop_quit(loop);
}

int main(void) {
  node_info = g_dbus_node_info_new_for_xml(kInterface, NULL);
  items = g_ptr_array_new_with_free_func(g_free);
  loop = g_main_loop_new(NULL, FALSE);
  guint owner = g_bus_own_name(G_BUS_TYPE_SESSION, "org.kde.StatusNotifierWatcher", G_BUS_NAME_OWNER_FLAGS_NONE,
                               bus_acquired, name_acquired, name_lost, NULL, NULL);
  g_main_loop_run(loop);
  g_bus_unown_name(owner);
  return 0;
}

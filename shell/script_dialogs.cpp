// A script dialog is answered once, when its message dialog responds or, failing that, when the
// message dialog goes away with its window; the page's script waits for that answer.
#include "shell/script_dialogs.hpp"

namespace vantory::shell::detail {
namespace {

struct Owner {
  GtkWindow* parent = nullptr;
  std::string title;
};

struct Open {
  WebKitScriptDialog* script = nullptr;  // held until answered
  GtkWidget* entry = nullptr;            // prompt only
};

void answer(Open* open, bool accepted) {
  if (open->script == nullptr) return;
  WebKitScriptDialog* script = open->script;
  open->script = nullptr;
  switch (webkit_script_dialog_get_dialog_type(script)) {
    case WEBKIT_SCRIPT_DIALOG_CONFIRM:
    case WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM:
      webkit_script_dialog_confirm_set_confirmed(script, accepted ? TRUE : FALSE);
      break;
    case WEBKIT_SCRIPT_DIALOG_PROMPT:
      // Left unset, the prompt answers null, as a cancelled one must.
      if (accepted) webkit_script_dialog_prompt_set_text(script, gtk_entry_get_text(GTK_ENTRY(open->entry)));
      break;
    default:
      break;
  }
  webkit_script_dialog_close(script);
  webkit_script_dialog_unref(script);
}

gboolean on_script_dialog(WebKitWebView*, WebKitScriptDialog* script, gpointer data) {
  const auto& owner = *static_cast<Owner*>(data);
  WebKitScriptDialogType type = webkit_script_dialog_get_dialog_type(script);
  bool asks = type != WEBKIT_SCRIPT_DIALOG_ALERT;
  GtkWidget* dialog = gtk_message_dialog_new(owner.parent, GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                                             asks ? GTK_MESSAGE_QUESTION : GTK_MESSAGE_INFO, GTK_BUTTONS_NONE, "%s",
                                             webkit_script_dialog_get_message(script));
  gtk_window_set_title(GTK_WINDOW(dialog), owner.title.c_str());
  if (type == WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM) {
    gtk_dialog_add_buttons(GTK_DIALOG(dialog), "_Stay", GTK_RESPONSE_CANCEL, "_Leave", GTK_RESPONSE_OK, nullptr);
  } else if (asks) {
    gtk_dialog_add_buttons(GTK_DIALOG(dialog), "_Cancel", GTK_RESPONSE_CANCEL, "_OK", GTK_RESPONSE_OK, nullptr);
  } else {
    gtk_dialog_add_button(GTK_DIALOG(dialog), "_OK", GTK_RESPONSE_OK);
  }
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
  // The message can be selected and copied: it is often an error sentence to pass on.
  GtkWidget* area = gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(dialog));
  GList* children = gtk_container_get_children(GTK_CONTAINER(area));
  for (GList* c = children; c != nullptr; c = c->next)
    if (GTK_IS_LABEL(c->data)) gtk_label_set_selectable(GTK_LABEL(c->data), TRUE);
  g_list_free(children);

  auto* open = new Open{webkit_script_dialog_ref(script), nullptr};
  if (type == WEBKIT_SCRIPT_DIALOG_PROMPT) {
    open->entry = gtk_entry_new();
    gtk_entry_set_text(GTK_ENTRY(open->entry), webkit_script_dialog_prompt_get_default_text(script));
    gtk_entry_set_activates_default(GTK_ENTRY(open->entry), TRUE);
    gtk_box_pack_end(GTK_BOX(area), open->entry, FALSE, FALSE, 0);
    gtk_widget_show(open->entry);
  }
  g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkDialog* d, gint response, gpointer data) {
                     answer(static_cast<Open*>(data), response == GTK_RESPONSE_OK);
                     gtk_widget_destroy(GTK_WIDGET(d));
                   }),
                   open);
  // Destroyed without a response (its window went first): the script still gets its answer.
  g_signal_connect(dialog, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                     auto* open = static_cast<Open*>(data);
                     answer(open, false);
                     delete open;
                   }),
                   open);
  gtk_window_set_position(GTK_WINDOW(dialog), GTK_WIN_POS_CENTER_ON_PARENT);
  gtk_window_present(GTK_WINDOW(dialog));
  return TRUE;  // answered later, from the message dialog
}

}  // namespace

void show_script_dialogs_natively(WebKitWebView* view, GtkWindow* parent, std::string title) {
  auto* owner = new Owner{parent, std::move(title)};
  g_signal_connect_data(view, "script-dialog", G_CALLBACK(on_script_dialog), owner,
                        +[](gpointer data, GClosure*) { delete static_cast<Owner*>(data); }, GConnectFlags(0));
}

}  // namespace vantory::shell::detail

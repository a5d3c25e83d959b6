#pragma once
// The page's message boxes (alert, confirm, prompt) as the desktop's own message dialogs.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string>

namespace vantory::shell::detail {

// Main thread: from now on the view's script dialogs are native message dialogs, modal to
// parent and titled title, instead of WebKit's own box titled with the page's address.
void show_script_dialogs_natively(WebKitWebView* view, GtkWindow* parent, std::string title);

}  // namespace vantory::shell::detail

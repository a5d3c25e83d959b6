#pragma once
// The bridge between the page and the application: the script injected into the page, the
// messages it sends (checked against this run's token) and the events sent back to it.
#include <webkit2/webkit2.h>

#include <string>

#include "shell/shell.hpp"

namespace vantory::shell::detail {

class AppServices;

inline constexpr const char* kChannel = "vantory";

// A window as the bridge needs it: the view its page is shown in, told when the page listens.
class PageWindow : public Window {
 public:
  // Null once the window is destroyed.
  virtual WebKitWebView* page_view() const = 0;
  // Main thread: the page said it listens (flushes what was held).
  virtual void page_ready() = 0;
};

// A fresh random token for this run (32 hex digits).
std::string new_bridge_token();

// The page side of the bridge holding this token.
std::string bridge_script(const std::string& token);

// Main thread: one message from a window's page; answers through reply.
void receive_message(AppServices& app, PageWindow& window, JSCValue* value, WebKitScriptMessageReply* reply);

// Main thread: hands an event to the page shown in view (dropped unless it is the app's own).
void send_to_page(WebKitWebView* view, const std::string& token, const std::string& event,
                  const std::string& payload_text);

}  // namespace vantory::shell::detail

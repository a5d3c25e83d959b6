#pragma once
// The bridge between the page and the application: the script injected into the page, the
// messages it sends (checked against this run's token) and the events sent back to it.
#include <webkit2/webkit2.h>

#include <string>

#include "shell/shell.hpp"

namespace vantory::shell::detail {

class AppImpl;
class WindowImpl;

inline constexpr const char* kChannel = "vantory";

// A fresh random token for this run (32 hex digits).
std::string new_bridge_token();

// The page side of the bridge holding this token.
std::string bridge_script(const std::string& token);

// Main thread: one message from a window's page; answers through reply.
void receive_message(AppImpl& app, WindowImpl& window, JSCValue* value, WebKitScriptMessageReply* reply);

// Main thread: hands an event to the page shown in view (dropped unless it is the app's own).
void send_to_page(WebKitWebView* view, const std::string& token, const std::string& event,
                  const std::string& payload_text);

}  // namespace vantory::shell::detail

#pragma once
// The web context every window's view shares: where the page keeps its data, the vantory:
// scheme, and (test builds only) WebDriver's automation.
#include <webkit2/webkit2.h>

namespace vantory::shell::detail {

class AppServices;

struct WebContext {
  WebKitWebContext* context = nullptr;
  bool automation = false;  // WebDriver drives the views
};

// Main thread, once per run.
WebContext make_web_context(AppServices& app);

}  // namespace vantory::shell::detail

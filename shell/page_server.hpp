#pragma once
// The vantory: scheme: serves the embedded page to the web view.
#include <webkit2/webkit2.h>

#include "shell/shell.hpp"

namespace vantory::shell::detail {

// Answers one request with the asset it names, or "Not found".
void serve_page(WebKitURISchemeRequest* request, const Context& context);

}  // namespace vantory::shell::detail

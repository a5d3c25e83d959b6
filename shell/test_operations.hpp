#pragma once
// Operations only a test build offers (names beginning "test:"), so the window tests can look
// inside the shell. Release builds neither compile nor route them.
#include <string>

#include "shell/shell.hpp"

namespace vantory::shell::detail {

class AppServices;
class WindowImpl;

// Answers the operation and returns true, or returns false for a name it does not know.
bool handle_test_operation(AppServices& app, WindowImpl& window, const std::string& name, const Json& args,
                           const Reply& reply);

}  // namespace vantory::shell::detail

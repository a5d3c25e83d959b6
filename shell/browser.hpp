#pragma once
// The one way the application opens an address in the user's default browser (the window's
// links and open_url, and sign-in): xdg-open, in an environment cleaned of the variables an
// AppImage-style launcher sets (they would break the browser's own start).
// The program is not waited for: it runs detached (double fork), and only a failure to start
// it is reported.
#include <expected>
#include <string>
#include <vector>

namespace vantory::shell {

// The environment xdg-open gets: environ without the launcher variables.
std::vector<std::string> browser_environment(const std::vector<std::string>& environment);

// Error: the reason xdg-open could not be started.
std::expected<void, std::string> open_in_browser(const std::string& address);

}  // namespace vantory::shell

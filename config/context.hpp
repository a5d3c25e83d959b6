#pragma once
// The application's configuration as the window shell needs it: identity, the window "main",
// the default icon and the embedded page, all compiled into the program.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "shell/shell.hpp"

namespace vantory::config {

// Builds the shell's application context from the embedded configuration (app.json) and the
// embedded page. Fails with a sentence when an embedded part is missing or malformed.
std::expected<shell::Context, std::string> build_context();

// Parses the configuration text (the same rules, for tests).
std::expected<shell::Context, std::string> parse_context(std::string_view app_json);

// The application identifier of the embedded configuration ("identifier" of app.json), which
// names the per-user folders; empty when the configuration names none.
const std::string& identifier();

// The embedded 32 x 32 RGBA tray picture (PNG bytes).
std::vector<std::uint8_t> tray_icon_png();

}  // namespace vantory::config

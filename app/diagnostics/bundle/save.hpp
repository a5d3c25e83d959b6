#pragma once
// Writing the support bundle's JSON document to the file the user chose in the save dialog.
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace vantory::app::diagnostics::bundle {

inline constexpr std::string_view kNotChosenInDialog =
    "The support bundle can only be saved to a file chosen in the save dialog. Please choose the file again.";

// Writes content as the whole file at path, but only when granted(path) says the save dialog
// handed that path out in this run. The text goes to a fresh private file (0600) beside it,
// created exclusively without following links, then renamed over path, so a symbolic link at
// path is replaced, never written through (and is refused up front with a sentence). Errors
// of the system read "{description} (os error {number})".
std::expected<void, std::string> save_bundle_file(const std::filesystem::path& path, std::string_view content,
                                                  const std::function<bool(const std::filesystem::path&)>& granted);

}  // namespace vantory::app::diagnostics::bundle

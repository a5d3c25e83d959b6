#pragma once
// The app's own origin (vantory://app) and the addresses the shell lets in or out.
#include <optional>
#include <string>
#include <string_view>

namespace vantory::shell::detail {

inline constexpr const char* kScheme = "vantory";
inline constexpr std::string_view kOrigin = "vantory://app";

// Whether the address is a page of the app's own origin.
bool starts_with_app_origin(const char* uri);

// A key of the embedded page from a request path, or none for paths that try to leave it.
std::optional<std::string> asset_key(const char* path);

// Whether the address is an http: or https: address with a host and no blanks.
bool is_web_address(std::string_view url);

}  // namespace vantory::shell::detail

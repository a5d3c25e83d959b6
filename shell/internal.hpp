#pragma once
// What the shell's own source files share; not part of the public interface.

namespace vantory::shell::detail {

inline constexpr const char* kLog = "vantory_shell";

}  // namespace vantory::shell::detail

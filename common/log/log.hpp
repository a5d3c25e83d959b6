#pragma once
// Structured logging shared by both programs: every line has a level, a target (the module,
// such as "vantory_vpn::vpn") and a message. Each program installs its own sinks at start-up
// (install_logger); until then lines go to spdlog's default console logger.
#include <memory>
#include <string_view>
#include <utility>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

namespace vantory::log {

// The environment variable that holds the level filter of both programs ("trace", "debug",
// "info", "warn", "error", "off").
inline constexpr const char* kLevelVariable = "VANTORY_LOG";

// The level named in VANTORY_LOG, or the fallback when it is unset or unknown.
spdlog::level::level_enum level_from_env(spdlog::level::level_enum fallback);

// Makes the logger the process-wide one, with the shared line pattern.
void install_logger(std::shared_ptr<spdlog::logger> logger, spdlog::level::level_enum level);

template <class... Args>
void write(spdlog::level::level_enum level, std::string_view target, fmt::format_string<Args...> format,
           Args&&... args) {
  auto logger = spdlog::default_logger_raw();
  if (!logger->should_log(level)) return;
  logger->log(level, "{}: {}", target, fmt::format(format, std::forward<Args>(args)...));
}

template <class... Args>
void trace(std::string_view target, fmt::format_string<Args...> f, Args&&... a) {
  write(spdlog::level::trace, target, f, std::forward<Args>(a)...);
}
template <class... Args>
void debug(std::string_view target, fmt::format_string<Args...> f, Args&&... a) {
  write(spdlog::level::debug, target, f, std::forward<Args>(a)...);
}
template <class... Args>
void info(std::string_view target, fmt::format_string<Args...> f, Args&&... a) {
  write(spdlog::level::info, target, f, std::forward<Args>(a)...);
}
template <class... Args>
void warn(std::string_view target, fmt::format_string<Args...> f, Args&&... a) {
  write(spdlog::level::warn, target, f, std::forward<Args>(a)...);
}
template <class... Args>
void error(std::string_view target, fmt::format_string<Args...> f, Args&&... a) {
  write(spdlog::level::err, target, f, std::forward<Args>(a)...);
}

}  // namespace vantory::log

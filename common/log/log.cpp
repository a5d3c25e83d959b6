#include "common/log/log.hpp"

#include <cstdlib>
#include <string>

#include "common/text/words.hpp"

namespace vantory::log {

spdlog::level::level_enum level_from_env(spdlog::level::level_enum fallback) {
  const char* raw = std::getenv(kLevelVariable);
  if (raw == nullptr || *raw == '\0') return fallback;
  std::string name = text::ascii_lower(raw);
  if (name == "warning") name = "warn";
  auto level = spdlog::level::from_str(name);
  // from_str answers "off" for names it does not know; only a real "off" means off.
  if (level == spdlog::level::off && name != "off") return fallback;
  return level;
}

void install_logger(std::shared_ptr<spdlog::logger> logger, spdlog::level::level_enum level) {
  logger->set_pattern("%Y-%m-%dT%H:%M:%S.%f%z %^%5l%$ %v");
  logger->set_level(level);
  logger->flush_on(spdlog::level::trace);
  spdlog::set_default_logger(std::move(logger));
}

}  // namespace vantory::log

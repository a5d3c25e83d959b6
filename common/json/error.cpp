/*
 * Turns a fault into display text, with its position when it has one.
 */
#include "common/json/error.hpp"

#include <fmt/format.h>

namespace vantory::json {

std::string Error::text() const {
  if (position.line == 0) return message;
  return fmt::format("{} at line {} column {}", message, position.line, position.column);
}

}  // namespace vantory::json

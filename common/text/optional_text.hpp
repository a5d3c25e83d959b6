#pragma once
// A text that may be absent, written to JSON as the text or as null.
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace vantory::text {

template <class Json = nlohmann::ordered_json>
Json optional_text(const std::optional<std::string>& value) {
  return value ? Json(*value) : Json(nullptr);
}

}  // namespace vantory::text

#pragma once
// A reading fault of the strict reader: its description and where in the text it was found.
#include <cstddef>
#include <expected>
#include <string>

namespace vantory::json {

struct Position {
  std::size_t line = 0;    // from 1; 0 means "no position"
  std::size_t column = 0;  // bytes of the line before (or up to) the point
  bool operator==(const Position&) const = default;
};

// One reading fault: its description and, for faults found in text, its position.
struct Error {
  std::string message;
  Position position;
  // The description, followed by " at line {} column {}" when the error has a position.
  std::string text() const;
};

template <class T>
using Result = std::expected<T, Error>;

}  // namespace vantory::json

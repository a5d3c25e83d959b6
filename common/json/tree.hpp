#pragma once
// The tree of positioned values that parse() builds.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/json/error.hpp"

namespace vantory::json {

// A value of the tree that parse() builds.
struct Member;
struct Node {
  enum class Kind { Null, Bool, Unsigned, Signed, Float, String, Array, Object };
  Kind kind = Kind::Null;
  Position start;  // where the value begins (column of its first byte)
  Position end;    // just after its last byte
  bool boolean = false;
  std::uint64_t unsigned_value = 0;
  std::int64_t signed_value = 0;
  double float_value = 0;
  std::string string;
  std::vector<Node> items;                             // Array
  std::vector<Member> members;  // Object, in text order (duplicates kept)

  // The first member of that name, or nullptr.
  const Node* find(std::string_view name) const;
  // As nlohmann JSON (a later duplicate member replaces an earlier one).
  nlohmann::ordered_json to_json() const;
  // As nlohmann JSON with every member as written: one named twice stands twice, so that the
  // decoder of a record can refuse it ("duplicate field"); lookups by name find the first.
  nlohmann::ordered_json to_json_as_written() const;
};

struct Member {
  std::string key;
  Node value;
};

}  // namespace vantory::json

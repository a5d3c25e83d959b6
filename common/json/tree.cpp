/*
 * Searches a tree of parsed values by member name and converts it to nlohmann JSON in two ways.
 * Both conversions recurse through arrays and objects and drop the positions; they differ only in
 * what becomes of a member name that an object repeats.
 */
#include "common/json/tree.hpp"

namespace vantory::json {

const Node* Node::find(std::string_view name) const {
  for (const auto& [key, value] : members)
    if (key == name) return &value;
  return nullptr;
}

nlohmann::ordered_json Node::to_json() const {
  switch (kind) {
    case Kind::Null: return nullptr;
    case Kind::Bool: return boolean;
    case Kind::Unsigned: return unsigned_value;
    case Kind::Signed: return signed_value;
    case Kind::Float: return float_value;
    case Kind::String: return string;
    case Kind::Array: {
      auto out = nlohmann::ordered_json::array();
      for (const auto& item : items) out.push_back(item.to_json());
      return out;
    }
    case Kind::Object: {
      auto out = nlohmann::ordered_json::object();
      // Indexing by key finds an existing member and overwrites it, so {"a":1,"a":2} becomes
      // {"a":2}.
      for (const auto& [key, value] : members) out[key] = value.to_json();
      return out;
    }
  }
  return nullptr;
}

nlohmann::ordered_json Node::to_json_as_written() const {
  if (kind == Kind::Array) {
    auto out = nlohmann::ordered_json::array();
    for (const auto& item : items) out.push_back(item.to_json_as_written());
    return out;
  }
  // Only an object can repeat a name, so the scalars share the plain conversion.
  if (kind != Kind::Object) return to_json();
  auto out = nlohmann::ordered_json::object();
  // The object's own insertion looks the name up and keeps one; its list of members does not.
  auto& members_as_list = static_cast<nlohmann::ordered_json::object_t::Container&>(
      out.get_ref<nlohmann::ordered_json::object_t&>());
  for (const auto& [key, value] : members) members_as_list.emplace_back(key, value.to_json_as_written());
  return out;
}

}  // namespace vantory::json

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
      for (const auto& [key, value] : members) out[key] = value.to_json();
      return out;
    }
  }
  return nullptr;
}

}  // namespace vantory::json

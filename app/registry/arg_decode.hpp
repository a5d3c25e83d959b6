#pragma once
// Decoding of the page's command arguments (values that are already JSON) into the types the
// handlers take, with the same descriptions as every other reader of ours ("invalid type:
// integer `5`, expected a string"). A record type is decoded by the function its owner
// provides, passed in its binding; the plain kinds below need none.
#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/json/reader.hpp"

namespace vantory::app::registry {

template <class T>
struct ArgDecode;  // no default: a type without a decoder does not compile

template <>
struct ArgDecode<std::string> {
  static std::expected<std::string, std::string> decode(const nlohmann::ordered_json& value);
};

template <>
struct ArgDecode<bool> {
  static std::expected<bool, std::string> decode(const nlohmann::ordered_json& value);
};

// An optional count: a non-negative integer.
template <>
struct ArgDecode<std::uint64_t> {
  static std::expected<std::uint64_t, std::string> decode(const nlohmann::ordered_json& value);
};

// A JSON object, taken as it is.
template <>
struct ArgDecode<nlohmann::ordered_json> {
  static std::expected<nlohmann::ordered_json, std::string> decode(const nlohmann::ordered_json& value);
};

template <class T>
std::expected<T, std::string> decode_value(const nlohmann::ordered_json& value) {
  return ArgDecode<T>::decode(value);
}

// A list whose elements are decoded one by one; the first failing element's text is the error.
template <class T, std::expected<T, std::string> (*Element)(const nlohmann::ordered_json&) = &decode_value<T>>
std::expected<std::vector<T>, std::string> decode_list(const nlohmann::ordered_json& value) {
  if (!value.is_array())
    return std::unexpected(json::describe::invalid_type(json::describe::json_value(value), "a sequence"));
  std::vector<T> out;
  out.reserve(value.size());
  for (const auto& element : value) {
    auto decoded = Element(element);
    if (!decoded) return std::unexpected(std::move(decoded.error()));
    out.push_back(std::move(*decoded));
  }
  return out;
}

}  // namespace vantory::app::registry

#pragma once
// The descriptions of decoding faults, and the decoding of values that are already JSON with
// them (no position).
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "common/json/error.hpp"

namespace vantory::json {

// The descriptions that every decoder of ours uses, so texts read from a socket and values
// handed over by the page fail with the same words.
namespace describe {
// What was found, as the descriptions name it: "integer `5`", "floating point `1.5`",
// "string \"x\"", "boolean `true`", "null", "sequence", "map".
std::string unexpected_unsigned(std::uint64_t value);
std::string unexpected_signed(std::int64_t value);
std::string unexpected_float(double value);
std::string unexpected_string(std::string_view value);
std::string unexpected_bool(bool value);
// Any JSON value so described (named apart from std::unexpected, which builds an error).
std::string json_value(const nlohmann::ordered_json& value);

std::string invalid_type(std::string_view unexpected, std::string_view expected);
std::string invalid_value(std::string_view unexpected, std::string_view expected);
std::string invalid_length(std::size_t length, std::string_view expected);
std::string missing_field(std::string_view field);
std::string duplicate_field(std::string_view field);
// "unknown variant `x`, expected one of `A`, `B`, `C`" (or "`A` or `B`", or "`A`").
std::string unknown_variant(std::string_view given, std::span<const std::string_view> names);
// "`A`", "`A` or `B`", "one of `A`, `B`, `C`".
std::string one_of(std::span<const std::string_view> names);
}  // namespace describe

// Decoding of values that are already JSON, without positions ("invalid type: integer `5`,
// expected a string").
Result<std::string> as_string(const nlohmann::ordered_json& value);
Result<std::uint64_t> as_u64(const nlohmann::ordered_json& value);
Result<bool> as_bool(const nlohmann::ordered_json& value);

}  // namespace vantory::json

#pragma once
// A small strict JSON reader that knows where it is, for texts that come from outside (socket
// lines, files) and must be turned into typed records with exact, positioned error texts.
//
// Two ways to use it:
//  - Reader: a pull reader over one text. Typed reads (read_string, read_u64, read_struct,
//    read_enum, ...) decode straight from the text with the usual error descriptions
//    ("missing field `x`", "invalid type: integer `5`, expected a string", "unknown variant
//    `X`, expected one of `A`, `B`", ...). Every error carries the line and column where the
//    reader stood when it found the fault; Error::text() appends " at line {} column {}".
//    Lines count from 1; a column counts the bytes of its line up to that point.
//  - parse(): the whole text as a Node tree that keeps the start and end position of every
//    value (and converts to nlohmann::ordered_json).
// For values that are already JSON (command arguments from the page), the describe:: helpers
// and the as_* functions give the same descriptions without a position.
//
// Limits: nesting deeper than kDepthLimit containers is "recursion limit exceeded"; after the
// value only white space may follow ("trailing characters"); an empty text is "EOF while
// parsing a value". Strings must be UTF-8; \u escapes must pair their surrogates.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/json/describe.hpp"
#include "common/json/error.hpp"
#include "common/json/tree.hpp"
#include "common/text/utf8.hpp"

namespace vantory::json {

inline constexpr std::size_t kDepthLimit = 128;

// How a variant of an enumeration carries its content.
enum class VariantKind {
  Unit,     // no content: "Name" or {"Name":null}
  Newtype,  // one value: {"Name":value}
  Struct,   // named fields: {"Name":{...}} or {"Name":[...]}
};

struct Variant {
  std::string_view name;
  VariantKind kind = VariantKind::Unit;
};

class Reader;

// One declared field of a record for Reader::read_struct.
struct Field {
  std::string_view name;
  // Reads the field's value from the reader (positioned at the value) into the caller's record.
  std::function<Result<void>(Reader&)> read;
  // Optional fields that are missing are left absent instead of "missing field".
  bool optional = false;
};

class Reader {
 public:
  explicit Reader(std::string_view input, std::size_t depth_limit = kDepthLimit);

  // --- typed reads; each skips white space before the value --------------------------------
  // `expected` names the shape in "invalid type" texts.
  Result<std::string> read_string(std::string_view expected = "a string");
  Result<std::uint64_t> read_u64(std::string_view expected = "u64");
  Result<bool> read_bool(std::string_view expected = "a boolean");
  // null
  Result<void> read_unit(std::string_view expected = "unit");
  // null is absent; anything else is read by read_value.
  template <class T, class F>
  Result<std::optional<T>> read_optional(F&& read_value) {
    auto next = peek_nonspace();
    if (next && *next == 'n') {
      eat();
      if (auto ident = parse_ident("ull"); !ident) return std::unexpected(ident.error());
      return std::optional<T>{};
    }
    auto value = read_value(*this);
    if (!value) return std::unexpected(value.error());
    return std::optional<T>(std::move(*value));
  }
  // A JSON array, each element read by read_element.
  template <class T, class F>
  Result<std::vector<T>> read_seq(F&& read_element, std::string_view expected = "a sequence") {
    std::vector<T> out;
    auto status = read_array(
        [&](Reader& r) -> Result<void> {
          auto element = read_element(r);
          if (!element) return std::unexpected(element.error());
          out.push_back(std::move(*element));
          return {};
        },
        expected);
    if (!status) return std::unexpected(status.error());
    return out;
  }
  // A record: an object whose members may come in any order (undeclared ones are skipped,
  // a declared one twice is "duplicate field", a missing required one "missing field"), or an
  // array of the values in field order ("invalid length" when short, "trailing characters" when
  // long). `expected` names the record, e.g. "struct LogEntry".
  Result<void> read_struct(std::string_view expected, std::span<const Field> fields);
  // An enumeration in the external form: "Name" for unit variants or {"Name":content}.
  // read_content is called for Newtype and Struct variants with the reader at the content; it
  // returns the index of the variant read. `expected` names the enumeration in the "invalid
  // type" text for a value that is neither a string nor an object (e.g. "enum HelperCommand");
  // the name itself is a "variant identifier".
  Result<std::size_t> read_enum(std::span<const Variant> variants,
                                const std::function<Result<void>(std::size_t, Reader&)>& read_content,
                                std::string_view expected);
  // Skips one value of any shape.
  Result<void> ignore_value();
  // One value of any shape as a tree.
  Result<Node> read_node();
  // Only white space may follow.
  Result<void> end();

  // --- low level, for decoders of other shapes --------------------------------------------
  // Skips white space and returns the next byte without taking it.
  std::optional<unsigned char> peek_nonspace();
  void eat() { ++index_; }
  // Where the reader stands: the last byte taken (position) or the next byte (peek_position).
  Position position() const;
  Position peek_position() const;
  Error error(std::string message) const { return Error{std::move(message), position()}; }
  Error peek_error(std::string message) const { return Error{std::move(message), peek_position()}; }
  // Gives an error without position the reader's current position.
  Error fix(Error e) const;
  // The "invalid type" error for the value ahead (which it reads over), for `expected`.
  Error peek_invalid_type(std::string_view expected);
  Result<void> parse_ident(std::string_view rest);

 private:
  struct Number {
    enum class Kind { Unsigned, Signed, Float } kind = Kind::Unsigned;
    std::uint64_t u = 0;
    std::int64_t i = 0;
    double f = 0;
    std::string unexpected() const;
  };
  Result<Number> parse_number(bool positive);
  Result<std::string> parse_string_body();
  Result<void> parse_escape(std::string& out);
  Result<std::uint16_t> decode_hex_escape();
  Result<void> parse_object_colon();
  Result<void> end_seq();
  Result<void> end_map();
  Result<void> enter();
  void leave() { ++remaining_depth_; }
  Result<void> read_array(const std::function<Result<void>(Reader&)>& element, std::string_view expected);
  // One value of any shape: into node when given one, only checked when not.
  Result<void> walk(Node* node);

  std::string_view input_;
  std::size_t index_ = 0;
  std::size_t remaining_depth_;
};

// Field readers that store the value read into target (for Field::read).
std::function<Result<void>(Reader&)> into(std::string& target);
std::function<Result<void>(Reader&)> into(std::uint64_t& target);
std::function<Result<void>(Reader&)> into(bool& target);
std::function<Result<void>(Reader&)> into(std::optional<std::string>& target);
std::function<Result<void>(Reader&)> into(std::optional<std::uint64_t>& target);
std::function<Result<void>(Reader&)> into(std::vector<std::string>& target);

// Reads the whole text with read, then requires that only white space follows.
template <class F>
auto read_all(std::string_view input, F&& read) -> decltype(read(std::declval<Reader&>())) {
  Reader reader(input);
  auto value = read(reader);
  if (!value) return value;
  if (auto end = reader.end(); !end) return std::unexpected(end.error());
  return value;
}

// The whole text as one tree of positioned values.
Result<Node> parse(std::string_view input);

}  // namespace vantory::json

/*
 * Checks JSON reading from three sides: parse builds a tree whose nodes know their source
 * positions, Reader fills a declared record straight from the text, and the as_ functions convert
 * a value that is already parsed. Errors are compared as whole sentences, with line and column
 * when they come from text. Tree and record reading share the nesting limit but word some errors
 * differently, so each has its own table.
 */
#include "common/json/reader.hpp"

#include <gtest/gtest.h>

using namespace vantory::json;

TEST(JsonReader, TreeKeepsPositions) {
  auto tree = parse("{\"a\": [1, -2, 3.5, \"x\"],\n \"b\": {\"c\": null, \"d\": true}}");
  ASSERT_TRUE(tree.has_value()) << tree.error().text();
  ASSERT_EQ(tree->kind, Node::Kind::Object);
  EXPECT_EQ(tree->start, (Position{1, 1}));
  // Positions count from 1 and the end is inclusive: column 29 of the second line is the outer
  // closing brace itself, not the place after it.
  EXPECT_EQ(tree->end, (Position{2, 29}));
  const Node* a = tree->find("a");
  ASSERT_NE(a, nullptr);
  ASSERT_EQ(a->items.size(), 4u);
  EXPECT_EQ(a->start, (Position{1, 7}));
  // The minus sign makes this node Signed, so its number is read from signed_value; the node's
  // start is the sign, at column 11.
  EXPECT_EQ(a->items[1].kind, Node::Kind::Signed);
  EXPECT_EQ(a->items[1].signed_value, -2);
  EXPECT_EQ(a->items[1].start, (Position{1, 11}));
  EXPECT_EQ(a->items[2].float_value, 3.5);
  const Node* b = tree->find("b");
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->start, (Position{2, 7}));
  EXPECT_EQ(tree->to_json().dump(), R"({"a":[1,-2,3.5,"x"],"b":{"c":null,"d":true}})");
  // With no name repeated, both conversions must agree.
  EXPECT_EQ(tree->to_json_as_written(), tree->to_json());
}

// A member named twice: to_json keeps the last, to_json_as_written both (lookups find the first).
TEST(JsonReader, TreeKeepsAMemberNamedTwiceAsWritten) {
  auto tree = parse(R"({"a":1,"b":[{"c":1,"c":2}],"a":3})");
  ASSERT_TRUE(tree) << tree.error().text();
  EXPECT_EQ(tree->to_json().dump(), R"({"a":3,"b":[{"c":2}]})");
  const auto written = tree->to_json_as_written();
  EXPECT_EQ(written.dump(), R"({"a":1,"b":[{"c":1,"c":2}],"a":3})");
  // Lookup by key scans ordered_json from the front, so the first "a" wins, while size counts both
  // of them plus "b".
  EXPECT_EQ(written["a"], 1);
  EXPECT_EQ(written.size(), 3u);
}

TEST(JsonReader, TreeErrors) {
  struct Case {
    std::string text, error;
  };
  // The column is that of the offending byte, or of the last byte read when the text ends too
  // soon: "[1,]" fails at its fourth byte, "nul" after its third, and the empty text at column 0.
  const std::vector<Case> table = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {"{\"a\":1,}", "trailing comma at line 1 column 8"},
      {"{\"a\" 1}", "expected `:` at line 1 column 6"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"{\"a\":1 \"b\"}", "expected `,` or `}` at line 1 column 8"},
      {"{1:2}", "key must be a string at line 1 column 2"},
      {"nul", "EOF while parsing a value at line 1 column 3"},
      {"nulx", "expected ident at line 1 column 4"},
      {"-", "EOF while parsing a value at line 1 column 1"},
      {"-x", "invalid number at line 1 column 2"},
      {"1e", "EOF while parsing a value at line 1 column 2"},
      {"1} ", "trailing characters at line 1 column 2"},
      // 128 levels are allowed (the text then just ends); the 129th is one too many.
      {std::string(128, '['), "EOF while parsing a list at line 1 column 128"},
      {std::string(129, '['), "recursion limit exceeded at line 1 column 129"},
      {std::string(129, '{'), "key must be a string at line 1 column 2"},
      {std::string(128, '[') + "{", "recursion limit exceeded at line 1 column 129"},
  };
  for (const auto& [text, error] : table) {
    auto got = parse(text);
    ASSERT_FALSE(got.has_value()) << text;
    EXPECT_EQ(got.error().text(), error) << text;
  }
  for (std::size_t depth : {127u, 128u}) {
    auto deep = parse(std::string(depth, '[') + std::string(depth, ']'));
    // The streamed message is evaluated just when the check fails, so error() is not called on a
    // successful result.
    EXPECT_TRUE(deep.has_value()) << depth << ": " << deep.error().text();
  }
  std::string objects;
  // Objects and arrays share one limit: 127 objects around one empty array make exactly 128
  // levels.
  for (int i = 0; i < 127; ++i) objects += "{\"a\":";
  objects += "[]" + std::string(127, '}');
  EXPECT_TRUE(parse(objects).has_value()) << parse(objects).error().text();
}

// A member a record does not declare is read over with the same grammar as a tree, but a comma
// before its closing bracket is named as the value or key missing there, not "trailing comma".
TEST(JsonReader, SkippedMemberErrors) {
  struct Case {
    std::string text, error;
    // Rows that leave this out use the normal limit; the last row sets 3 to reach it with a short
    // text.
    std::size_t depth_limit = kDepthLimit;
  };
  const std::vector<Case> table = {
      {R"({"a":"x","z":[1,]})", "expected value at line 1 column 17"},
      {R"({"a":"x","z":{"b":1,}})", "key must be a string at line 1 column 21"},
      {R"({"a":"x","z":[1 2]})", "expected `,` or `]` at line 1 column 17"},
      {R"({"a":"x","z":{"b" 1}})", "expected `:` at line 1 column 19"},
      {R"({"a":"x","z":nul})", "expected ident at line 1 column 17"},
      {R"({"a":"x","z":[[[]]]})", "recursion limit exceeded at line 1 column 16", 3},
  };
  for (const auto& [text, error, depth_limit] : table) {
    std::string a;
    // Just "a" is declared, so "z" takes the path that reads over a value without storing it. The
    // field writes into the local string, which therefore has to outlive the read.
    const Field fields[] = {{"a", into(a)}};
    Reader reader(text, depth_limit);
    auto got = reader.read_struct("struct T", fields);
    ASSERT_FALSE(got.has_value()) << text;
    EXPECT_EQ(got.error().text(), error) << text;
  }
  std::string a;
  const Field fields[] = {{"a", into(a)}};
  // The outer object is level 1 and the three arrays are levels 2 to 4. A limit of 4 lets them
  // through, while the limit of 3 above stops at the third bracket, column 16.
  Reader reader(R"({"a":"x","z":[[[]]]})", 4);
  EXPECT_TRUE(reader.read_struct("struct T", fields).has_value());
}

TEST(JsonReader, DescriptionsOfValues) {
  using nlohmann::ordered_json;
  EXPECT_EQ(as_string(ordered_json(5)).error().text(), "invalid type: integer `5`, expected a string");
  EXPECT_EQ(as_string(ordered_json(nullptr)).error().text(), "invalid type: null, expected a string");
  EXPECT_EQ(as_string(ordered_json::parse("{}")).error().text(), "invalid type: map, expected a string");
  // A number of the right kind but out of range is an "invalid value"; a fraction, below, is an
  // "invalid type".
  EXPECT_EQ(as_u64(ordered_json(-3)).error().text(), "invalid value: integer `-3`, expected u64");
  EXPECT_EQ(as_u64(ordered_json(0.25)).error().text(), "invalid type: floating point `0.25`, expected u64");
  // The line feed is escaped inside the message, so the error stays on one line.
  EXPECT_EQ(as_bool(ordered_json("y\n")).error().text(), "invalid type: string \"y\\n\", expected a boolean");
  EXPECT_EQ(*as_u64(ordered_json(7)), 7u);
  const std::string_view two[] = {"quick", "full"};
  EXPECT_EQ(describe::unknown_variant("slow", two), "unknown variant `slow`, expected `quick` or `full`");
  EXPECT_EQ(describe::missing_field("code"), "missing field `code`");
  // Very small and very large numbers use an exponent, and 0.001 and 123456.5 stay plain, so the
  // texts do not follow printf's %g form, which would give 1e-07.
  EXPECT_EQ(describe::unexpected_float(1e-7), "floating point `1e-7`");
  EXPECT_EQ(describe::unexpected_float(123456.5), "floating point `123456.5`");
  EXPECT_EQ(describe::unexpected_float(0.001), "floating point `0.001`");
  EXPECT_EQ(describe::unexpected_float(1.5e300), "floating point `1.5e300`");
}

TEST(JsonReader, RecordsOfOtherShapes) {
  // A decoder written for another record, the way the command layer uses it.
  struct Attempt {
    std::string command_id;
    bool success = false;
  } attempt;
  // Members are matched by name, not by place: the text below gives success first.
  const Field fields[] = {{"command_id", into(attempt.command_id)}, {"success", into(attempt.success)}};
  auto ok = read_all(R"({"success":true,"command_id":"flush_dns"})",
                     [&](Reader& r) { return r.read_struct("struct RemediationAttempt", fields); });
  ASSERT_TRUE(ok.has_value());
  EXPECT_EQ(attempt.command_id, "flush_dns");
  EXPECT_TRUE(attempt.success);
  auto bad = read_all(R"({"success":true})", [&](Reader& r) { return r.read_struct("struct RemediationAttempt", fields); });
  // The lack of a member is known once the object closes, hence column 16, the closing brace. The
  // target still holds "flush_dns" from the first read, which does not count as the member being
  // present.
  EXPECT_EQ(bad.error().text(), "missing field `command_id` at line 1 column 16");
}

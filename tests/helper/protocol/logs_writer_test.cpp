// The streamed Logs reply against the JSON tree's dump of the same value: every byte the same.
#include "helper/protocol/logs_writer.hpp"

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/text/utf8.hpp"
#include "helper/protocol/protocol.hpp"

using namespace vantory::protocol;

namespace {

// What the tree writer sends: texts repaired by the lossy rule, then the compact dump.
std::string tree_form(std::vector<LogEntry> entries) {
  for (auto& entry : entries)
    for (auto* text : {&entry.timestamp, &entry.level, &entry.message}) *text = vantory::text::utf8_lossy(*text);
  return to_json(HelperResponse{resp::Logs{std::move(entries)}})
      .dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::string every_byte_below(unsigned limit) {
  std::string out;
  for (unsigned byte = 0; byte < limit; ++byte) out.push_back(static_cast<char>(byte));
  return out;
}

}  // namespace

TEST(LogsWriter, EdgeEntriesMatchTheTreeForm) {
  const std::vector<std::vector<LogEntry>> table = {
      {},
      {{0, "", "", ""}},
      {{18446744073709551615u, "2026-01-02 03:04:05", "INFO", every_byte_below(0x80)}},
      {{1, "t", "WARN", "\"\\/\b\f\n\r\t\x7f"}, {2, "t", "NOTE", "\x1f\x1e\x01"}},
      // Non-ASCII text: two-, three- and four-byte forms, the largest code point, U+FFFD itself.
      {{3, "t", "SUCCESS", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x94\x92 \xf4\x8f\xbf\xbf \xef\xbf\xbd"}},
      // Not UTF-8: a cut sequence, a lone continuation byte, an overlong form, a surrogate, past U+10FFFF,
      // bytes no sequence starts with; in the message and in the other texts.
      {{4, "\xe2\x82", "\x80", "a\xe2\x82" "A \xc0\xaf \xed\xa0\x80 \xf4\x90\x80\x80 \xff\xfe end\xf0\x9f\x94"}},
      {{5, "t", "ERROR", std::string(1024, '\n')}, {6, "t", "INFO", std::string(1024, 'x')}},
  };
  for (const auto& entries : table) {
    std::string streamed;
    append_logs_reply(streamed, entries);
    EXPECT_EQ(streamed, tree_form(entries));
    EXPECT_EQ(write_response(resp::Logs{entries}), streamed);
  }
}

TEST(LogsWriter, RandomBytesMatchTheTreeForm) {
  std::mt19937_64 random(33);
  std::uniform_int_distribution<int> byte(0, 255), length(0, 40);
  // Mostly printable text with the odd control or high byte, as OpenVPN output with noise.
  auto text = [&] {
    std::string out;
    for (int n = length(random); n > 0; --n) {
      int b = byte(random);
      out.push_back(static_cast<char>(b < 200 ? 0x20 + b % 0x5f : b));
    }
    return out;
  };
  for (int round = 0; round < 200; ++round) {
    std::vector<LogEntry> entries;
    for (int n = round % 7; n > 0; --n) entries.push_back({random(), text(), text(), text()});
    std::string streamed;
    append_logs_reply(streamed, entries);
    ASSERT_EQ(streamed, tree_form(entries)) << "round " << round;
  }
}

TEST(LogsWriter, AppendsAfterWhatIsAlreadyThere) {
  std::string line = "kept";
  append_response(line, resp::Logs{{{9, "t", "INFO", "m"}}});
  append_response(line, resp::Pong{});
  EXPECT_EQ(line, R"(kept{"Logs":[{"id":9,"timestamp":"t","level":"INFO","message":"m"}]}"Pong")");
}

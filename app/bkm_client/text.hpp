#pragma once
// Small text helpers of the service client: cutting texts for messages, HTTP status wording.
// UTF-8 checks and repair are common/text/utf8.
#include <cstddef>
#include <string>
#include <string_view>

namespace vantory::bkm {

// At most max_bytes of text, cut back to the last whole character.
std::string utf8_prefix(std::string_view text, std::size_t max_bytes);

// A text quoted inside an error sentence: at most a few hundred bytes, "..." marking a cut.
std::string quote_for_message(std::string_view text, std::size_t max_bytes = 300);

// "404 Not Found"; "599 <unknown status code>" for a status without a standard phrase.
std::string status_text(long status);

}  // namespace vantory::bkm

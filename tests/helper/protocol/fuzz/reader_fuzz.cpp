// Feeds arbitrary bytes to the socket readers: they must never crash, leak or read past the
// input, and whatever they accept must write and read back to the same value.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string_view>

#include "common/json/reader.hpp"
#include "helper/protocol/protocol.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // An exact-size copy, so that any read past the end is caught by the address checker.
  std::unique_ptr<char[]> copy(new char[size]);
  if (size > 0) __builtin_memcpy(copy.get(), data, size);
  std::string_view text(copy.get(), size);

  using namespace vantory::protocol;
  if (auto command = read_command(text)) {
    auto again = read_command(write_command(*command));
    if (!again || !(*again == *command)) std::abort();
  }
  if (auto response = read_response(text)) {
    auto again = read_response(write_response(*response));
    if (!again || !(*again == *response)) std::abort();
  }
  if (auto tree = vantory::json::parse(text)) {
    (void)tree->to_json().dump();
  } else {
    // Every error must carry a position.
    if (tree.error().position.line == 0) std::abort();
  }
  return 0;
}

#pragma once
// The helper program this application ships, as it was built: root installs a copy only when
// the copy has this SHA-256 (lower-case hex) and size. The build computes both from the built
// helper, so the shipped file must be packaged byte for byte (not stripped afterwards).
#include <cstdint>
#include <string_view>

namespace vantory::app::helper_install {

extern const std::string_view kShippedHelperSha256;
extern const std::uint64_t kShippedHelperSize;

}  // namespace vantory::app::helper_install

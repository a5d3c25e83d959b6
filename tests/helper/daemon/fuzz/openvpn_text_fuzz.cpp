// Feeds arbitrary bytes to the text readers of the OpenVPN launch: the configuration check,
// the line classifier with its UTF-8 repair and line cutting, and the `ip` output reader. The
// first byte picks the reader. None may crash or read past the input; the repair must give
// valid UTF-8 (repairing it again changes nothing); an accepted configuration has no line that
// OpenVPN would read in pieces.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "common/text/utf8.hpp"
#include "helper/daemon/openvpn_config_check.hpp"
#include "helper/daemon/openvpn_output.hpp"
#include "helper/daemon/tunnel_validation.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  std::unique_ptr<char[]> copy(new char[size - 1]);
  if (size > 1) __builtin_memcpy(copy.get(), data + 1, size - 1);
  std::string_view text(copy.get(), size - 1);

  using namespace vantory::daemon;
  using namespace vantory::protocol;
  switch (data[0] % 3) {
    case 0: {
      auto verdict = check_openvpn_config(text);
      if (!verdict && verdict.error().empty()) std::abort();
      // A refusal goes into the log and the reply: it quotes nothing of the profile but
      // printable ASCII.
      if (!verdict)
        for (unsigned char c : verdict.error())
          if (c < 0x20 || c > 0x7e) std::abort();
      // OpenVPN reads longer lines in pieces: an accepted text never has one.
      if (verdict) {
        std::size_t start = 0;
        while (true) {
          const std::size_t at = text.find('\n', start);
          const std::size_t end = at == std::string_view::npos ? text.size() : at;
          if (end - start > kMaxConfigLineBytes) std::abort();  // a byte order mark counts too
          if (at == std::string_view::npos) break;
          start = at + 1;
        }
      }
      break;
    }
    case 1: {
      std::string repaired = vantory::text::utf8_lossy(text);
      if (!vantory::text::valid_utf8(repaired) || vantory::text::utf8_lossy(repaired) != repaired) std::abort();
      if (vantory::text::valid_utf8(text) && repaired != text) std::abort();
      (void)examine_line(repaired);
      LineAssembler lines(1 + data[0] % 17);
      std::size_t total = 0;
      for (const auto& line : lines.feed(text)) total += line.size();
      if (auto last = lines.finish()) total += last->size();
      if (total > text.size()) std::abort();
      break;
    }
    default: {
      std::optional<std::string> device;
      if (data[0] & 0x10) device = "tun0";
      auto result = assemble_validation(ValidationInputs{true, device, std::nullopt},
                                        IpOutputs{std::string(text), std::string(text), std::string(text)});
      if (result.vpn_ip && result.vpn_ip->size() > text.size()) std::abort();
      break;
    }
  }
  return 0;
}

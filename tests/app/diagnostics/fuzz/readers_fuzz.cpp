// Feeds arbitrary bytes to the diagnostics' readers of outside input: the HTTP Date header
// reader, the proxy variables (read from the environment, chosen per scheme, shown without
// their user information), and the readers of ps and lsmod output. The first byte picks the
// reader. None may crash or read past the input; an accepted date writes back; a shown proxy
// value never keeps an '@'; the chosen proxy is one of the values set; every process name is
// trimmed and not empty.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/diagnostics/checks/program_output.hpp"
#include "app/diagnostics/probes/process_table.hpp"
#include "app/diagnostics/probes/proxy_env.hpp"
#include "app/diagnostics/probes/rfc2822.hpp"
#include "common/text/words.hpp"

namespace {

namespace diag = vantory::app::diagnostics;

constexpr std::array<const char*, 6> kProxyNames = {"HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY",
                                                    "http_proxy", "https_proxy", "all_proxy"};

void proxies(std::string_view text) {
  // The parts between NUL bytes are the six values in turn (a variable cannot hold a NUL);
  // missing parts leave their variables unset.
  std::vector<std::string> values;
  std::size_t start = 0;
  while (values.size() < kProxyNames.size() && start <= text.size()) {
    auto end = text.find('\0', start);
    if (end == std::string_view::npos) end = text.size();
    values.emplace_back(text.substr(start, end - start));
    start = end + 1;
  }
  for (std::size_t i = 0; i < kProxyNames.size(); ++i) {
    if (i < values.size())
      ::setenv(kProxyNames[i], values[i].c_str(), 1);
    else
      ::unsetenv(kProxyNames[i]);
  }
  for (const auto& variable : diag::probes::proxy_variables()) {
    const std::string shown = diag::probes::redact_proxy_value(variable.value);
    if (shown.find('@') != std::string::npos) std::abort();
    if (variable.value.find('@') == std::string::npos && shown != variable.value) std::abort();
  }
  for (std::string_view scheme : {"http", "https"}) {
    auto chosen = diag::probes::proxy_for_scheme(scheme);
    if (!chosen) continue;
    if (chosen->empty()) std::abort();
    bool found = false;
    for (const auto& value : values) found = found || value == *chosen;
    if (!found) std::abort();
  }
}

void names_are_trimmed(const std::vector<std::string>& names) {
  for (const auto& name : names)
    if (name.empty() || vantory::text::trim(name).size() != name.size()) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  std::unique_ptr<char[]> copy(new char[size - 1]);
  if (size > 1) __builtin_memcpy(copy.get(), data + 1, size - 1);
  std::string_view text(copy.get(), size - 1);

  switch (data[0] % 4) {
    case 0: {
      auto moment = diag::probes::parse_rfc2822(text);
      if (!moment && moment.error().empty()) std::abort();
      if (moment && diag::probes::to_rfc3339(*moment).empty()) std::abort();
      break;
    }
    case 1:
      proxies(text);
      break;
    case 2: {
      names_are_trimmed(diag::probes::parse_process_list(text));
      auto others = diag::checks::processes_except_our_tunnel(text);
      for (const auto& name : others)
        if (name.empty()) std::abort();
      break;
    }
    default:
      (void)diag::checks::lsmod_lists_tun(text);
      break;
  }
  return 0;
}

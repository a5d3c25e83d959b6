// The support bundle's redaction: texts built to make backtracking engines slow (long token
// runs, a keyword followed by a mebibyte of blanks, colon-separated hex, quote-and-backslash
// runs) against plain prose of the same size, each as a ratio to the prose's time. A linear
// engine keeps every ratio small and about the same at 1 and at 4 MiB.
#include <chrono>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "app/diagnostics/bundle/redact.hpp"

namespace {

std::string repeat(const std::string& unit, std::size_t size) {
  std::string out;
  while (out.size() < size) out += unit;
  out.resize(size);
  return out;
}

double seconds_for(const std::string& text) {
  auto start = std::chrono::steady_clock::now();
  auto out = vantory::app::diagnostics::bundle::redact_sensitive(text);
  auto elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (out.empty() && !text.empty()) std::puts("(empty output)");
  return elapsed;
}

}  // namespace

int main() {
  for (std::size_t mib : {1u, 4u}) {
    const std::size_t size = mib << 20;
    const double baseline = seconds_for(repeat("The helper answered and the tunnel came up. ", size));
    const std::vector<std::pair<const char*, std::string>> inputs = {
        {"token run", std::string(size, 'a')},
        {"key + blanks", "key" + std::string(size, ' ')},
        {"hex colons", repeat("ab:", size)},
        {"quote + backslashes", "\"password\": \"" + std::string(size, '\\')},
        {"many keywords", repeat("token=1 ", size)},
    };
    std::printf("%zu MiB: prose %.3f s\n", mib, baseline);
    for (const auto& [name, text] : inputs) {
      double t = seconds_for(text);
      std::printf("  %-20s %.3f s  ratio %.1f\n", name, t, baseline > 0 ? t / baseline : 0.0);
    }
  }
  return 0;
}

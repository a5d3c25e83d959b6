#include "app/diagnostics/probes/http_probe.hpp"

#include <string_view>

#include <fmt/format.h>

namespace vantory::app::diagnostics::probes {

std::expected<bkm::HttpResponse, std::string> perform_bounded(const ProbePool& pool, const bkm::HttpOptions& options,
                                                              const bkm::HttpRequest& request) {
  auto result = on_blocking_pool(
      pool, [options, request] { return bkm::perform(options, request); }, options.total_limit);
  if (result) return std::move(*result);
  // The words the transfer itself uses at its limit, without the query (which may hold a token).
  std::string_view address = request.url;
  address = address.substr(0, address.find('?'));
  return std::unexpected(fmt::format("error sending request for url ({}): operation timed out", address));
}

}  // namespace vantory::app::diagnostics::probes

/*
 * Builds the options and the request for one transfer, runs it on the blocking pool and folds
 * three ways to fail into one type: an address that does not parse, a wait that gave no result,
 * and an error from the transfer itself.
 */
#include "app/diagnostics/probes/http_probe.hpp"

#include <string_view>

#include <fmt/format.h>

#include "app/bkm_client/url.hpp"
#include "app/diagnostics/probes/proxy_env.hpp"

namespace vantory::app::diagnostics::probes {

std::expected<bkm::HttpResponse, HttpProbeFailure> http_probe(const ProbePool& pool, const HttpProbe& probe) {
  bkm::HttpOptions options = bkm::default_http_options();
  options.user_agent.clear();
  options.cookies = nullptr;
  options.follow_redirects = probe.follow_redirects;
  options.max_redirects = 10;
  options.total_limit = probe.limit;
  options.connect_limit = probe.limit;
  options.read_body = false;
  auto parsed = bkm::parse_url(probe.url);
  // Parsed before anything is sent, because the scheme picks the proxy; true marks a set-up
  // failure.
  if (!parsed) return std::unexpected(HttpProbeFailure{true, parsed.error()});
  options.proxy = proxy_for_scheme(parsed->scheme).value_or("");

  bkm::HttpRequest request;
  request.method = probe.method;
  request.url = probe.url;
  auto result = on_blocking_pool(
      pool, [options, request] { return bkm::perform(options, request); }, options.total_limit);
  if (!result) {
    // The words the transfer itself uses at its limit, without the query (which may hold a token).
    std::string_view address = probe.url;
    // Without a '?' find gives npos and substr keeps the whole address.
    address = address.substr(0, address.find('?'));
    return std::unexpected(
        HttpProbeFailure{false, fmt::format("error sending request for url ({}): operation timed out", address)});
  }
  // The outer optional says whether the wait gave a result, the inner expected whether the
  // transfer worked.
  if (!*result) return std::unexpected(HttpProbeFailure{false, std::move(result->error())});
  return std::move(**result);
}

}  // namespace vantory::app::diagnostics::probes

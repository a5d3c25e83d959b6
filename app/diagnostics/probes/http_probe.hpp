#pragma once
// An HTTP(S) probe that ends within its limit whatever the resolver does: the transfer runs on
// the blocking pool and is waited for at most the request's own overall limit (a stuck name
// lookup can hold the transfer's clean-up past that limit; the run does not wait for it).
#include <expected>
#include <string>

#include "app/bkm_client/http.hpp"
#include "app/diagnostics/probes/probe_pool.hpp"

namespace vantory::app::diagnostics::probes {

std::expected<bkm::HttpResponse, std::string> perform_bounded(const ProbePool& pool, const bkm::HttpOptions& options,
                                                              const bkm::HttpRequest& request);

}  // namespace vantory::app::diagnostics::probes

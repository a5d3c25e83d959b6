#pragma once
// The one HTTP(S) request a check makes, set up here for every check that makes one: a client of
// its own for the request (certificates checked, no cookies, no user agent, the environment's
// proxy for the address's scheme, the answer's body never read), with one overall limit that
// covers lookup, connect, TLS and redirects. It ends within that limit whatever the resolver
// does: the transfer runs on the blocking pool and is waited for at most the limit (a stuck name
// lookup can hold the transfer's clean-up past it; the run does not wait for it).
#include <chrono>
#include <expected>
#include <string>

#include "app/bkm_client/http.hpp"
#include "app/diagnostics/probes/probe_pool.hpp"

namespace vantory::app::diagnostics::probes {

struct HttpProbe {
  std::string method;  // "GET" or "HEAD"
  std::string url;
  // Followed: at most ten redirects, to https addresses only. Not followed: a redirect is the
  // answer, as it came.
  bool follow_redirects = false;
  std::chrono::milliseconds limit{0};
};

struct HttpProbeFailure {
  // The request could not be set up (its address does not read as one), so nothing was sent;
  // else it was sent and failed.
  bool set_up = false;
  std::string text;
};

// The answer, whatever its status.
std::expected<bkm::HttpResponse, HttpProbeFailure> http_probe(const ProbePool& pool, const HttpProbe& probe);

}  // namespace vantory::app::diagnostics::probes

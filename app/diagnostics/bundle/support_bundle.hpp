#pragma once
// The support bundle: one diagnostics run with its inputs rendered twice, as a text report for
// the clipboard and as a JSON document for a file. What came from outside (log messages,
// evidence values, the two snapshots, the page's last error and attempts, configuration
// comments) is redacted first; evidence marked sensitive is written as "[redacted]"; the
// checks' own sentences pass unchanged.
#include <expected>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/diagnostics/bundle/redact.hpp"
#include "app/diagnostics/bundle/sources.hpp"
#include "app/diagnostics/context.hpp"
#include "app/diagnostics/models.hpp"

namespace vantory::app::diagnostics::bundle {

struct SupportBundle {
  std::string content;        // the text report
  std::string filename;       // vantory-vpn-support-{stamp}.txt
  std::string json_content;   // the JSON document
  std::string json_filename;  // vantory-vpn-support-{stamp}.json
  std::string generated_at;
};

nlohmann::ordered_json to_json(const SupportBundle& bundle);

// How many of the newest helper log entries the bundle shows.
inline constexpr std::size_t kBundleLogLines = 100;

std::expected<SupportBundle, std::string> generate_bundle(const DiagnosticReport& report,
                                                          const DiagnosticContext& context,
                                                          const std::vector<RemediationAttempt>& attempts,
                                                          const BundleSources& sources);

// The same with the given redaction rules: when they did not compile, the answer is their error
// and no bundle is made.
std::expected<SupportBundle, std::string> generate_bundle(const DiagnosticReport& report,
                                                          const DiagnosticContext& context,
                                                          const std::vector<RemediationAttempt>& attempts,
                                                          const BundleSources& sources,
                                                          const std::expected<Redactor, std::string>& redaction);

}  // namespace vantory::app::diagnostics::bundle

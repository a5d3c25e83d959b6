/*
 * Judges the downloaded VPN configuration from its text, without connecting anywhere. run first
 * settles which text to use, the copy in the context or one read from disk, and hands it to
 * find_config_issues. An empty issue list gives a pass with a few directive values as evidence;
 * otherwise the issues are joined into a single failure. The directive tests work on trimmed
 * lines, while the size, inline certificate and HTML tests look at the whole text.
 */
#include "app/diagnostics/checks/config.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "app/diagnostics/probes/bounded_file.hpp"
#include "app/diagnostics/probes/file_facts.hpp"
#include "common/text/words.hpp"
#include "common/text/utf8.hpp"

namespace vantory::app::diagnostics::checks {

using text::ascii_lower;
using text::split_lines;
using text::trim;
namespace {

// The character after the word must be a blank, so "remote-cert-tls server" does not count as
// "remote". The strict size comparison keeps the index in range and makes a bare word without a
// value fail.
bool begins_with_word(std::string_view line, std::string_view word) {
  return line.size() > word.size() && line.starts_with(word) && line[word.size()] == ' ';
}

// Every test reads the lines the same way: split at line feeds, each trimmed.
std::vector<std::string_view> trimmed_lines(std::string_view config) {
  // The views point into the caller's text, which has to outlive them.
  std::vector<std::string_view> out;
  for (auto line : split_lines(config)) out.push_back(trim(line));
  return out;
}

}  // namespace

std::optional<std::string> extract_directive(std::string_view config, std::string_view directive) {
  // The blank in the prefix stops "dev" from matching "dev-type tun". Lines are already trimmed,
  // so a directive without a value has no blank left and is passed over. For "proto udp" the
  // result is "udp".
  const std::string prefix = std::string(directive) + " ";
  for (auto line : trimmed_lines(config))
    if (line.starts_with(prefix)) return std::string(trim(line.substr(prefix.size())));
  return std::nullopt;
}

std::vector<ConfigIssue> find_config_issues(std::string_view config) {
  // Returning here keeps an empty file to one issue; the tests below would add a missing directive
  // message for each gap.
  if (config.empty()) return {{"Configuration file is empty.", true}};
  std::vector<ConfigIssue> issues;
  const auto lines = trimmed_lines(config);
  auto any_line = [&](auto test) { return std::ranges::any_of(lines, test); };

  // Counts bytes of the untrimmed text: 49 is reported, 50 is not.
  if (config.size() < kMinConfigSize)
    issues.push_back(
        {fmt::format("Configuration file is suspiciously small ({} bytes). It may be truncated.", config.size()), true});
  if (!any_line([](std::string_view l) { return begins_with_word(l, "remote"); }))
    issues.push_back({"Missing 'remote' directive — no VPN server address specified.", true});
  // Unlike 'remote', a bare "dev" line is accepted here. extract_directive finds no value for it,
  // so such a file passes without a device type in the evidence.
  if (!any_line([](std::string_view l) { return l == "dev" || begins_with_word(l, "dev"); }))
    issues.push_back({"Missing 'dev' directive — no tunnel device type specified.", true});
  // Either form satisfies the test: an inline block opened by the tag anywhere in the text, or a
  // "ca" line with a value.
  if (config.find("<ca>") == std::string_view::npos &&
      !any_line([](std::string_view l) { return begins_with_word(l, "ca"); }))
    issues.push_back({"Missing CA certificate — the server's identity cannot be verified.", true});
  // Lowered for the HTML markers alone, which may come in any case; the directive tests above and
  // below stay case-sensitive.
  const std::string lower = ascii_lower(config);
  if (lower.find("<!doctype") != std::string::npos || lower.find("<html") != std::string::npos)
    issues.push_back({"Configuration file appears to contain HTML instead of OpenVPN config. The download may have "
                      "been intercepted.",
                      true});
  // The one issue that is not serious. Found alone it still fails the check, but as High instead
  // of Critical.
  if (!any_line([](std::string_view l) { return begins_with_word(l, "proto"); }))
    issues.push_back({"No 'proto' directive found. OpenVPN will default to UDP.", false});
  return issues;
}

CheckResult ConfigValidationCheck::run(const DiagnosticContext& context, const CheckServices&) const {
  if (!context.config_path) return kIdentity.skipped("No VPN configuration file path available.");
  const std::string& path = *context.config_path;

  // Comes before the context's copy is looked at, so a file that has vanished is reported even
  // when its content was already loaded.
  if (!probes::path_exists(path))
    return kIdentity
        .failed(Severity::Critical, Confidence::Confirmed,
                "The VPN configuration file is missing. Try selecting a server and connecting again.")
        .with_evidence("Expected path", path, false)
        .with_remediation(Remediation::auto_fix("Re-download VPN config",
                                                "Download a fresh VPN configuration from the server list.",
                                                FixId::RedownloadConfig));

  std::string content;
  if (context.config_content) {
    content = *context.config_content;
  } else {
    // Read here when the context could not: opened without blocking, regular files only, capped.
    auto read = probes::read_regular_file(path, kConfigReadCap);
    // Invalid UTF-8 is turned into a read error, so both cases share the failure below and its
    // detail line.
    if (read && !vantory::text::valid_utf8(*read)) read = std::unexpected(std::string("stream did not contain valid UTF-8"));
    if (!read)
      return kIdentity
          .failed(Severity::High, Confidence::Confirmed, "The VPN configuration file exists but could not be read.")
          .with_detail(fmt::format("Read error: {}", read.error()))
          .with_evidence("Path", path, false)
          .with_remediation(Remediation::auto_fix("Re-download VPN config", "Download a fresh VPN configuration.",
                                                  FixId::RedownloadConfig));
    content = std::move(*read);
  }

  auto issues = find_config_issues(content);
  if (issues.empty()) {
    auto result = kIdentity.passed("VPN configuration file is valid.");
    if (auto remote = extract_directive(content, "remote")) result.with_evidence("Remote server", *remote, false);
    if (auto proto = extract_directive(content, "proto")) result.with_evidence("Protocol", *proto, false);
    if (auto dev = extract_directive(content, "dev")) result.with_evidence("Device type", *dev, false);
    return result;
  }
  // One serious issue is enough to raise the whole result to Critical.
  const bool serious = std::ranges::any_of(issues, [](const ConfigIssue& issue) { return issue.serious; });
  std::vector<std::string> texts;
  for (const auto& issue : issues) texts.push_back(issue.text);
  return kIdentity
      .failed(serious ? Severity::Critical : Severity::High, Confidence::Confirmed,
              "The VPN configuration file has issues that may prevent a connection.")
      .with_detail(fmt::format("{}", fmt::join(texts, "\n")))
      .with_evidence("Issues found", std::to_string(issues.size()), false)
      .with_remediation(Remediation::auto_fix("Re-download VPN config",
                                              "Download a fresh VPN configuration. The current one may be corrupted "
                                              "or outdated.",
                                              FixId::RedownloadConfig));
}

}  // namespace vantory::app::diagnostics::checks

#pragma once
// The lines of an OpenVPN configuration that tell support how it connects (remote, proto, dev,
// cipher, ...), plus one marker per kind of inline block it holds. Nothing inside an inline
// block is ever taken, and comment lines are redacted.
#include <string>
#include <string_view>
#include <vector>

#include "app/diagnostics/bundle/redact.hpp"

namespace vantory::app::diagnostics::bundle {

std::vector<std::string> config_summary(std::string_view content);
std::vector<std::string> config_summary(std::string_view content, const Redactor& redactor);

}  // namespace vantory::app::diagnostics::bundle

#pragma once
// Masking what must not leave the machine in a support bundle: private and tunnel addresses,
// IPv6 and MAC addresses, UUIDs, values after secret-like keywords, credentials in URLs,
// headers, cookies and JSON, long token-like runs, and user names in home and run paths.
// Every rule is an RE2 expression, so the time taken grows linearly with the text.
#include <string>
#include <string_view>

namespace vantory::app::diagnostics::bundle {

std::string redact_sensitive(std::string_view text);

}  // namespace vantory::app::diagnostics::bundle

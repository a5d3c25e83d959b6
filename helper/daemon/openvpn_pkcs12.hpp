#pragma once
// Whether OpenVPN can read an inline <pkcs12> block without a pass phrase. OpenVPN first reads
// the PKCS#12 data with an empty pass phrase and asks for one when that fails; asked as root, the
// question goes to every password agent on the machine (systemd-ask-password) and OpenVPN waits
// for it. The same reading is done here with OpenSSL: the integrity MAC checked with no and with
// an empty pass phrase, every encrypted part decrypted with the empty one. Key derivation is
// costed first, so that data asking for millions of rounds cannot hold the helper.
#include <string_view>

namespace vantory::daemon {

enum class Pkcs12Reading {
  Readable,         // OpenVPN reads it without asking
  NeedsPassPhrase,  // protected by a pass phrase (OpenVPN would ask for it)
  NotPkcs12,        // not base64 of PKCS#12 data
  TooCostly,        // asks for more key derivation than kMaxPkcs12Rounds
  Unread,           // the reading never finished (the process reading it died or was cut short)
};

// The most key derivation rounds that reading one block may take, all parts together (OpenSSL
// makes files with 2048 per part; some tools use 10000 or a few hundred thousand).
inline constexpr unsigned long long kMaxPkcs12Rounds = 2'000'000;

// The body of an inline <pkcs12> block: base64, line breaks allowed.
Pkcs12Reading read_inline_pkcs12(std::string_view body);

}  // namespace vantory::daemon

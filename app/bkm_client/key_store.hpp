#pragma once
// One entry of the kernel key-retention service, named by service and entry name.
//
// The entry is a "user" key described "<service>:<entry>" in the user keyring of the user (the
// uid's own keyring, not the login session's): it lives as long as the machine runs, so a
// session survives a restart of the application and a new login, and only that uid (and root)
// can reach it. A user key cannot hold an empty payload, so the empty text is kept as one NUL
// byte, which the cookie text never contains.
//
// Test builds may name another keyring in VANTORY_TEST_KEYRING ("@p" the process keyring, "@s"
// the session keyring, or a key serial number) so that tests running side by side never share
// an entry.
#include <expected>
#include <string>

namespace vantory::bkm {

struct KeyStoreError {
  bool missing = false;  // no such entry
  std::string text;
};

class KeyEntry {
 public:
  static std::expected<KeyEntry, std::string> open(std::string service, std::string entry);

  std::expected<std::string, KeyStoreError> read() const;
  std::expected<void, std::string> write(const std::string& text) const;
  std::expected<void, KeyStoreError> remove() const;

  const std::string& description() const { return description_; }
  int keyring() const { return keyring_; }

 private:
  KeyEntry(std::string description, int keyring) : description_(std::move(description)), keyring_(keyring) {}
  std::string description_;
  int keyring_;
};

}  // namespace vantory::bkm

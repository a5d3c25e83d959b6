/*
 * Keeps one text per entry in the kernel keyring, so that it can be read back or deleted later.
 * The constructor is private, so an entry is obtained through open, which has by then checked the
 * names and reached the keyring. The other operations work from the stored description and keyring
 * alone and hold no key serial between calls. Reading and removing tell a missing entry apart from
 * other failures; opening and writing report plain text.
 */
#include "app/bkm_client/key_store.hpp"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string_view>

#include <keyutils.h>

#include "common/text/number.hpp"
#include "common/text/os_error.hpp"

namespace vantory::bkm {
namespace {

// The length is given explicitly because a view built from the literal alone would stop at the NUL
// and be empty.
constexpr std::string_view kEmptyText("\0", 1);

std::expected<int, std::string> chosen_keyring() {
#ifdef VANTORY_TESTING
  if (const char* raw = std::getenv("VANTORY_TEST_KEYRING"); raw != nullptr && *raw != '\0') {
    std::string_view name(raw);
    if (name == "@p") return KEY_SPEC_PROCESS_KEYRING;
    if (name == "@s") return KEY_SPEC_SESSION_KEYRING;
    auto serial = text::parse_unsigned<std::uint32_t>(name, text::PlusSign::Accepted);
    // Serial numbers are positive 32-bit values. 0 is refused, and so is 2147483648, which the
    // cast to int would turn negative, where the special KEY_SPEC_ keyrings lie.
    if (!serial || *serial == 0 || *serial > std::numeric_limits<std::int32_t>::max())
      return std::unexpected(std::string("VANTORY_TEST_KEYRING is not a keyring"));
    return static_cast<int>(*serial);
  }
#endif
  return KEY_SPEC_USER_KEYRING;
}

}  // namespace

std::expected<KeyEntry, std::string> KeyEntry::open(std::string service, std::string entry) {
  if (service.empty() || entry.empty()) return std::unexpected(std::string("service and entry names must not be empty"));
  auto ring = chosen_keyring();
  if (!ring) return std::unexpected(ring.error());
  // Make sure the keyring exists (the user keyring is created on first use).
  if (keyctl_get_keyring_ID(*ring, 1) < 0)
    return std::unexpected("Cannot reach the kernel keyring: " + text::os_error(errno));
  return KeyEntry(service + ":" + entry, *ring);
}

std::expected<std::string, KeyStoreError> KeyEntry::read() const {
  key_serial_t key = keyctl_search(keyring_, "user", description_.c_str(), 0);
  if (key < 0) {
    // errno is copied before another call can change it. An expired or revoked key counts as
    // missing, so callers see one case for "nothing usable stored".
    int error = errno;
    if (error == ENOKEY || error == EKEYEXPIRED || error == EKEYREVOKED) return std::unexpected(KeyStoreError{true, "No matching entry found in secure storage"});
    return std::unexpected(KeyStoreError{false, text::os_error(error)});
  }
  void* buffer = nullptr;
  long length = keyctl_read_alloc(key, &buffer);
  if (length < 0) {
    // The key can expire or be revoked between the search and the read, so the same three errors
    // are sorted out again.
    int error = errno;
    if (error == ENOKEY || error == EKEYEXPIRED || error == EKEYREVOKED) return std::unexpected(KeyStoreError{true, "No matching entry found in secure storage"});
    return std::unexpected(KeyStoreError{false, text::os_error(error)});
  }
  // The returned length bounds the copy, not a terminator, so NUL bytes in the payload survive.
  // The buffer was allocated by keyctl_read_alloc and belongs to this method, which frees it once
  // copied.
  std::string text(static_cast<const char*>(buffer), static_cast<std::size_t>(length));
  std::free(buffer);
  if (text == kEmptyText) text.clear();
  return text;
}

std::expected<void, std::string> KeyEntry::write(const std::string& text) const {
  std::string_view payload = text.empty() ? kEmptyText : std::string_view(text);
  // add_key replaces the payload of an existing key with this description in the keyring.
  key_serial_t key = add_key("user", description_.c_str(), payload.data(), payload.size(), keyring_);
  if (key < 0) {
    int error = errno;
    // The kernel refuses a user key payload above 32767 bytes with EINVAL. The size test keeps
    // other causes of EINVAL on the general wording.
    if (error == EINVAL && payload.size() > 32767) return std::unexpected(std::string("the text is larger than a kernel key can hold"));
    return std::unexpected(text::os_error(error));
  }
  return {};
}

std::expected<void, KeyStoreError> KeyEntry::remove() const {
  key_serial_t key = keyctl_search(keyring_, "user", description_.c_str(), 0);
  if (key < 0) {
    int error = errno;
    if (error == ENOKEY || error == EKEYEXPIRED || error == EKEYREVOKED) return std::unexpected(KeyStoreError{true, "No matching entry found in secure storage"});
    return std::unexpected(KeyStoreError{false, text::os_error(error)});
  }
  // Invalidate rather than unlink: the key is gone for every keyring that links it.
  if (keyctl_invalidate(key) < 0 && keyctl_unlink(key, keyring_) < 0) {
    // Reached only when both calls failed, so errno is that of the unlink. ENOKEY means the key
    // vanished after the search.
    int error = errno;
    if (error == ENOKEY) return std::unexpected(KeyStoreError{true, "No matching entry found in secure storage"});
    return std::unexpected(KeyStoreError{false, text::os_error(error)});
  }
  return {};
}

}  // namespace vantory::bkm

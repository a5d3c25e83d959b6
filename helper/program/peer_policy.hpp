#pragma once
// Who may talk to the daemon: root, the desktop user recorded at installation, and the user who
// started the daemon through sudo. Everybody else is closed without a reply.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include <sys/types.h>

namespace vantory::helper {

// Written by the helper installation (through sudo): the desktop user's numeric uid in decimal,
// optionally followed by one line feed. Root-owned, writable by root only.
inline constexpr const char* kRecordedUserFile = "/etc/vantory-vpn/helper-user";

// The recorded uid; nothing when the file is missing; an error text when it is there but
// cannot be trusted (a link, not root's, writable by others, in such a directory) or holds
// no uid.
std::expected<std::optional<uid_t>, std::string> read_recorded_user(const std::filesystem::path& file);

// The uid named by SUDO_UID (a non-zero decimal number), if any.
std::optional<uid_t> sudo_uid_from_environment();

struct PeerDecision {
  bool allowed = false;
  std::string note;  // why, for the log (empty when nothing worth saying)
};

class PeerPolicy {
 public:
  PeerPolicy(std::filesystem::path recorded_file, std::optional<uid_t> sudo_uid)
      : recorded_file_(std::move(recorded_file)), sudo_uid_(sudo_uid) {}

  // Reads the recorded user afresh, so an installation that writes it later takes effect.
  PeerDecision decide(uid_t peer) const;
  // A line for the start-up log naming who is served.
  std::string describe() const;

 private:
  std::filesystem::path recorded_file_;
  std::optional<uid_t> sudo_uid_;
};

}  // namespace vantory::helper

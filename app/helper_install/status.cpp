/*
 * Answers questions about the helper: whether its file is installed, whether it responds, whom it
 * serves and which version runs. Apart from the file check, each function creates its own client
 * and asks the helper afresh, so no state is kept between calls and an answer can be outdated as
 * soon as it is returned.
 */
#include "app/helper_install/status.hpp"

#include <variant>

#include <sys/stat.h>

#include <fmt/format.h>

#include "app/helper_install/paths.hpp"
#include "helper/protocol/helper_client.hpp"

namespace vantory::app::helper_install {

// Looks only at the file system: a helper that is installed but stopped still counts.
bool is_helper_installed() {
  struct stat info {};
  return ::stat(std::string(kInstalledHelperPath).c_str(), &info) == 0;
}

bool is_helper_running() { return protocol::HelperClient().is_helper_running(); }

bool helper_serves_another_user() {
  // Twice: a helper that is just stopping also drops a connection waiting in its queue, but
  // then nothing listens any more.
  protocol::HelperClient client;
  // The second probe runs only if the first was closed without a reply, and both must agree.
  return client.closes_without_reply() && client.closes_without_reply();
}

// The result is dropped on purpose, since the helper ends without replying and an error here is
// expected.
void send_shutdown() { (void)protocol::HelperClient().send_command(protocol::cmd::Shutdown{}); }

std::expected<std::string, std::string> fetch_running_helper_version() {
  auto reply = protocol::HelperClient().send_command(protocol::cmd::GetVersion{});
  if (!reply) return std::unexpected(fmt::format("Failed to get helper version: {}", reply.error()));
  if (auto* version = std::get_if<protocol::resp::Version>(&*reply)) return version->info.version;
  if (auto* error = std::get_if<protocol::resp::Error>(&*reply)) return std::unexpected(error->message);
  return std::unexpected(std::string("Unexpected response from helper"));
}

// Differs from fetch_running_helper_version in also returning the feature list and in the wording
// when the request itself fails; an error reply passes on the helper's own message.
std::expected<HelperVersionInfo, std::string> query_helper_version() {
  auto reply = protocol::HelperClient().send_command(protocol::cmd::GetVersion{});
  if (!reply) return std::unexpected(fmt::format("Failed to get version: {}", reply.error()));
  if (auto* version = std::get_if<protocol::resp::Version>(&*reply))
    return HelperVersionInfo{version->info.version, version->info.features};
  if (auto* error = std::get_if<protocol::resp::Error>(&*reply)) return std::unexpected(error->message);
  return std::unexpected(std::string("Unexpected response from helper"));
}

}  // namespace vantory::app::helper_install
